/*
 * Sends files from the send page to simulated boxes and checks what follows: the toasts, the files
 * a box stored, the bindings requested from the backend and the state of the shared link. A
 * sending test signs in, adds a box and sets its space, opens the page through openSend, picks a
 * card with choose and clicks 发送到设备. The send runs asynchronously, so its outcome is awaited
 * through toasts or page state before the rest is asserted. A finished send ends disconnected,
 * while one refused for lack of space leaves the link ready, and later steps build on that.
 */
#include "device_fixture.h"

#include "features/device/pages/device_send_page.h"
#include "features/device/providers/device_binding_provider.h"
#include "features/device/widgets/device_row.h"
#include "features/device/widgets/transfer_progress_dialog.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"
#include "features/device/pages/device_manage_page.h"
#include "shared/widgets/overlay_dialog.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QByteArray kUuidA = "00112233445566778899AABBCCDDEEFF";
const QByteArray kUuidB = "FFEEDDCCBBAA99887766554433221100";

// Polls for up to two seconds, since cards appear as the scan finds boxes. Cards hidden within the
// page are passed over, and the last match wins if there are several. Returns null when time runs
// out; the card stays owned by the page.
SelectableDeviceCard* cardOf(QWidget* page, const QString& id)
{
    SelectableDeviceCard* found = nullptr;
    QTest::qWaitFor([&] {
        for (auto* card : page->findChildren<SelectableDeviceCard*>()) {
            if (card->property("deviceId").toString() == id && card->isVisibleTo(page))
                found = card;
        }
        return found != nullptr;
    }, 2000);
    return found;
}

// The send page opened on `path`, its boxes found.
DeviceSendPage* openSend(DeviceFrame& f, const QString& path, int boxes, const QString& name = QStringLiteral("作品.mp3"))
{
    RouteArgs args;
    // The display name is separate from the path, and it is the one the box stores under: a.mp3 on
    // disk arrives as 作品.mp3.
    args.extra = QVariantMap{{QStringLiteral("filePath"), path}, {QStringLiteral("fileName"), name}};
    auto pushed = f.router().push(QStringLiteral("deviceSend"), args);
    auto* page = f.waitTop<DeviceSendPage>();
    // The number of boxes must match exactly, so one found where two are expected gives null. A
    // missing page skips the wait and is returned as it is, which lets callers catch both failures
    // with one null check.
    if (page && !QTest::qWaitFor([&] { return page->devices().size() == boxes; }, 5000))
        return nullptr;
    return page;
}

// A click toggles the card, so calling this for the card already chosen clears the choice and
// returns false. The selection is read straight after the click, without waiting.
bool choose(DeviceSendPage* page, const QString& id)
{
    auto* card = cardOf(page, id);
    if (!card)
        return false;
    QTest::mouseClick(card, Qt::LeftButton);
    return page->selectedDeviceId() == id;
}

} // namespace

TEST(DeviceSendPage, CapacityTexts)
{
    // The cases sit on the unit borders: whole KB up to 1023, then MB with one decimal, and GB
    // from 1024 * 1024 = 1048576. The unit is picked before rounding, so 1048575 / 1024 = 1023.999
    // is shown as 1024.0MB and not 1.0GB. A negative size reads as 0KB.
    const std::vector<std::pair<qint64, const char*>> cases{
        {-1, "0KB"},      {0, "0KB"},          {1, "1KB"},           {1023, "1023KB"},
        {1024, "1.0MB"}, {2048, "2.0MB"},     {1048575, "1024.0MB"}, {1048576, "1.0GB"}};
    for (const auto& [kb, text] : cases)
        EXPECT_EQ(DeviceSendPage::formatDeviceCapacity(kb), QString::fromLatin1(text)) << kb;
}

TEST(DeviceSendPage, SendsAndBindsANewBoxOnceThenClosesDisconnected)
{
    DeviceFrame f;
    f.signIn();
    auto* box = f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    const QString path = writeFile(f.temp, "a.mp3", 1024);
    auto* page = openSend(f, path, 1);
    ASSERT_NE(page, nullptr);
    auto* send = DeviceFrame::button(page, QStringLiteral("发送到设备"));
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(send->isEnabled());
    ASSERT_TRUE(choose(page, "id-a"));
    EXPECT_TRUE(send->isEnabled());
    // Tapping the chosen card again clears the choice.
    QTest::mouseClick(cardOf(page, "id-a"), Qt::LeftButton);
    EXPECT_FALSE(page->selectedDeviceId().has_value());
    EXPECT_FALSE(DeviceFrame::button(page, QStringLiteral("发送到设备"))->isEnabled());
    ASSERT_TRUE(choose(page, "id-a"));
    // The page closes itself after a successful send, so the raw pointer may dangle from here on;
    // the guard turns null instead.
    QPointer<DeviceSendPage> guard(page);
    QTest::mouseClick(DeviceFrame::button(page, QStringLiteral("发送到设备")), Qt::LeftButton);
    ASSERT_TRUE(f.toasted(QStringLiteral("发送成功"), 15000));
    // Checked without a wait, so the binding toast must have been shown by the time the success
    // toast is seen.
    EXPECT_TRUE(f.toasts().contains(QStringLiteral("已自动绑定设备")));
    EXPECT_TRUE(box->storedFiles().contains(QStringLiteral("作品.mp3")));
    EXPECT_EQ(box->storedFiles().value(QStringLiteral("作品.mp3")).size(), 1024);
    EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 5000));
    EXPECT_EQ(f.shared()->connectionState(), rcsp::UdiskConnectionState::disconnected);
    auto bindings = f.container().read(deviceBindingProvider);
    // The box was added with a bare address, while the binding is found under the form with
    // colons, so the page must have converted it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bindings->findByMac("A1:B2:C3:D4:E5:F6").has_value(); }, 5000));
    EXPECT_EQ(bindings->findByMac("A1:B2:C3:D4:E5:F6")->deviceUuid, QString::fromLatin1(kUuidA));

    // Sent again: already bound, so nothing is created.
    f.toasts().clear();
    // This file has zero bytes, so the second round also shows that an empty file is sent
    // successfully. The toasts were cleared so that the first round's messages cannot satisfy the
    // checks below.
    auto* again = openSend(f, writeFile(f.temp, "b.mp3", 0), 1, QStringLiteral("空.mp3"));
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(choose(again, "id-a"));
    QTest::mouseClick(DeviceFrame::button(again, QStringLiteral("发送到设备")), Qt::LeftButton);
    ASSERT_TRUE(f.toasted(QStringLiteral("发送成功"), 15000));
    EXPECT_FALSE(f.toasts().contains(QStringLiteral("已自动绑定设备")));
    // The request log is not cleared between the rounds, so a total of 1 means the first send
    // created the binding and the second created none.
    int posts = 0;
    for (const auto& r : f.ctx.backend.requests())
        posts += r.method == "POST" && r.path == QLatin1String("/api/v1/device-bindings");
    EXPECT_EQ(posts, 1);
}

TEST(DeviceSendPage, ABoxBoundUnderItsUuidIsNotBoundAgain)
{
    DeviceFrame f;
    f.signIn();
    auto bindings = f.container().read(deviceBindingProvider);
    // The key differs from the box's address, which leaves the uuid as the link between this
    // binding and the box.
    ASSERT_TRUE(runTask(bindings->createBinding("other-key", "旧名字", QString::fromLatin1(kUuidA), "", 1, 0, 1)));
    // The list may not be loaded yet, so it is tested before its size is read. The send must start
    // with this binding already known.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bindings->bindings() && bindings->bindings()->size() == 1; }, 5000));
    f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    auto* page = openSend(f, writeFile(f.temp, "a.mp3", 100), 1);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(choose(page, "id-a"));
    QTest::mouseClick(DeviceFrame::button(page, QStringLiteral("发送到设备")), Qt::LeftButton);
    ASSERT_TRUE(f.toasted(QStringLiteral("发送成功"), 15000));
    EXPECT_FALSE(f.toasts().contains(QStringLiteral("已自动绑定设备")));
    EXPECT_EQ(bindings->bindings()->size(), 1);
}

TEST(DeviceSendPage, SpaceChecks)
{
    DeviceFrame f;
    f.signIn();
    auto* box = f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    box->config().totalKb = 2048;
    // Free space is set above the total on purpose. The file is 3 * 1024 = 3072 KB, which fits the
    // 4096 KB free but not the 2048 KB total, so only the total size can refuse it, and the
    // message names 2.0MB.
    box->config().freeKb = 4096;
    auto* page = openSend(f, writeFile(f.temp, "big.mp3", 3 * 1024 * 1024), 1);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(choose(page, "id-a"));
    QTest::mouseClick(DeviceFrame::button(page, QStringLiteral("发送到设备")), Qt::LeftButton);
    ASSERT_TRUE(f.toasted(QStringLiteral("文件大小不能超过2.0MB"), 15000));
    // The toast can appear while the send is still winding down, so its end is awaited before the
    // link is checked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->isSending(); }, 5000));
    EXPECT_EQ(f.shared()->connectionState(), rcsp::UdiskConnectionState::ready);
    EXPECT_TRUE(box->storedFiles().isEmpty());

    // Both space reads failing: no check is made and the file goes.
    f.router().remove(page);
    // Set only now, since the refusal above needed the sizes to be readable. The refused send left
    // the link ready, so this one starts with the box already connected.
    box->statusFor.insert(rcsp::RcspOpCode::customCommand, 1);
    page = openSend(f, writeFile(f.temp, "small.mp3", 3000), 1);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(choose(page, "id-a"));
    QTest::mouseClick(DeviceFrame::button(page, QStringLiteral("发送到设备")), Qt::LeftButton);
    ASSERT_TRUE(f.toasted(QStringLiteral("发送成功"), 20000)) << f.toasts().join(" | ").toStdString();
    EXPECT_EQ(box->storedFiles().size(), 1);
}

TEST(DeviceSendPage, AFullBoxOffersTheManagerOnTheStillConnectedLink)
{
    DeviceFrame f;
    f.signIn();
    auto* box = f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    // One KB free against a file of 4096 bytes, or 4 KB, brings up the dialog about lack of space.
    box->config().freeKb = 1;
    auto* page = openSend(f, writeFile(f.temp, "a.mp3", 4096), 1);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(choose(page, "id-a"));
    QTest::mouseClick(DeviceFrame::button(page, QStringLiteral("发送到设备")), Qt::LeftButton);
    // Waits for the message and not just for a dialog, because the progress dialog can be the
    // topmost one while the send runs.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto* d = OverlayDialog::topmost(page);
        return d && DeviceFrame::labels(d).contains(QStringLiteral("U盘内存不足，请先删除旧文件"));
    }, 15000));
    ASSERT_TRUE(DeviceFrame::click(OverlayDialog::topmost(page), QStringLiteral("去设备管理")));
    auto* manager = f.waitTop<DeviceManagePage>();
    ASSERT_NE(manager, nullptr);
    // The test sets no vid itself, so the value must have come with the arguments the send page
    // passed on.
    EXPECT_EQ(manager->vid(), 0x05D6);
    // One page lies under the manager; a plain push on top of the send page would have given a
    // depth of 3.
    EXPECT_EQ(f.router().depth(), 2); // the send page was replaced
    EXPECT_EQ(f.shared()->connectionState(), rcsp::UdiskConnectionState::ready);
    // The manager works on the link it was handed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->isLoading(); }, 10000));
    EXPECT_EQ(manager->deviceName(), QStringLiteral("Lumbix Sim Box"));
    EXPECT_FALSE(manager->files().isEmpty());
}

TEST(DeviceSendPage, ALinkLeftReadyOnAnotherBoxIsMovedToTheChosenOne)
{
    DeviceFrame f;
    f.signIn();
    auto* boxA = f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    auto* boxB = f.addBox("id-b", "0A0B0C0D0E0F", kUuidB);
    // Only box A is short of space. Its refusal is the means of getting a link that stays ready on
    // the wrong box.
    boxA->config().freeKb = 1;
    auto* page = openSend(f, writeFile(f.temp, "a.mp3", 4096), 2);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(choose(page, "id-a"));
    QTest::mouseClick(DeviceFrame::button(page, QStringLiteral("发送到设备")), Qt::LeftButton);
    // A dialog alone would not do, as the progress dialog counts too; with the send over, the one
    // left is the message about space.
    ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(page) != nullptr && !page->isSending(); }, 15000));
    ASSERT_TRUE(DeviceFrame::click(OverlayDialog::topmost(page), QStringLiteral("closeButton")));
    ASSERT_EQ(f.shared()->connectionState(), rcsp::UdiskConnectionState::ready);
    // Confirms the starting point of the second half: the ready link belongs to box A.
    ASSERT_TRUE(boxA->isConnected());

    ASSERT_TRUE(choose(page, "id-b"));
    QTest::mouseClick(DeviceFrame::button(page, QStringLiteral("发送到设备")), Qt::LeftButton);
    ASSERT_TRUE(f.toasted(QStringLiteral("发送成功"), 15000));
    // If the send took any ready link as good enough, it would talk to box A, which has no room,
    // and box B would receive nothing.
    EXPECT_EQ(boxB->storedFiles().size(), 1);
    EXPECT_TRUE(boxA->storedFiles().isEmpty());
}

TEST(DeviceSendPage, ClosingDuringTheUploadCancelsIt)
{
    DeviceFrame f;
    f.signIn();
    auto* box = f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    // Ample space for a 200 KB file, so the space checks cannot end the send before the upload
    // begins.
    box->config().freeKb = 100000;
    box->config().totalKb = 200000;
    // Each delayed reply stretches the upload, which keeps it running long enough for the page to
    // be closed in the middle.
    box->replyDelay = std::chrono::milliseconds(40);
    auto* page = openSend(f, writeFile(f.temp, "long.mp3", 200 * 1024), 1);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(choose(page, "id-a"));
    QTest::mouseClick(DeviceFrame::button(page, QStringLiteral("发送到设备")), Qt::LeftButton);
    // Taken through a QPointer because these values go away together with the page.
    QPointer<TransferProgressValues> progress = page->progressValues();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.shared()->isFileTransferring(); }, 15000));
    auto* dialog = OverlayDialog::topmost(page);
    ASSERT_NE(dialog, nullptr);
    // Going back must not dismiss the dialog during a transfer; the test ends it by removing the
    // whole page.
    EXPECT_FALSE(dialog->isBackDismissible());
    EXPECT_EQ(progress->status(), QStringLiteral("数据正在传输中，请不要中断"));
    f.router().remove(page);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.shared()->isFileTransferring(); }, 5000));
    // The failure is still reported after the page is gone, and the box keeps no partial file.
    EXPECT_TRUE(f.toasted(QStringLiteral("传输失败: 文件传输失败"), 5000));
    EXPECT_TRUE(box->storedFiles().isEmpty());
}

// The page closes while the send waits for the backend to bind the box: the
// send runs on without reading the page (its progress values went with it).
TEST(DeviceSendPage, ASendOutlivingItsPageRunsOnWithoutIt)
{
    DeviceFrame f;
    f.signIn();
    auto* box = f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    // The hold is in place before the send starts, so the binding request is caught and left
    // unanswered.
    auto held = f.ctx.backend.hold("POST", QStringLiteral("/api/v1/device-bindings"));
    auto* page = openSend(f, writeFile(f.temp, "a.mp3", 2048), 1);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(choose(page, "id-a"));
    QTest::mouseClick(DeviceFrame::button(page, QStringLiteral("发送到设备")), Qt::LeftButton);
    ASSERT_TRUE(held->waitFor(1, 15000));
    QPointer<DeviceSendPage> guard(page);
    f.router().remove(page);
    // The page must really be destroyed before the reply is released, or the send would not
    // outlive it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 5000));
    // The binding is answered with an error, yet the send is expected to succeed: a failed binding
    // does not fail the transfer.
    held->releaseOne(FakeResponse::error(500, QStringLiteral("internal_server_error")));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Any toast containing 失败 also ends the wait, so a failed send shows up at once instead of
        // after 15 seconds; the check below then tells the two apart.
        return f.toasts().contains(QStringLiteral("发送成功")) ||
               std::any_of(f.toasts().cbegin(), f.toasts().cend(), [](const QString& t) { return t.contains("失败"); });
    }, 15000)) << f.toasts().join(" | ").toStdString();
    EXPECT_TRUE(f.toasts().contains(QStringLiteral("发送成功"))) << f.toasts().join(" | ").toStdString();
    EXPECT_EQ(box->storedFiles().value(QStringLiteral("作品.mp3")).size(), 2048);
}

TEST(DeviceSendPage, SignedOutClosesAndOpensTheSignIn)
{
    // There is no sign-in here, so the page leaves for the login before the path, which names no
    // real file, matters.
    DeviceFrame f;
    RouteArgs args;
    args.extra = QVariantMap{{QStringLiteral("filePath"), QStringLiteral("/nope")}};
    auto pushed = f.router().push(QStringLiteral("deviceSend"), args);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router().currentLocation() == QLatin1String("/login"); }, 5000));
    // The login page sits directly on the base page; had the send page stayed open, the depth
    // would be 3.
    EXPECT_EQ(f.router().depth(), 2);
    EXPECT_EQ(f.router().pageAt(1)->objectName(), QStringLiteral("LoginPage"));
}

TEST(DeviceSendPage, AMissingFileFailsTheSend)
{
    DeviceFrame f;
    f.signIn();
    f.addBox("id-a", "A1B2C3D4E5F6", kUuidA);
    // filePath only builds a path and creates nothing, so the scan and the choice work as usual
    // and the trouble shows when the send needs the file.
    auto* page = openSend(f, f.temp.filePath("gone.mp3"), 1);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(choose(page, "id-a"));
    QTest::mouseClick(DeviceFrame::button(page, QStringLiteral("发送到设备")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Only the start is compared, because the reason for the failure follows the colon.
        return std::any_of(f.toasts().cbegin(), f.toasts().cend(), [](const QString& t) { return t.startsWith("发送失败: "); });
    }, 15000));
    // After the failure the page stays open, with its progress dialog gone and the send marked as
    // over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !page->isSending() && OverlayDialog::topmost(page) == nullptr; }, 5000));
}
