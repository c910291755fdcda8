/*
 * Drives the device management page and the batch upload behind it against a simulated box on a
 * fake radio, with a fake backend serving works and audio and a fake file selector answering
 * import requests. The page tests share one path: ManageFrame builds the surroundings, connect()
 * brings up the link, open() pushes the page with that link in its route arguments, and the test
 * then clicks buttons by their text and waits for toasts, dialogs and rows. What the box holds or
 * refuses is set through its fields, before connecting where the first load must see it. The page
 * works asynchronously, so results are polled for, and a check that nothing happened comes after
 * pending events have run. The batch tests skip the page and run uploadWorksToDevice directly on
 * the connected link.
 */
#include "device_fixture.h"
#include "gtest_qt_printers.h"
#include "fake_platform/fake_file_selector.h"

#include "features/device/pages/device_manage_page.h"
#include "features/device/providers/device_upload_batch.h"
#include "features/device/pages/select_works_page.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"
#include "features/device/widgets/bluetooth_off_hint.h"
#include "features/device/widgets/transfer_progress_dialog.h"
#include "features/profile/models/work.h"
#include "shared/services/file_selector_provider.h"
#include "shared/widgets/overlay_dialog.h"

#include <QDir>
#include <QJsonArray>
#include <QElapsedTimer>
#include <QToolButton>

#include "shared/widgets/spinner.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;
using namespace std::chrono_literals;
using rcsp::UdiskConnectionState;

namespace {

const QByteArray kUuid = "00112233445566778899AABBCCDDEEFF";

// The content is `size` bytes of 'f'. Clusters differ between the entries a test puts in one
// folder.
SimEntry file(const QString& name, std::uint32_t cluster, int size = 100)
{
    return SimEntry{name, true, cluster, QByteArray(size, 'f'), {}, false, 1};
}
SimEntry folder(const QString& name, std::uint32_t cluster) { return SimEntry{name, false, cluster, {}, {}, false, 1}; }

// A name or address of std::nullopt stays unset in the work's parameters, which is how the batch
// tests build a work without audio. The status is set to completed for each work made here.
Work work(const QString& id, const std::optional<QString>& name, const std::optional<QString>& audioUrl)
{
    TemplateParam param;
    param.dubbingName = name;
    param.audioUrl = audioUrl;
    Work w;
    w.id = id;
    w.status = QStringLiteral("completed");
    w.param = param;
    return w;
}

// A box on the radio, its link handed over connected and ready as the device
// tab does, and the system's temporary directory moved to a folder of the test.
struct ManageFrame {
    DeviceFrame f;
    SimVoiceBox* box = nullptr;
    QTemporaryDir tmp;
    // Read while the members are initialised, so before the constructor body replaces the
    // variable. A null array means the variable was not set at all, which the destructor tells
    // apart from one that was set but empty.
    QByteArray oldTmp = qgetenv("TMPDIR");
    std::shared_ptr<FakeFileSelector> files = std::make_shared<FakeFileSelector>();

    ManageFrame()
    {
        f.timing.workDownloadLimit = 5000ms;
        qputenv("TMPDIR", tmp.path().toUtf8());
        box = f.addBox("id-a", "A1B2C3D4E5F6", kUuid);
        // These two sizes make the share used (1000 - 250) / 1000 = 75 percent, the figure the
        // loading test expects. Tests that upload raise the free space first.
        box->config().totalKb = 1000;
        box->config().freeKb = 250;
        // The page's import then asks `files`, where a test puts the answer in openAnswer and
        // reads back openCalls and lastFilters.
        f.container().overrideWithValue<FileSelector>(fileSelectorProvider, files);
    }
    ~ManageFrame()
    {
        // Runs before the members are destroyed, so the variable no longer points at the temporary
        // directory when `tmp` goes away.
        if (oldTmp.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
    }

    // The id has to be the one given to addBox in the constructor. With `readStorage` the result
    // is true only if the storage list was read and a storage is selected; a test whose box has no
    // storage online passes false, or this helper would fail before the page is opened.
    bool connect(const QString& advertisedName = QStringLiteral("Lumbix Sim Box"), bool readStorage = true)
    {
        const rcsp::BleDevice device{QStringLiteral("id-a"), {}, {}, {}, advertisedName, -50};
        if (runTask(f.shared()->connect(device, true), 8000).isErr())
            return false;
        return !readStorage || (runTask(f.shared()->getStorageDevices()).isOk() && f.shared()->selectedStorage());
    }

    // Returns null if the page does not come to the top or is still loading after ten seconds. A
    // name of std::nullopt leaves the key out of the arguments, while an empty string is handed
    // over as an empty value; the name test uses both. With `waitLoaded` false the page comes back
    // while it may still be loading.
    DeviceManagePage* open(const std::optional<QString>& displayName = QStringLiteral("书房"), bool waitLoaded = true)
    {
        QVariantMap extra{{QStringLiteral("rcspService"), QVariant::fromValue(RcspServicePointer(f.shared()))},
                          {QStringLiteral("vid"), 0x05D6},
                          {QStringLiteral("pid"), 0x03E8}};
        if (displayName)
            extra.insert(QStringLiteral("deviceDisplayName"), *displayName);
        RouteArgs args;
        args.extra = extra;
        auto pushed = f.router().push(QStringLiteral("deviceManage"), args);
        auto* page = f.waitTop<DeviceManagePage>();
        if (page && waitLoaded && !QTest::qWaitFor([&] { return !page->isLoading(); }, 10000))
            return nullptr;
        return page;
    }

    // The names of the audio rows shown.
    static QStringList rows(QWidget* page)
    {
        QStringList names;
        // Visibility is taken relative to the page, so a row counts even if the window itself is
        // not on screen, and a row hidden inside the page does not.
        for (QWidget* row : page->findChildren<QWidget*>(QStringLiteral("audioItem")))
            if (row->isVisibleTo(page))
                names << row->property("fileName").toString();
        return names;
    }
    static bool showsEmpty(QWidget* page)
    {
        return DeviceFrame::labels(page).contains(QStringLiteral("暂无音频文件"));
    }
    // The open dialog over the page that shows `text`.
    static OverlayDialog* dialogWith(QWidget* page, const QString& text, int ms = 10000)
    {
        // Set again on each poll, to null when the topmost dialog lacks the text, so a dialog that
        // was replaced is not returned. The outcome of the wait can be ignored because `found`
        // already carries it: null after a time-out.
        OverlayDialog* found = nullptr;
        (void)QTest::qWaitFor([&] {
            auto* d = OverlayDialog::topmost(OverlayDialog::hostFor(page));
            found = d && DeviceFrame::labels(d).contains(text) ? d : nullptr;
            return found != nullptr;
        }, ms);
        return found;
    }
    // Looks in the folder TMPDIR points to, by the prefix of the batch's working folders. An empty
    // list after a batch means that it removed its folder.
    QStringList uploadFolders() const
    {
        return QDir(tmp.path()).entryList({QStringLiteral("device_upload*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // A work's audio of `size` bytes (an MP3 by its tag).
    QString audio(const QString& name, qsizetype size)
    {
        // Registers the response and returns the full address to put in a work. The tag takes 3 of
        // the bytes, so 2000 gives "ID3" and 1997 times 'w'; `size` must be at least 3 for the
        // length to be right.
        const QString path = "/audio/" + name;
        const QByteArray body = QByteArray("ID3") + QByteArray(size - 3, 'w');
        f.ctx.backend.onResponse("GET", path, FakeResponse{200, {}, true, {{"Content-Type", "audio/mpeg"}}, body});
        return f.ctx.backend.baseUrl() + path;
    }
};

} // namespace

TEST(DeviceManageSizes, UsedShareAndKilobytes)
{
    // The share is rounded to the nearest whole percent with halves going up: 199 of 200 used is
    // 99.5 and gives 100, 1 of 8 is 12.5 and gives 13, 7 of 8 is 87.5 and gives 88. A total of
    // zero or less gives 0 instead of dividing by it.
    const struct {
        qint64 total, free;
        int percent;
    } shares[] = {{0, 0, 0}, {-5, 0, 0}, {1000, 250, 75}, {1000, 1000, 0}, {200, 1, 100}, {8, 7, 13}, {8, 1, 88}};
    for (const auto& c : shares)
        EXPECT_EQ(DeviceManagePage::usedPercent(c.total, c.free), c.percent) << c.total << "/" << c.free;
    // Kilobytes are rounded up, so 1 byte already takes 1 and 1025 bytes take 2, while exact
    // multiples such as 2048 are not raised.
    const std::pair<qint64, qint64> sizes[] = {{0, 0}, {1, 1}, {1024, 1}, {1025, 2}, {2048, 2}};
    for (const auto& [bytes, kb] : sizes)
        EXPECT_EQ(sizeInKb(bytes), kb) << bytes;
}

TEST(DeviceManagePage, LoadsTheBoxCleansLeftoversAndListsOnlyFiles)
{
    ManageFrame m;
    // Of the five entries the page deletes the two .tmp files with eight hex digits as their name,
    // which leaves three on the box. The folder is among those three but gets no row, so two names
    // are listed.
    m.box->folders()[0] = {folder("music", 10), file("a.mp3", 11), file("0a1b2c3d.tmp", 12), file("deadbeef.tmp", 13),
                           file("很长很长的名字很长很长的名字很长很长的名字很长很长的名字.wav", 14)};
    ASSERT_TRUE(m.connect());
    auto* page = m.open();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(m.f.toasted(QStringLiteral("已清理 2 个残留临时文件")));
    EXPECT_EQ(page->deviceName(), QStringLiteral("书房"));
    EXPECT_EQ(page->totalSpace(), 1000);
    EXPECT_EQ(page->freeSpace(), 250);
    EXPECT_EQ(page->usedPercent(), 75);
    EXPECT_EQ(ManageFrame::rows(page),
              (QStringList{"a.mp3", "很长很长的名字很长很长的名字很长很长的名字很长很长的名字.wav"}));
    EXPECT_FALSE(ManageFrame::showsEmpty(page));
    const QStringList shown = DeviceFrame::labels(page);
    EXPECT_TRUE(shown.contains(QStringLiteral("书房")));
    EXPECT_TRUE(shown.contains(QStringLiteral("音频列表")));
    EXPECT_FALSE(shown.contains(QStringLiteral("music")));
    EXPECT_NE(DeviceFrame::button(page, QStringLiteral("一键清理内存")), nullptr);
    EXPECT_NE(DeviceFrame::button(page, QStringLiteral("添加音频")), nullptr);
    EXPECT_NE(DeviceFrame::button(page, QStringLiteral("本地导入")), nullptr);
    EXPECT_EQ(m.box->folders()[0].size(), 3);
}

// A full load draws the spinner alone: no card without its name, no "0%" ring, no empty list.
TEST(DeviceManagePage, AFullLoadShowsOnlyTheSpinner)
{
    ManageFrame m;
    m.box->folders()[0] = {file("a.mp3", 11)};
    ASSERT_TRUE(m.connect());
    // Set after connecting, so only the page's own requests are slowed. The load then lasts long
    // enough to be looked at, and open() is told not to wait for its end.
    m.box->replyDelay = std::chrono::milliseconds(300);
    auto* page = m.open(QStringLiteral("书房"), false);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->isVisible(); }, 5000));
    ASSERT_TRUE(page->isLoading());
    QWidget* area = page->findChild<QWidget*>(QStringLiteral("manageLoading"));
    ASSERT_NE(area, nullptr);
    auto* spinner = area->findChild<Spinner*>();
    ASSERT_NE(spinner, nullptr);
    EXPECT_TRUE(spinner->isVisibleTo(page));
    QWidget* card = page->findChild<QWidget*>(QStringLiteral("deviceCard"));
    // The card may be missing or merely hidden during the load; both count as not shown.
    EXPECT_TRUE(!card || !card->isVisibleTo(page));
    EXPECT_FALSE(ManageFrame::showsEmpty(page));
    EXPECT_FALSE(DeviceFrame::labels(page).contains(QStringLiteral("音频列表")));
    // What is drawn: the upper third of the content area, where the card would be, is plain background.
    const QImage shot =
        page->grab(QRect(area->mapTo(page, QPoint(0, 0)), QSize(area->width(), area->height() / 3))).toImage();
    ASSERT_FALSE(shot.isNull());
    // Counts the pixels that differ from the top left one. Zero means a single colour throughout,
    // so this also catches something drawn there that the widget checks above do not name.
    int other = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            other += shot.pixel(x, y) != shot.pixel(0, 0);
    EXPECT_EQ(other, 0);

    // The remaining requests are answered without delay, so the load ends well within the wait
    // below.
    m.box->replyDelay = std::chrono::milliseconds(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isLoading(); }, 15000));
    EXPECT_FALSE(spinner->isVisibleTo(page));
    EXPECT_EQ(ManageFrame::rows(page), QStringList{"a.mp3"});
    EXPECT_TRUE(DeviceFrame::labels(page).contains(QStringLiteral("书房")));
}

// The name on the card: the one handed over, else the connected box's, else the storage's.
TEST(DeviceManagePage, DeviceNameFallsBack)
{
    // Each row takes away one more source. An empty name handed over is treated like none, so the
    // third row still falls back to the advertised name; with that empty as well, the name of the
    // storage, "SD0", is left.
    const struct {
        const char* label;
        std::optional<QString> displayName;
        QString advertised;
        QString expected;
    } cases[] = {
        {"handed_over", QStringLiteral("卧室"), QStringLiteral("Lumbix Sim Box"), QStringLiteral("卧室")},
        {"connected_box", std::nullopt, QStringLiteral("Lumbix Sim Box"), QStringLiteral("Lumbix Sim Box")},
        {"empty_handed_over", QString(), QStringLiteral("Lumbix Sim Box"), QStringLiteral("Lumbix Sim Box")},
        {"storage", std::nullopt, QString(), QStringLiteral("SD0")},
    };
    for (const auto& c : cases) {
        // A new frame for each row, so no link, page or name is carried over from the row before.
        ManageFrame m;
        ASSERT_TRUE(m.connect(c.advertised)) << c.label;
        auto* page = m.open(c.displayName);
        ASSERT_NE(page, nullptr) << c.label;
        EXPECT_EQ(page->deviceName(), c.expected) << c.label;
    }
}

TEST(DeviceManagePage, TenFoldersFirstShowNoFiles)
{
    ManageFrame m;
    // The box holds eleven entries and the page keeps the first ten, all of them folders. files()
    // counts those folders, but rows are made for files alone, so the list shows as empty although
    // late.mp3 lies behind them.
    QList<SimEntry> entries;
    for (int i = 0; i < 10; ++i)
        entries << folder(QStringLiteral("folder%1").arg(i), 100 + i);
    entries << file("late.mp3", 200);
    m.box->folders()[0] = entries;
    ASSERT_TRUE(m.connect());
    auto* page = m.open();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->files().size(), 10);
    EXPECT_TRUE(ManageFrame::rows(page).isEmpty());
    EXPECT_TRUE(ManageFrame::showsEmpty(page));
}

TEST(DeviceManagePage, LoadFailures)
{
    {
        // The listing refused: the generic message, the list unchanged.
        ManageFrame m;
        m.box->statusFor.insert(rcsp::RcspOpCode::startFileBrowse, 2);
        ASSERT_TRUE(m.connect());
        auto* page = m.open();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(m.f.toasted(QStringLiteral("获取音频列表失败，请稍后重试")));
        EXPECT_TRUE(page->files().isEmpty());
        EXPECT_TRUE(ManageFrame::showsEmpty(page));
    }
    {
        // The listing never ends: the time-out message.
        ManageFrame m;
        m.box->withholdBrowseEnd = true;
        ASSERT_TRUE(m.connect());
        auto* page = m.open();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(m.f.toasted(QStringLiteral("获取音频列表超时，请下拉重试"), 15000))
            << m.f.toasts().join(" | ").toStdString();
    }
    {
        // No online storage: nothing further is read.
        ManageFrame m;
        m.box->config().sysInfoRecords = QByteArray::fromHex("0A02000000000000000102");
        // Passing false skips the storage check in connect(), which could not succeed with this
        // box. The page has to find the missing storage itself and stop before it asks for a
        // listing.
        ASSERT_TRUE(m.connect(QStringLiteral("Lumbix Sim Box"), false));
        auto* page = m.open();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(m.f.toasted(QStringLiteral("设备存储未就绪，请返回后重试")));
        EXPECT_TRUE(m.box->receivedFrames(rcsp::RcspOpCode::startFileBrowse).isEmpty());
        EXPECT_EQ(page->usedPercent(), 0);
    }
}

TEST(DeviceManagePage, BluetoothOffShowsTheHintAndReloadsWhenItIsBack)
{
    ManageFrame m;
    ASSERT_TRUE(m.connect());
    // Switched off after the link is up and before the page opens, so the page starts in the off
    // state and not in a change to it. No folder is filled here: the rows awaited at the end come
    // from what the box holds by default.
    m.f.radio.setAdapterState(BleRadioAdapterState::off);
    auto* page = m.open();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->isBluetoothOff());
    auto* hint = page->findChild<BluetoothOffHint*>();
    ASSERT_NE(hint, nullptr);
    EXPECT_TRUE(hint->isVisibleTo(page));
    EXPECT_EQ(DeviceFrame::button(page, QStringLiteral("添加音频")), nullptr);
    m.f.radio.setAdapterState(BleRadioAdapterState::on);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isBluetoothOff() && !ManageFrame::rows(page).isEmpty(); }, 10000));
}

TEST(DeviceManagePage, ActionsOnALinkThatIsNotReadyDoNothing)
{
    ManageFrame m;
    ASSERT_TRUE(m.connect());
    auto* page = m.open();
    ASSERT_NE(page, nullptr);
    // The link goes down once the page has loaded, so the buttons and at least one row with its
    // delete button are still there to be clicked.
    runTask(m.f.shared()->disconnect());
    for (const QString& action : {QStringLiteral("添加音频"), QStringLiteral("本地导入"), QStringLiteral("一键清理内存"),
                                  QStringLiteral("删除")}) {
        // The same message is expected in each round, so a toast left from the round before would
        // satisfy the check without the action having done anything.
        m.f.toasts().clear();
        ASSERT_TRUE(DeviceFrame::click(page, action)) << action.toStdString();
        EXPECT_TRUE(m.f.toasted(QStringLiteral("设备未连接，请返回重新连接"))) << action.toStdString();
        EXPECT_EQ(OverlayDialog::topmost(OverlayDialog::hostFor(page)), nullptr) << action.toStdString();
        EXPECT_EQ(m.f.router().topPage(), page) << action.toStdString();
    }
    // The link is checked before the file selector is opened, not after the user has picked files.
    EXPECT_EQ(m.files->openCalls, 0);
}

TEST(DeviceManagePage, DeleteConfirmsThenReloads)
{
    ManageFrame m;
    m.box->folders()[0] = {file("a.mp3", 11), file("b.mp3", 12)};
    ASSERT_TRUE(m.connect());
    auto* page = m.open();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(ManageFrame::rows(page), (QStringList{"a.mp3", "b.mp3"}));

    // Cancelled: nothing sent.
    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("删除")));
    auto* dialog = ManageFrame::dialogWith(page, QStringLiteral("确定删除「a.mp3」？"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(DeviceFrame::click(dialog, QStringLiteral("取消")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(OverlayDialog::hostFor(page)) == nullptr; }, 5000));
    ASSERT_TRUE(waitForPostedEvents(2)); // what the answer set off has run
    // An empty list here has meaning only after the wait above, since a delete that was still
    // queued would not have been received yet.
    EXPECT_TRUE(m.box->receivedFrames(rcsp::RcspOpCode::fileBrowseDelete).isEmpty());

    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("删除")));
    dialog = ManageFrame::dialogWith(page, QStringLiteral("确定删除「a.mp3」？"));
    ASSERT_NE(dialog, nullptr);
    // The search is limited to the dialog because the rows of the page have a button with the same
    // text. A click looked up from the page could open a second question instead of answering this
    // one.
    ASSERT_TRUE(DeviceFrame::click(dialog, QStringLiteral("删除")));
    ASSERT_TRUE(m.f.toasted(QStringLiteral("删除成功"))) << m.f.toasts().join(" | ").toStdString();
    // The success toast may come before the new listing has been read, so the rows are polled for
    // and not compared at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ManageFrame::rows(page) == QStringList{"b.mp3"}; }, 10000));

    // Refused by the box: the link's message, the list as it was.
    m.box->statusOnceFor.insert(rcsp::RcspOpCode::fileBrowseDelete, 3);
    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("删除")));
    dialog = ManageFrame::dialogWith(page, QStringLiteral("确定删除「b.mp3」？"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(DeviceFrame::click(dialog, QStringLiteral("删除")));
    ASSERT_TRUE(m.f.toasted(QStringLiteral("删除失败: 删除失败: status=3")));
    ASSERT_TRUE(waitForPostedEvents(2)); // what followed the failure has run
    EXPECT_EQ(ManageFrame::rows(page), QStringList{"b.mp3"});
}

TEST(DeviceManagePage, FormatConfirmsThenReloads)
{
    ManageFrame m;
    m.box->folders()[0] = {file("a.mp3", 11)};
    ASSERT_TRUE(m.connect());
    auto* page = m.open();
    ASSERT_NE(page, nullptr);

    // The first format is refused and the second, with the same clicks, goes through. The file
    // must survive the refusal, so the list is compared in between.
    m.box->statusOnceFor.insert(rcsp::RcspOpCode::formatDevice, 1);
    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("一键清理内存")));
    auto* dialog = ManageFrame::dialogWith(page, QStringLiteral("将清空设备中所有文件，且无法恢复！"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(DeviceFrame::click(dialog, QStringLiteral("确认清理")));
    ASSERT_TRUE(m.f.toasted(QStringLiteral("清理失败: 格式化失败")));
    EXPECT_EQ(ManageFrame::rows(page), QStringList{"a.mp3"});

    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("一键清理内存")));
    dialog = ManageFrame::dialogWith(page, QStringLiteral("将清空设备中所有文件，且无法恢复！"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(DeviceFrame::click(dialog, QStringLiteral("确认清理")));
    ASSERT_TRUE(m.f.toasted(QStringLiteral("清理完成")));
    EXPECT_TRUE(m.f.toasts().contains(QStringLiteral("正在清理...")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ManageFrame::showsEmpty(page); }, 10000));
}

// ---- adding works: the batch against a ready link and the fake backend ----

struct BatchCase {
    const char* label;
    QList<int> works;       // per work: 0 with audio, 1 without, 2 "file:" address, 3 stalls, 4 a 404,
                            // 5 a web page answered 200 in its place
    int refuseUpload = 0;   // the box refuses this upload (from 1)
    int succeeded;
    int failed;
    QStringList stored;
    int downloads;          // audio requests made
};

class DeviceUploadBatch : public ::testing::TestWithParam<BatchCase> {};

// Two kinds of failure are kept apart. A work with no audio, or with an address that is not a web
// address, fails alone and the batch goes on. A download that fails, or an upload the box refuses,
// ends the batch, and the works not yet tried are counted as failed with it.
TEST_P(DeviceUploadBatch, CountsAndStops)
{
    const BatchCase& c = GetParam();
    ManageFrame m;
    m.box->config().freeKb = 100000;
    m.box->refuseUploadNumber = c.refuseUpload;
    m.f.ctx.backend.hold("GET", "/audio/stall.mp3");
    m.f.ctx.backend.onResponse("GET", "/audio/missing.mp3", FakeResponse::text(404, "gone"));
    m.f.ctx.backend.onResponse("GET", "/audio/portal.mp3",
                               FakeResponse::text(200, "<html><body>请先登录 Wi-Fi</body></html>", "text/html"));
    // A real, readable file, so the "file:" case fails because of the kind of address and not
    // because there is nothing to read.
    QFile secret(m.tmp.filePath("secret.mp3"));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    ASSERT_TRUE(m.connect());
    QList<Work> works;
    for (int i = 0; i < c.works.size(); ++i) {
        const QString name = QStringLiteral("作品%1").arg(i + 1);
        switch (c.works.at(i)) {
        case 0: works << work(QString::number(i), name, m.audio(QStringLiteral("w%1.mp3").arg(i), 2000)); break;
        case 1: works << work(QString::number(i), name, std::nullopt); break;
        case 2: works << work(QString::number(i), name, QUrl::fromLocalFile(secret.fileName()).toString()); break;
        case 3: works << work(QString::number(i), name, m.f.ctx.backend.baseUrl() + "/audio/stall.mp3"); break;
        case 4: works << work(QString::number(i), name, m.f.ctx.backend.baseUrl() + "/audio/missing.mp3"); break;
        case 5: works << work(QString::number(i), name, m.f.ctx.backend.baseUrl() + "/audio/portal.mp3"); break;
        }
    }
    TransferProgressValues progress;
    // The 3000 ms limit is what ends the stalled download, long before the 30 seconds allowed for
    // the whole task. The free space given is far above the few kilobytes sent, so the batch
    // cannot end for lack of room.
    const DeviceUploadOutcome outcome = runTask(
        uploadWorksToDevice(m.f.shared(), works, std::optional<qint64>(100000), &progress, 3000ms), 30000);
    EXPECT_EQ(outcome.succeeded, c.succeeded);
    EXPECT_EQ(outcome.failed, c.failed);
    EXPECT_FALSE(outcome.storageFull);
    QStringList stored = m.box->storedFiles().keys();
    stored.sort();
    EXPECT_EQ(stored, c.stored);
    int downloads = 0;
    for (const auto& r : m.f.ctx.backend.requests())
        downloads += r.path.startsWith(QLatin1String("/audio/"));
    EXPECT_EQ(downloads, c.downloads);
    // Holds for the rows that end early as well: the working folder is removed on failure just as
    // on success.
    EXPECT_TRUE(m.uploadFolders().isEmpty()) << m.uploadFolders().join(',').toStdString();
}

// In "second_refused" the first work is stored, the second is downloaded and then refused, and the
// third is never requested: 2 downloads, 1 succeeded, 2 failed. In "second_without_audio" the
// third still goes out, giving 2 succeeded and 1 failed. The label becomes the test's name, so it
// must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceUploadBatch,
    ::testing::Values(
        BatchCase{"second_without_audio", {0, 1, 0}, 0, 2, 1, {"作品1.mp3", "作品3.mp3"}, 2},
        BatchCase{"second_refused", {0, 0, 0}, 2, 1, 2, {"作品1.mp3"}, 2},
        BatchCase{"two_uploaded", {0, 0}, 0, 2, 0, {"作品1.mp3", "作品2.mp3"}, 2},
        BatchCase{"local_address_is_no_audio", {2, 0}, 0, 1, 1, {"作品2.mp3"}, 1},
        BatchCase{"stalled_download_fails_the_rest", {0, 3, 0}, 0, 1, 2, {"作品1.mp3"}, 2},
        BatchCase{"missing_audio_fails_the_rest", {4, 0}, 0, 0, 2, {}, 1},
        BatchCase{"web_page_is_no_audio_and_fails_the_rest", {0, 5, 0}, 0, 1, 2, {"作品1.mp3"}, 2}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DeviceUploadBatch, AHostileNameStaysInsideItsFolder)
{
    ManageFrame m;
    m.box->config().freeKb = 100000;
    ASSERT_TRUE(m.connect());
    // Must exist before TMPDIR is pointed at it. The batch then works one level below a folder
    // that is otherwise empty, so anything written one step too high shows up in the listing of
    // the parent.
    QDir(m.tmp.path()).mkpath("inner");
    const QList<Work> works{work("1", QStringLiteral("../../x"), m.audio("x.mp3", 3000)),
                            work("2", QStringLiteral(".."), m.audio("y.mp3", 100)),
                            work("3", QString(), m.audio("z.mp3", 100))};
    TransferProgressValues progress;
    // Replaces the value set by ManageFrame, whose destructor still restores the one from before
    // the test, since that was saved at the start.
    qputenv("TMPDIR", m.tmp.filePath("inner").toUtf8());
    // No free space is given here, and the batch uploads all the same.
    const DeviceUploadOutcome outcome =
        runTask(uploadWorksToDevice(m.f.shared(), works, std::nullopt, &progress, 5000ms), 30000);
    EXPECT_EQ(outcome.succeeded, 3);
    EXPECT_EQ(outcome.failed, 0);
    // Readable names on the box; nothing written beside or above the temporary directory.
    const QStringList stored = m.box->storedFiles().keys();
    // The box's name drops the slashes and keeps the dots: "../../x" becomes "....x" and then
    // "....x.mp3", and ".." becomes "...mp3". A work without a name is called by its position,
    // here 3. They are compared as sets, so order plays no part.
    EXPECT_EQ(QSet<QString>(stored.cbegin(), stored.cend()), (QSet<QString>{"...mp3", "....x.mp3", "音频3.mp3"}))
        << stored.join(" | ").toStdString();
    EXPECT_EQ(QDir(m.tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"inner"});
    EXPECT_TRUE(QDir(m.tmp.filePath("inner")).isEmpty());
    EXPECT_FALSE(QFile::exists(QDir(m.tmp.path()).absoluteFilePath("../x.mp3")));
    // The local file name follows a stricter rule than the one on the box: only the last part of
    // the path is kept, and a name of nothing but dots is replaced by one made from the position,
    // counted from 1.
    EXPECT_EQ(workLocalFileName(QStringLiteral("../../x"), 1), QStringLiteral("x.mp3"));
    EXPECT_EQ(workLocalFileName(QStringLiteral(".."), 2), QStringLiteral("音频2.mp3"));
    EXPECT_EQ(progress.fileName(), QStringLiteral("3/3  音频3.mp3"));
}

// ---- adding works through the page ----

namespace {

// Serves `works` as the account's works, presses "添加音频", ticks them all in
// the works picker and confirms.
bool addWorks(ManageFrame& m, DeviceManagePage* page, const QList<Work>& works)
{
    QJsonArray items;
    for (const Work& w : works)
        items.append(w.toJson());
    // The page fetches its works from this address, so all of them are served as a single page of
    // results. The callers sign in before they get here.
    m.f.ctx.backend.onPaged("GET", "/api/v1/dubbing-works", {items});
    if (!DeviceFrame::click(page, QStringLiteral("添加音频")))
        return false;
    auto* picker = m.f.waitTop<SelectWorksPage>();
    if (!picker || !QTest::qWaitFor([&] { return picker->showing() == QLatin1String("list"); }, 5000))
        return false;
    for (auto* card : picker->findChildren<QAbstractButton*>(QStringLiteral("workCard")))
        QTest::mouseClick(card, Qt::LeftButton);
    // Confirms that each click ticked a card. Without this a missed card would surface later as a
    // wrong upload count, far from its cause.
    if (picker->selectedIds().size() != works.size())
        return false;
    return DeviceFrame::click(picker, QStringLiteral("confirmButton"));
}

} // namespace

TEST(DeviceManagePage, AddsWorksShowsProgressAndReloads)
{
    ManageFrame m;
    m.f.signIn();
    m.box->folders()[0] = {file("old.mp3", 11)};
    m.box->config().freeKb = 100000;
    ASSERT_TRUE(m.connect());
    auto* page = m.open();
    ASSERT_NE(page, nullptr);

    // Back from the picker without a choice: nothing happens.
    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("添加音频")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.f.router().topPage() != page; }, 5000));
    ASSERT_TRUE(m.f.popPage());
    ASSERT_TRUE(waitForPostedEvents(2)); // the empty answer has reached the page
    EXPECT_EQ(OverlayDialog::topmost(OverlayDialog::hostFor(page)), nullptr);

    ASSERT_TRUE(addWorks(m, page, {work("1", QStringLiteral("春天"), m.audio("a.mp3", 20000)),
                                   work("2", QStringLiteral("夏天"), m.audio("b.mp3", 3000))}));
    // The values exist once the batch has started, which happens some time after the picker is
    // confirmed. They are held by a QPointer because the page may drop them when the batch ends.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->progressValues() != nullptr; }, 5000));
    QPointer<TransferProgressValues> progress = page->progressValues();
    // Collects each new pair of file name and status and skips repeats, as the signal also fires
    // when neither has changed. The connection is made after the batch has begun, so early steps
    // of the first work may be missed; the checks below therefore look at the second work only.
    QStringList labels;
    QObject::connect(progress, &TransferProgressValues::changed, [&] {
        if (labels.isEmpty() || labels.last() != progress->fileName() + "|" + progress->status())
            labels << progress->fileName() + "|" + progress->status();
    });
    ASSERT_NE(ManageFrame::dialogWith(page, QStringLiteral("1/2  春天.mp3"), 5000), nullptr);
    ASSERT_TRUE(m.f.toasted(QStringLiteral("全部上传成功（2 个）"), 20000));
    EXPECT_TRUE(labels.contains(QStringLiteral("2/2  夏天.mp3|正在下载音频，请稍候"))) << labels.join(" ; ").toStdString();
    EXPECT_TRUE(labels.contains(QStringLiteral("2/2  夏天.mp3|数据正在传输中，请不要中断")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(OverlayDialog::hostFor(page)) == nullptr; }, 5000));
    // Three rows are old.mp3 and the two new files, which appear when the page has listed the box
    // again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ManageFrame::rows(page).size() == 3; }, 10000))
        << ManageFrame::rows(page).join(" | ").toStdString() << " / " << m.f.toasts().join(" | ").toStdString();
    EXPECT_TRUE(m.uploadFolders().isEmpty());
}

TEST(DeviceManagePage, AWorkLargerThanTheFreeSpaceEndsTheBatch)
{
    ManageFrame m;
    m.f.signIn();
    m.box->folders()[0] = {file("old.mp3", 11)};
    // With 100 KB free the first work (50 KB) fits and the second (150 KB) does not. The third
    // needs 1 KB and would fit, so its not being requested shows that the batch ends at the second
    // and does not skip over it.
    m.box->config().freeKb = 100;
    ASSERT_TRUE(m.connect());
    auto* page = m.open();
    ASSERT_NE(page, nullptr);
    // Drops what loading may have shown, so the loop at the end judges the batch's toasts alone.
    m.f.toasts().clear();
    ASSERT_TRUE(addWorks(m, page, {work("1", QStringLiteral("小"), m.audio("s.mp3", 50 * 1024)),
                                   work("2", QStringLiteral("大"), m.audio("l.mp3", 150 * 1024)),
                                   work("3", QStringLiteral("再小"), m.audio("t.mp3", 1024))}));
    auto* full = ManageFrame::dialogWith(page, QStringLiteral("U盘内存不足，请先删除旧文件"), 20000);
    ASSERT_NE(full, nullptr);
    // Only the storage-full dialog is open: the progress dialog was closed.
    for (auto* progress : m.f.window()->findChildren<TransferProgressDialog*>())
        EXPECT_FALSE(progress->isVisible());
    ASSERT_TRUE(DeviceFrame::click(full, QStringLiteral("知道了")));
    // The batch had ended when the dialog opened: once it is gone, nothing more may go out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(OverlayDialog::hostFor(page)) == nullptr; }, 5000));
    ASSERT_TRUE(waitForPostedEvents(2));
    EXPECT_EQ(m.box->storedFiles().keys(), QStringList{"小.mp3"});
    EXPECT_EQ(m.f.ctx.backend.requestCount("/audio/t.mp3"), 0);
    // The dialog takes the place of the usual summary: no toast about uploads, neither success nor
    // a count of failures, may appear beside it.
    for (const QString& t : m.f.toasts())
        EXPECT_FALSE(t.contains(QStringLiteral("上传"))) << t.toStdString();
    EXPECT_TRUE(m.uploadFolders().isEmpty());
}

// ---- local import ----

TEST(DeviceManagePage, ImportKeepsAudioFilesUnderTheirOwnNames)
{
    ManageFrame m;
    m.box->config().freeKb = 100000;
    m.box->config().totalKb = 200000;
    ASSERT_TRUE(m.connect());
    auto* page = m.open();
    ASSERT_NE(page, nullptr);
    // The selector hands back the text file although the filter excludes it, so the page has to
    // check the extensions itself. It does so whatever their case, and an empty file with the
    // right one still counts, which makes 2 uploads out of 3 files.
    m.files->openAnswer = QStringList{writeFile(m.f.temp, "Song.MP3", 1025), writeFile(m.f.temp, "notes.txt", 10),
                                      writeFile(m.f.temp, "voice.wav", 0)};
    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("本地导入")));
    ASSERT_TRUE(m.f.toasted(QStringLiteral("全部上传成功（2 个）"), 20000));
    QStringList stored = m.box->storedFiles().keys();
    stored.sort();
    EXPECT_EQ(stored, (QStringList{"Song.MP3", "voice.wav"}));
    ASSERT_EQ(m.files->lastFilters.size(), 1);
    // Both spellings are in the filter, so a selector that compares case still offers files such
    // as Song.MP3.
    for (const char* ext : {"mp3", "wav", "MP3", "WAV"})
        EXPECT_TRUE(m.files->lastFilters.first().extensions.contains(QString::fromLatin1(ext))) << ext;
    EXPECT_TRUE(QTest::qWaitFor([&] { return ManageFrame::rows(page).contains("Song.MP3"); }, 10000));

    // Nothing that qualifies, or a cancelled dialog: nothing happens.
    m.f.toasts().clear();
    // The first answer is a list in which no file qualifies, the second is no list at all, as from
    // a cancelled dialog.
    for (const std::optional<QStringList>& answer : {std::optional<QStringList>(QStringList{m.f.temp.filePath("notes.txt")}),
                                                     std::optional<QStringList>()}) {
        m.files->openAnswer = answer;
        const int asked = m.files->openCalls;
        ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("本地导入")));
        // The selector may be opened some time after the click, so the test waits for the call
        // itself before looking for what followed it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return m.files->openCalls == asked + 1; }, 5000));
        ASSERT_TRUE(waitForPostedEvents(2)); // the page has taken the answer up
        EXPECT_EQ(OverlayDialog::topmost(OverlayDialog::hostFor(page)), nullptr);
    }
    EXPECT_TRUE(m.f.toasts().isEmpty());
}

TEST(DeviceManagePage, ImportSpaceChecks)
{
    ManageFrame m;
    m.box->folders()[0] = {file("old.mp3", 11)};
    ASSERT_TRUE(m.connect());
    auto* page = m.open();
    ASSERT_NE(page, nullptr);
    const QString twoKb = writeFile(m.f.temp, "two.mp3", 2048);
    // Answers false if the button, the expected dialog or its closing button is missing, so one
    // check covers the whole exchange.
    auto importAndExpect = [&](const QString& message) {
        m.files->openAnswer = QStringList{twoKb};
        if (!DeviceFrame::click(page, QStringLiteral("本地导入")))
            return false;
        auto* dialog = ManageFrame::dialogWith(page, message);
        return dialog && DeviceFrame::click(dialog, QStringLiteral("知道了"));
    };
    // Over the total space.
    m.box->config().totalKb = 1;
    m.box->config().freeKb = 100;
    EXPECT_TRUE(importAndExpect(QStringLiteral("选择的音频总大小超过设备容量，请减少选择或选择更小的音频")));
    // A total of 0 skips that check: the free space decides.
    m.box->config().totalKb = 0;
    m.box->config().freeKb = 1;
    EXPECT_TRUE(importAndExpect(QStringLiteral("U盘内存不足，请先删除旧文件")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(OverlayDialog::hostFor(page)) == nullptr; }, 5000));
    ASSERT_TRUE(waitForPostedEvents(2)); // the import has ended
    EXPECT_EQ(m.box->storedFiles().size(), 0);
    // Space that cannot be read is no reason to refuse: the file goes.
    m.box->statusFor.insert(rcsp::RcspOpCode::customCommand, 1);
    m.files->openAnswer = QStringList{twoKb};
    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("本地导入")));
    EXPECT_TRUE(m.f.toasted(QStringLiteral("全部上传成功（1 个）"), 20000)) << m.f.toasts().join(" | ").toStdString();
    EXPECT_TRUE(m.box->storedFiles().contains("two.mp3"));
}

TEST(DeviceManagePage, ImportFailureCountsTheRest)
{
    ManageFrame m;
    m.box->config().freeKb = 100000;
    m.box->config().totalKb = 200000;
    // Only the second upload is refused, so 3.mp3 would be on the box had it been sent. Its
    // absence shows that the import stopped, and it is counted as failed with 2.mp3: 1 succeeded,
    // 2 failed.
    m.box->refuseUploadNumber = 2;
    ASSERT_TRUE(m.connect());
    auto* page = m.open();
    ASSERT_NE(page, nullptr);
    m.files->openAnswer = QStringList{writeFile(m.f.temp, "1.mp3", 100), writeFile(m.f.temp, "2.mp3", 100),
                                      writeFile(m.f.temp, "3.mp3", 100)};
    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("本地导入")));
    EXPECT_TRUE(m.f.toasted(QStringLiteral("上传完成：成功 1 个，失败 2 个"), 20000)) << m.f.toasts().join(" | ").toStdString();
    EXPECT_EQ(m.box->storedFiles().keys(), QStringList{"1.mp3"});
}

// ---- leaving ----

TEST(DeviceManagePage, LeavingDuringAnUploadCancelsWaitsAndDisconnects)
{
    ManageFrame m;
    m.box->config().freeKb = 100000;
    m.box->config().totalKb = 200000;
    // Slows each answer so that the 200 KB file is still on its way when the back button is
    // pressed.
    m.box->replyDelay = 40ms;
    ASSERT_TRUE(m.connect());
    auto* page = m.open();
    ASSERT_NE(page, nullptr);
    m.files->openAnswer = QStringList{writeFile(m.f.temp, "long.mp3", 200 * 1024)};
    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("本地导入")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.f.shared()->isFileTransferring(); }, 15000));
    QElapsedTimer sinceCancel;
    // Stays at -1 until the first disconnect, which is the one to be timed; later ones leave it
    // alone.
    qint64 disconnectedAfter = -1;
    QObject::connect(m.f.shared(), &rcsp::JieliRcspService::connectionStateChanged, m.f.shared(),
                     [&](UdiskConnectionState s) {
                         if (s == UdiskConnectionState::disconnected && disconnectedAfter < 0)
                             disconnectedAfter = sinceCancel.elapsed();
                     });
    // Becomes null when the page is destroyed. The plain pointer must not be used after the back
    // button is pressed.
    QPointer<DeviceManagePage> guard(page);
    const int cancelsBefore = m.box->receivedFrames(rcsp::RcspOpCode::cancelLargeFileTransfer).size();
    // Started before the click, because the cancel may be sent while the click is being handled.
    sinceCancel.start();
    ASSERT_TRUE(DeviceFrame::click(page, QStringLiteral("backButton")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return disconnectedAfter >= 0; }, 5000));
    // Compared with the count from before the click, so exactly one cancel belongs to leaving the
    // page.
    EXPECT_EQ(m.box->receivedFrames(rcsp::RcspOpCode::cancelLargeFileTransfer).size(), cancelsBefore + 1);
    // The link may not drop straight after the cancel: at least 300 ms must pass first. A page
    // that disconnected at once would pass the other checks and fail here.
    EXPECT_GE(disconnectedAfter, 300);
    EXPECT_FALSE(m.f.shared()->isFileTransferring());
    EXPECT_TRUE(m.box->storedFiles().isEmpty());
    // The outcome is still reported after the page is gone, with the cancelled file counted as
    // failed.
    EXPECT_TRUE(m.f.toasted(QStringLiteral("上传完成：成功 0 个，失败 1 个")));
}

TEST(DeviceManagePage, LeavingAnIdlePageDisconnects)
{
    ManageFrame m;
    ASSERT_TRUE(m.connect());
    auto* page = m.open();
    ASSERT_NE(page, nullptr);
    QPointer<DeviceManagePage> guard(page);
    // Leaves through the router and not the back button, so the disconnect has to come with the
    // page's removal by that way too.
    m.f.router().pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return m.f.shared()->connectionState() == UdiskConnectionState::disconnected; }, 5000));
    // With no transfer running there is nothing to cancel, so the link is closed without a cancel
    // command.
    EXPECT_TRUE(m.box->receivedFrames(rcsp::RcspOpCode::cancelLargeFileTransfer).isEmpty());
}
