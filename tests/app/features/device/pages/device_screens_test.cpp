/*
 * Opens the device tab, scan, send, works picker and audio manager pages inside a simulated frame,
 * first in the light theme and then in the dark, and drives them into their notable states with
 * simulated boxes, the radio's adapter state and canned backend replies. A state is awaited
 * through a condition on the page, then grabbed with shot and handed to keep, which checks that it
 * can be read and may store it as a PNG. Some pixels are also compared with AppTheme::current(). A
 * pass builds its own DeviceFrame, but installTheme takes no frame, so a pass ends by putting the
 * light theme back.
 */
#include "device_fixture.h"

#include "features/device/pages/device_list_page.h"
#include "features/device/pages/device_manage_page.h"
#include "features/device/pages/device_send_page.h"
#include "features/device/pages/scan_bind_page.h"
#include "features/device/pages/select_works_page.h"
#include "features/device/providers/device_binding_provider.h"
#include "features/device/widgets/transfer_progress_dialog.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/theme_installer.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>

#include "contrast.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

// Saves the picture when VEMORA_SCREENSHOT_DIR names a folder (for looking at
// the screens by eye), and checks that its texts and controls stand out.
void keep(QWidget* shown, const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("VEMORA_SCREENSHOT_DIR");
    // An unset variable reads as an empty string, so unset and empty both skip the picture, while
    // the readability check below still runs.
    if (!dir.isEmpty())
        image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
    test::expectReadable(shown, image, name);
}

void keep(QWidget* shown, const QString& name)
{
    QCoreApplication::processEvents();
    keep(shown, shown->grab().toImage(), name);
}

// Runs the queued events before grabbing, so that pending layout and repaint work shows in the
// picture. The image covers the whole window, so a widget's position has to be mapped to
// f.window() before a pixel is read from it. The lookups pass those widget coordinates on
// unscaled, which fits a device pixel ratio of 1.
QImage shot(DeviceFrame& f)
{
    QCoreApplication::processEvents();
    return f.window()->grab().toImage();
}

} // namespace

// The device pages in both themes: the tab signed out, empty and with
// bindings; the scan list, the scan-failed view and the Bluetooth hint; the
// send page and its progress ring.
TEST(Screens, DevicePagesInBothThemes)
{
    for (const bool dark : {false, true}) {
        // The mode ends the picture names, which keeps the dark pass from overwriting the files of
        // the light one.
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        DeviceFrame f;
        // The theme goes in before the route opens, so the page is built with this pass's colours.
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        f.router().go(QStringLiteral("/device"));
        keep(f.window(), shot(f), QStringLiteral("device_tab_signed_out_") + mode);
        f.signIn();
        auto bindings = f.container().read(deviceBindingProvider);
        runTask(bindings->waitForBindings());
        auto* tab = f.window()->findChild<DeviceListPage*>();
        // The tab reports "list" even though no binding has been made yet, so the empty picture
        // and the filled one come from the same state.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab->showing() == QLatin1String("list"); }, 5000));
        keep(f.window(), shot(f), QStringLiteral("device_tab_empty_") + mode);
        const QImage empty = shot(f);
        // The point lies near the left edge, where a tab without bindings is expected to show
        // nothing but the page background.
        EXPECT_EQ(empty.pixelColor(5, 200).rgb(), AppTheme::current().colors.background.rgb());
        // This key is the colon form of A1B2C3D4E5F6, the address given to box id-a further down.
        // The second binding has a key of another form and a name in mixed scripts.
        ASSERT_TRUE(runTask(bindings->createBinding("A1:B2:C3:D4:E5:F6", "Lumbix Sim Box", "", "1.0", 0x03E8, 0, 0x05D6)));
        ASSERT_TRUE(runTask(bindings->createBinding("id-2", "Lumbix 卧室", "", "", 1, 0, 1)));
        runTask(bindings->refresh());
        keep(f.window(), shot(f), QStringLiteral("device_tab_bindings_") + mode);

        // Scan list, then nothing found, then Bluetooth off.
        f.addBox("id-a", "A1B2C3D4E5F6", "00112233445566778899AABBCCDDEEFF");
        f.addBox("id-b", "", "");
        RouteArgs bindArgs;
        // Only id-a matches the id passed here, so the scan list shows one box that is already
        // bound next to one that is not.
        bindArgs.extra = QVariantMap{{QStringLiteral("boundDeviceIds"), QStringList{"A1:B2:C3:D4:E5:F6"}}};
        auto bind = f.router().push(QStringLiteral("deviceBind"), bindArgs);
        auto* scan = f.waitTop<ScanBindPage>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return scan->devices().size() == 2; }, 5000));
        keep(f.window(), shot(f), QStringLiteral("device_scan_list_") + mode);
        ASSERT_TRUE(f.popPage());
        // The adapter goes off between two visits, so the second scan page meets it from its start
        // and not in the middle of a scan. The scan pointer is fetched again because the earlier
        // one belonged to the popped page.
        f.radio.setAdapterState(BleRadioAdapterState::off);
        auto bindOff = f.router().push(QStringLiteral("deviceBind"), bindArgs);
        scan = f.waitTop<ScanBindPage>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return scan->isBluetoothOff(); }, 5000));
        keep(f.window(), shot(f), QStringLiteral("device_bluetooth_off_") + mode);
        ASSERT_TRUE(f.popPage());

        // The send page with nothing around, then with boxes and its progress ring.
        f.radio.setAdapterState(BleRadioAdapterState::on);
        // Both boxes stay in range but carry a name the send page does not accept, which brings up
        // its scan-failed view without removing them. The accepted name is put back before the
        // page is opened again.
        for (auto& box : f.boxes)
            box->config().name = QStringLiteral("Other");
        RouteArgs sendArgs;
        // Ten bytes are enough because the send button is never clicked here; the page only has to
        // show the file's name.
        sendArgs.extra = QVariantMap{{QStringLiteral("filePath"), writeFile(f.temp, "a.mp3", 10)},
                                     {QStringLiteral("fileName"), QStringLiteral("春天的故事.mp3")}};
        auto sendFailed = f.router().push(QStringLiteral("deviceSend"), sendArgs);
        auto* send = f.waitTop<DeviceSendPage>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return send->hasScanFailed(); }, 5000));
        keep(f.window(), shot(f), QStringLiteral("device_scan_failed_") + mode);
        ASSERT_TRUE(f.popPage());
        for (auto& box : f.boxes)
            box->config().name = QStringLiteral("Lumbix Sim Box");
        auto sendPage = f.router().push(QStringLiteral("deviceSend"), sendArgs);
        send = f.waitTop<DeviceSendPage>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return send->devices().size() == 2; }, 5000));
        // Taking the first card relies on the wait above having found two devices. The click puts
        // a chosen card into the picture.
        QTest::mouseClick(send->findChildren<QAbstractButton*>(QStringLiteral("deviceCard")).first(), Qt::LeftButton);
        keep(f.window(), shot(f), QStringLiteral("device_send_") + mode);

        // The dialog gets a pointer to these values, which live on the stack and are destroyed
        // before the frame. That is why the dialog is finished, and the queued events run, before
        // the pass ends.
        TransferProgressValues values;
        values.setFileName(QStringLiteral("一个很长很长的作品名称，长到需要两行才能放下，还要再长一些.mp3"));
        values.setStatus(QStringLiteral("数据正在传输中，请不要中断"));
        // At 0 percent the ring spins instead of drawing an arc; the step to 42 below has to end
        // that.
        values.setPercent(0);
        auto dialog = TransferProgressDialog::open(send, &values, {});
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog && dialog->isVisible(); }, 5000));
        ASSERT_TRUE(waitForPostedEvents()); // its layout settles
        keep(f.window(), shot(f), QStringLiteral("device_progress_spinning_") + mode);
        auto* ring = dialog->findChild<ProgressRing*>();
        ASSERT_NE(ring, nullptr);
        EXPECT_TRUE(ring->isSpinning());
        values.setPercent(42);
        // No events run between setting the percentage and this check, so the ring must leave its
        // spinning state within the setPercent call.
        EXPECT_FALSE(ring->isSpinning());
        // One grab serves both the saved picture and the pixel check, so the two look at the same
        // frame.
        const QImage withRing = shot(f);
        keep(f.window(), withRing, QStringLiteral("device_progress_42_") + mode);
        // The filled arc starts at the top in the primary colour.
        const QPoint top = ring->mapTo(f.window(), QPoint(40, 3));
        // At 42 percent the arc covers about 151 of 360 degrees. The sampled point, three pixels
        // below the ring's upper edge, is near its start and so should already be filled.
        EXPECT_EQ(withRing.pixelColor(top).rgb(), AppTheme::current().colors.primary.rgb());
        dialog->finish({});
        QCoreApplication::processEvents();
        installTheme(AppTheme::lightTheme());
    }
}

// The works picker in both themes: two works ticked, no works, a failed load.
TEST(Screens, WorksPickerInBothThemes)
{
    for (const bool dark : {false, true}) {
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        DeviceFrame f;
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        f.signIn();
        QJsonArray works;
        // The second name is much longer than the others, to show how a card copes with a long
        // title.
        const QStringList names{QStringLiteral("春季上新促销"), QStringLiteral("店庆活动，全场八折起，欢迎新老顾客光临选购"),
                                QStringLiteral("周末特惠")};
        for (int i = 0; i < names.size(); ++i) {
            // The works get the ids w0, w1 and w2. The first two have speaker_id 1 and 2, the
            // third a JSON null, which the wait on the speaker labels depends on.
            works.append(QJsonObject{
                {"id", QStringLiteral("w%1").arg(i)},
                {"status", "completed"},
                {"param", QJsonObject{{"dubbing_name", names.at(i)},
                                      {"speaker_id", i == 2 ? QJsonValue(QJsonValue::Null) : QJsonValue(i + 1)},
                                      {"text", QStringLiteral("欢迎光临本店，今日全场商品限时优惠，买二送一，数量有限，先到先得。")}}}});
        }
        // The replies are handed out in order, one for each opening of the picker: three works,
        // none, then a server error. The states in the loop below must keep this order, and a
        // further fetch during one visit would use up the reply meant for the next.
        f.ctx.backend.onSequence("GET", "/api/v1/dubbing-works",
                                 {FakeResponse::json(200, QJsonObject{{"data", works}, {"pagination", QJsonObject{}}}),
                                  FakeResponse::json(200, QJsonObject{{"data", QJsonArray{}}, {"pagination", QJsonObject{}}}),
                                  FakeResponse::error(500, "server_error", "服务器开小差了，请稍后重试")});
        for (const QString& state : {QStringLiteral("list"), QStringLiteral("empty"), QStringLiteral("error")}) {
            auto picker = f.router().push(QStringLiteral("selectWorks"));
            auto* page = f.waitTop<SelectWorksPage>();
            ASSERT_NE(page, nullptr);
            ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == state; }, 5000)) << state.toStdString();
            if (state == QLatin1String("list")) {
                const auto cards = page->findChildren<QAbstractButton*>(QStringLiteral("workCard"));
                QTest::mouseClick(cards.at(0), Qt::LeftButton);
                // The cards are looked up again, so this click does not rely on the widgets having
                // survived the first one. Ticking the first and third leaves the second unticked,
                // which the ring check below needs.
                QTest::mouseClick(page->findChildren<QAbstractButton*>(QStringLiteral("workCard")).at(2), Qt::LeftButton);
                // The speakers' names arrive (the third work has no speaker).
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] {
                        // A label reading 未知 adds one. While the names of speakers 1 and 2 are
                        // still missing the count is above 1; it settles at exactly 1 when only
                        // the work without a speaker is left.
                        int unknown = 0;
                        for (auto* label : page->findChildren<QLabel*>(QStringLiteral("speakerName")))
                            unknown += label->text() == QStringLiteral("未知");
                        return unknown == 1;
                    },
                    5000));
            }
            const QImage image = shot(f);
            if (state == QLatin1String("list")) {
                // An unticked card's ring stands out from the card (3:1) in both themes.
                const QColor card = AppTheme::current().colors.surfaceContainerHigh;
                int rings = 0;
                for (auto* c : page->findChildren<QAbstractButton*>(QStringLiteral("workCard"))) {
                    QWidget* mark = c->findChild<QWidget*>(QStringLiteral("checkMark"));
                    // Ticked cards are passed over, since the check is about the outline of an
                    // empty mark.
                    if (c->isChecked() || !mark)
                        continue;
                    ++rings;
                    // The mark's corner is mapped to the window because the image shows the
                    // window. QRect's bottom and right are inclusive, so a mark 20 pixels high
                    // starting at y = 100 ends at 119, hence the <= in both loops.
                    const QRect r(mark->mapTo(f.window(), QPoint(0, 0)), mark->size());
                    // A ratio of 1 means equal colours and is the lowest possible. The strongest
                    // pixel decides, because the mark's rectangle also takes in the card colour
                    // around the thin ring and its softened edges, which would drag an average
                    // down.
                    double best = 1;
                    for (int y = r.top(); y <= r.bottom(); ++y)
                        for (int x = r.left(); x <= r.right(); ++x)
                            best = std::max(best, test::contrastRatio(image.pixelColor(x, y), card));
                    EXPECT_GE(best, 3.0) << mode.toStdString();
                }
                // Without this count, a page where no unticked mark was found would pass with
                // nothing measured.
                EXPECT_GT(rings, 0);
            }
            keep(f.window(), image, QStringLiteral("works_picker_") + state + QLatin1Char('_') + mode);
            // The picker is popped before the next push, so waitTop finds the new page and the
            // next reply is fetched.
            ASSERT_TRUE(f.popPage());
        }
        installTheme(AppTheme::lightTheme());
    }
}

// The audio manager in both themes: with files, with none, and with Bluetooth off.
TEST(Screens, DeviceManagerInBothThemes)
{
    for (const bool dark : {false, true}) {
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        DeviceFrame f;
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        auto* box = f.addBox("id-a", "A1B2C3D4E5F6", "00112233445566778899AABBCCDDEEFF");
        // 1024 of 4096 KB free means 3072 KB, or three quarters, in use, which gives the usage
        // ring an arc to sample.
        box->config().totalKb = 4096;
        box->config().freeKb = 1024;
        // One folder and three files: a short name, one too long for a line, and a .wav beside the
        // .mp3 files. The manager opens on this listing.
        box->folders()[0] = {
            SimEntry{QStringLiteral("music"), false, 10, {}, {}, false, 1},
            SimEntry{QStringLiteral("春天的故事.mp3"), true, 11, QByteArray(3000, 'a'), {}, false, 1},
            SimEntry{QStringLiteral("一个很长很长的音频文件名称，长到一行放不下也要好好显示.mp3"), true, 12,
                     QByteArray(10, 'b'), {}, false, 1},
            SimEntry{QStringLiteral("voice.wav"), true, 13, QByteArray(10, 'c'), {}, false, 1},
        };
        const rcsp::BleDevice device{QStringLiteral("id-a"), {}, {}, {}, QStringLiteral("Lumbix Sim Box"), -50};
        // The manager is handed a running service, so the link is made and the storage devices are
        // read before the route opens. The device's id has to be that of the box added above.
        ASSERT_TRUE(runTask(f.shared()->connect(device, true), 8000).isOk());
        ASSERT_TRUE(runTask(f.shared()->getStorageDevices()).isOk());
        RouteArgs args;
        // The page gets the test's own service object, so it works on the connection made above.
        args.extra = QVariantMap{{QStringLiteral("rcspService"), QVariant::fromValue(RcspServicePointer(f.shared()))},
                                 {QStringLiteral("deviceDisplayName"), QStringLiteral("书房")},
                                 {QStringLiteral("vid"), 0x05D6},
                                 {QStringLiteral("pid"), 0x03E8}};
        auto manage = f.router().push(QStringLiteral("deviceManage"), args);
        auto* page = f.waitTop<DeviceManagePage>();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isLoading(); }, 10000));
        keep(f.window(), shot(f), QStringLiteral("device_manage_files_") + mode);
        // The ring's arc in the primary colour at its top.
        auto* ring = page->findChild<QWidget*>(QStringLiteral("usageRing"));
        ASSERT_NE(ring, nullptr);
        const QImage withFiles = shot(f);
        EXPECT_EQ(withFiles.pixelColor(ring->mapTo(f.window(), QPoint(22, 2))).rgb(),
                  AppTheme::current().colors.primary.rgb());
        // The open page follows a change of theme.
        auto* listCard = page->findChild<QWidget*>(QStringLiteral("audioListCard"));
        ASSERT_NE(listCard, nullptr);
        // The opposite theme comes first and this pass's theme last, so the pictures taken
        // afterwards match the mode in their names.
        for (const bool other : {!dark, dark}) {
            installTheme(other ? AppTheme::darkTheme() : AppTheme::lightTheme());
            // Looked up again after the change, so the check holds even if the page replaced the
            // card while restyling.
            listCard = page->findChild<QWidget*>(QStringLiteral("audioListCard"));
            const QImage themed = shot(f);
            // Half way across and four pixels down, the point is clear of the card's corners and
            // above its contents.
            EXPECT_EQ(themed.pixelColor(listCard->mapTo(f.window(), QPoint(listCard->width() / 2, 4))).rgb(),
                      AppTheme::current().colors.surfaceContainerHigh.rgb());
        }

        box->folders()[0] = {SimEntry{QStringLiteral("music"), false, 10, {}, {}, false, 1}};
        // Replacing the simulated folder does not by itself change what the page has loaded; the
        // refresh makes it read the listing again.
        page->findChild<Paginator*>()->refresh();
        // The music folder stays, and files() counts folders too, so a list without audio files
        // has size 1 and not 0.
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->files().size() == 1; }, 10000));
        ASSERT_TRUE(waitForPostedEvents()); // the emptied list's layout settles
        keep(f.window(), shot(f), QStringLiteral("device_manage_empty_") + mode);

        f.radio.setAdapterState(BleRadioAdapterState::off);
        page->findChild<Paginator*>()->refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->isBluetoothOff(); }, 10000));
        keep(f.window(), shot(f), QStringLiteral("device_manage_bluetooth_off_") + mode);
        ASSERT_TRUE(f.popPage());
        installTheme(AppTheme::lightTheme());
    }
}
