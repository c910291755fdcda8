/*
 * Drives the native console page through its method and event channels, with a handler in the test
 * playing the native side. Calls from the page are recorded by name and answered from a table,
 * events are delivered as maps, and the tests then read the page's state, its log and its widgets.
 * Answers have to be in the table before the event or gesture that asks for them, and refreshNow()
 * comes before labels or cards are read. One test leaves the handler out to see the actions fail,
 * and one exercises the pull controller without a page.
 */
#include "console_fixture.h"

#include "features/device/pages/jieli_native_console_page.h"
#include "fake_platform/fake_file_selector.h"
#include "frame_fixture.h"
#include "shared/services/file_selector_provider.h"
#include "shared/widgets/overlay_dialog.h"

#include "qcoro_test_helpers.h"

#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

using namespace vemora;
using namespace vemora::udisk;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

// Shared set-up for the page tests. The page is built on the same container that the bridge is
// read from, so events delivered here reach the page under test. A test calls open() itself, after
// any overrides it needs in the container.
class NativeConsoleTest : public ::testing::Test {
protected:
    FrameFixture f;
    // The bridge of the test's own container, which the console reads.
    std::shared_ptr<JieliNativeService> bridge = f.container().read(jieliNativeServiceProvider);
    // Becomes null if the page is destroyed elsewhere, so the delete in the destructor then does
    // nothing.
    QPointer<JieliNativeConsolePage> page;
    QStringList calls;
    // Replies by method name. A method without an entry gets an invalid QVariant rather than an
    // error.
    QVariantMap answers;
    std::unique_ptr<LogHistory> history;

    // The body runs before the members are destroyed, so the page goes first, while the container
    // it was built on and the history listening to its log still exist.
    ~NativeConsoleTest() override { delete page.data(); }

    JieliNativeConsolePage* open()
    {
        page = new JieliNativeConsolePage(f.container(), nullptr);
        // The history connects once the page exists, so lines logged during construction are found
        // in the page's own log and not here.
        history = std::make_unique<LogHistory>(&page->consoleLog());
        page->resize(480, 1400);
        page->show();
        return page;
    }

    // A native side that records every call and answers from `answers`.
    void serveChannel()
    {
        // The table is looked up at the time of each call, so a test can change an answer after
        // the handler is set.
        bridge->methodChannel().setMethodCallHandler([this](QString method, QVariant arguments) -> QCoro::Task<QVariant> {
            // A call with forceRefresh set is recorded under a different name, such as
            // listFiles(force), which lets tests tell a forced listing from an ordinary one.
            calls.append(method + (arguments.toMap().value(QStringLiteral("forceRefresh")).toBool() ? QStringLiteral("(force)") : QString()));
            co_return answers.value(method);
        });
    }

    // Without data the event has no data key at all, which differs from carrying an empty map.
    // Pending events are processed before returning, but work that takes longer still has to be
    // waited for.
    void deliver(const QString& type, const std::optional<QVariantMap>& data = std::nullopt)
    {
        QVariantMap event{{QStringLiteral("type"), type}};
        if (data)
            event.insert(QStringLiteral("data"), *data);
        bridge->eventChannel().deliver(event);
        QCoreApplication::processEvents();
    }

    // Needs open() first, since the history is created there.
    const QStringList& log() const { return history->all; }
    OverlayDialog* dialog() { return OverlayDialog::topmost(nullptr); }
};

} // namespace

TEST_F(NativeConsoleTest, WithoutANativeSideEveryActionLogsItsFailure)
{
    open();
    // The log is newest first, so last() is the oldest line.
    EXPECT_TRUE(page->consoleLog().lines().last().endsWith(QStringLiteral("] 页面初始化完成")));
    clickOn(page, QStringLiteral("scanButton"));
    ASSERT_TRUE(waitLine(log(), QStringLiteral("未获得权限，无法扫描")));
    EXPECT_EQ(countContaining(log(), QStringLiteral("权限检查失败: ")), 1);
    // The failed permission check ends the scan before its starting line is logged.
    EXPECT_EQ(countContaining(log(), QStringLiteral("开始扫描蓝牙设备...")), 0);

    // The actions are called on the state directly, one finishing before the next begins. No
    // handler was set, so each request to the native side fails.
    runTask(page->state().listFiles(true));
    runTask(page->state().connectDevice(BluetoothDeviceInfo{QStringLiteral("d1"), QStringLiteral("box"), -40}));
    runTask(page->state().disconnectDevice());
    runTask(page->state().stopScan());
    page->state().connected = true; // as if a connection had been reported
    runTask(page->state().getDeviceUUID());
    runTask(page->state().getCurrentMode());
    // This one call accounts for two of the prefixes below: a failed total does not keep the free
    // space from being asked for. The reading flag must be down again afterwards.
    runTask(page->state().getStorageCapacity());
    runTask(page->state().deleteFile(FileInfo{QStringLiteral("a.mp3"), 10, true, 5, 1}));
    const char* prefixes[] = {"列举文件失败: BluetoothException: 列举文件失败: ",
                              "连接失败: BluetoothException: 连接失败: ",
                              "断开失败: BluetoothException: 断开失败: ",
                              "停止扫描失败: BluetoothException: 停止扫描失败: ",
                              "❌ 获取UUID失败: BluetoothException: 获取设备UUID失败: ",
                              "⚠️ 获取当前模式失败: BluetoothException: 获取当前模式失败: ",
                              "❌ 获取总容量失败: BluetoothException: 获取总容量失败: ",
                              "❌ 获取剩余空间失败: BluetoothException: 获取剩余空间失败: ",
                              "❌ 删除失败: BluetoothException: 删除文件失败: "};
    // Exactly one match is wanted, so both a missing and a repeated report fail. The error text
    // after the prefix is left open.
    for (const char* prefix : prefixes)
        EXPECT_EQ(countContaining(log(), QString::fromUtf8(prefix)), 1) << prefix;
    EXPECT_FALSE(page->state().readingCapacity);

    // The quick test with nothing found ends between its banners.
    page->state().quickScanTime = 50ms;
    runTask(page->state().runQuickTest());
    // A line that is not found has index -1, so a missing abort line fails the first comparison
    // and a missing closing banner fails the second.
    const int none = indexOf(log(), QStringLiteral("未发现设备，测试终止"));
    EXPECT_GT(none, indexOf(log(), QStringLiteral("========== 开始快速测试 ==========")));
    EXPECT_LT(none, indexOf(log(), QStringLiteral("========== 快速测试完成 ==========")));
}

TEST_F(NativeConsoleTest, ADeviceFoundTwiceKeepsItsPlaceWithTheNewerName)
{
    serveChannel();
    open();
    deliver(QStringLiteral("onDeviceFound"), QVariantMap{{"id", "d1"}, {"name", "Box A"}, {"rssi", -40}});
    deliver(QStringLiteral("onDeviceFound"), QVariantMap{{"id", "d2"}, {"rssi", -70}});
    // The same id as the first event, so the entry is updated in place: two devices remain, d1
    // stays at index 0 and takes the name Box B.
    deliver(QStringLiteral("onDeviceFound"), QVariantMap{{"id", "d1"}, {"name", "Box B"}, {"rssi", -45}});
    ASSERT_EQ(page->state().foundDevices.size(), 2);
    EXPECT_EQ(page->state().foundDevices[0].name, QStringLiteral("Box B"));
    EXPECT_EQ(page->state().foundDevices[1].id, QStringLiteral("d2"));
    EXPECT_EQ(countContaining(log(), QStringLiteral("事件: onDeviceFound")), 3);
    // A device without a name gets a different fallback in the log than on its card, which is
    // checked further down.
    EXPECT_TRUE(hasLine(log(), QStringLiteral("发现设备: 未知 (d2) RSSI: -70")));
    page->refreshNow();
    EXPECT_EQ(labelText(page, QStringLiteral("deviceName_d1")), QStringLiteral("Box B"));
    EXPECT_EQ(labelText(page, QStringLiteral("deviceName_d2")), QStringLiteral("未知设备"));
}

TEST_F(NativeConsoleTest, ConnectedWithoutDataAsksModeAndUuidAndDisconnectKeepsTheMode)
{
    serveChannel();
    // Set before the event, because connecting without data is what makes the page ask for the
    // mode and the UUID.
    answers.insert(QStringLiteral("getCurrentMode"), QVariantMap{{"mode", 1}, {"modeName", "MUSIC"}});
    answers.insert(QStringLiteral("getDeviceUUID"), QVariantMap{{"uuid", "AA BB"}, {"uuidBytes", QVariantList{170, 187}}});
    answers.insert(QStringLiteral("getTotalSpace"), QVariantMap{{"totalSpaceKB", 0}, {"totalSpaceMB", 0.0}, {"totalSpaceGB", 0.0}});
    answers.insert(QStringLiteral("getFreeSpace"), QVariantMap{{"freeSpaceKB", 0}, {"freeSpaceMB", 0.0}, {"freeSpaceGB", 0.0}});
    open();
    deliver(QStringLiteral("onConnected"));
    ASSERT_TRUE(waitLine(log(), QStringLiteral("✅ 当前模式: MUSIC (mode=1)")));
    ASSERT_TRUE(waitLine(log(), QStringLiteral("✅ 设备UUID: AA BB")));
    // The count comes from uuidBytes: 170 and 187 are the two bytes written AA BB in hexadecimal.
    EXPECT_TRUE(hasLine(log(), QStringLiteral("   原始字节: 2 bytes")));
    EXPECT_TRUE(calls.contains(QStringLiteral("getCurrentMode")));
    EXPECT_TRUE(calls.contains(QStringLiteral("getDeviceUUID")));
    page->refreshNow();
    // The event brought no device details, so the vendor id shows as unknown and the Bluetooth
    // feature as absent.
    EXPECT_EQ(labelText(page, QStringLiteral("id_VID (厂商ID)")), QStringLiteral("未知"));
    EXPECT_EQ(labelText(page, QStringLiteral("value_蓝牙功能")), QStringLiteral("✗"));
    EXPECT_EQ(labelText(page, QStringLiteral("value_当前模式")), QStringLiteral("MUSIC(音乐/U盘)"));

    // A total of 0 KB: the used line has no percentage.
    runTask(page->state().getStorageCapacity());
    page->refreshNow();
    EXPECT_EQ(labelText(page, QStringLiteral("usedLabel")), QStringLiteral("已用: 0.00 MB"));

    deliver(QStringLiteral("onDisconnected"));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("设备已断开")));
    EXPECT_FALSE(page->state().connected);
    EXPECT_FALSE(page->state().uuid.has_value());
    EXPECT_FALSE(page->state().totalSpaceKB.has_value());
    // The mode outlives the connection, while the UUID and the capacity are dropped with it.
    EXPECT_EQ(page->state().currentMode, 1);
    page->refreshNow();
    EXPECT_EQ(find(page, QStringLiteral("authCard")), nullptr);
    EXPECT_EQ(find(page, QStringLiteral("storageCard")), nullptr);
}

TEST_F(NativeConsoleTest, ConnectedDataIsReadInOrderUntilAValueOfTheWrongKind)
{
    serveChannel();
    open();
    // The text under pid stops the reading there: uid is already taken and logged, while vid is
    // not logged although its value is a number. The map sorts its keys, so the order is that of
    // the reading code, not of this list. The connection itself stands.
    deliver(QStringLiteral("onConnected"), QVariantMap{{"uid", 1}, {"uidHex", "0x0001"}, {"pid", "wrong"}, {"vid", 3},
                                                       {"currentMode", 4}});
    EXPECT_TRUE(hasLine(log(), QStringLiteral("📱 UID: 1 (0x0001)")));
    EXPECT_EQ(countContaining(log(), QStringLiteral("🏭 VID")), 0);
    EXPECT_EQ(page->state().uid, 1);
    EXPECT_TRUE(page->state().connected);
}

TEST_F(NativeConsoleTest, UploadProgressRefreshesAfterSendingCompletes)
{
    serveChannel();
    answers.insert(QStringLiteral("listFiles"), QVariantList{QVariantMap{{"name", "a.mp3"}, {"isFile", true}, {"cluster", 5}}});
    answers.insert(QStringLiteral("getFileSize"), QVariantMap{{"fileSize", 2048}, {"fileSizeKB", 2.0}, {"fileSizeMB", 0.002}});
    answers.insert(QStringLiteral("getFreeSpace"), QVariantMap{{"freeSpaceKB", 100}, {"freeSpaceMB", 0.1}, {"freeSpaceGB", 0.0}});
    open();
    deliver(QStringLiteral("onConnected"), QVariantMap{{"currentMode", 1}, {"currentModeName", "MUSIC"}});
    // Drops the calls recorded while connecting, so that they are not mistaken for the refresh
    // after the upload.
    calls.clear();
    // The progress is just 40, so it is the message about sending being complete that sets off the
    // refresh, not the percentage.
    deliver(QStringLiteral("onProgress"), QVariantMap{{"progress", 40}, {"message", "数据发送完成"}});
    EXPECT_TRUE(hasLine(log(), QStringLiteral("进度: 40% 数据发送完成")));
    EXPECT_TRUE(hasLine(log(), QStringLiteral("✅ 上传完成，刷新文件列表...")));
    page->refreshNow();
    EXPECT_NE(find(page, QStringLiteral("uploadProgress")), nullptr);
    // The refresh is announced at once but starts later: no forced listing has been made yet, and
    // the next line waits for it.
    EXPECT_FALSE(calls.contains(QStringLiteral("listFiles(force)")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.contains(QStringLiteral("listFiles(force)")); }, 10000));
    ASSERT_TRUE(waitLine(log(), QStringLiteral("✅ 文件大小获取完成: 1/1")));
    EXPECT_TRUE(calls.contains(QStringLiteral("getFreeSpace")));
    page->refreshNow();
    EXPECT_EQ(labelText(page, QStringLiteral("freeChip")), QStringLiteral("剩余: 100 KB"));

    // Reaching 100 takes the progress bar away; it was still shown at 40.
    deliver(QStringLiteral("onProgress"), QVariantMap{{"progress", 100}});
    page->refreshNow();
    EXPECT_EQ(find(page, QStringLiteral("uploadProgress")), nullptr);
}

// Pulling the list down lists the files; pulling it up says there is no more,
// since every file is listed at once.
TEST_F(NativeConsoleTest, PullingDownListsAndPullingUpSaysThereIsNoMore)
{
    serveChannel();
    answers.insert(QStringLiteral("listFiles"), QVariantList{});
    open();
    deliver(QStringLiteral("onConnected"), QVariantMap{{"currentMode", 1}, {"currentModeName", "MUSIC"}});
    // The answer changes from no files to one after connecting, and the recorded calls are
    // cleared, so the forced listing waited for below is the one the pull brings.
    answers.insert(QStringLiteral("listFiles"), QVariantList{QVariantMap{{"name", "a.mp3"}, {"isFile", true}, {"cluster", 5}}});
    calls.clear();
    page->pull()->settleTime = 100ms;
    page->refreshNow();
    FileListHand hand(page);
    // header() and footer() also return empty text when there is no list, so without this check
    // the next one could pass for the wrong reason.
    ASSERT_NE(hand.list(), nullptr);
    EXPECT_EQ(hand.footer(), QString()); // no files: nothing to load more of

    // Ten pixels past the arming distance. The prompt to let go has to appear while the button is
    // still held.
    hand.drag(PullRefreshController::kArmDistance + 10);
    EXPECT_EQ(hand.header(), QStringLiteral("松手刷新"));
    hand.letGo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls.contains(QStringLiteral("listFiles(force)")); }, 3000));
    // The page is refreshed on each poll, so that the header read is the one for the current
    // state.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        page->refreshNow();
        return hand.header() == QStringLiteral("刷新完成");
    }, 3000));
    EXPECT_EQ(page->state().files.size(), 1);
    EXPECT_EQ(hand.footer(), QStringLiteral("上拉加载更多"));

    // Moves to the end first, so that dragging up pulls the footer instead of scrolling through
    // the list.
    hand.scrollToEnd();
    // Too short to arm, so the text stays as it was. The next drag starts with a new press,
    // without a release in between.
    hand.drag(-10);
    EXPECT_EQ(hand.footer(), QStringLiteral("上拉加载更多"));
    hand.drag(-(PullRefreshController::kArmDistance + 10));
    EXPECT_EQ(hand.footer(), QStringLiteral("松手加载更多"));
    hand.letGo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return hand.footer() == QStringLiteral("没有更多文件了"); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        page->refreshNow();
        return hand.header().isEmpty();
    }, 3000));
}

// A refresh that raises says so in the header.
TEST(PullRefresh, ARefreshThatRaisesSaysItFailed)
{
    PullRefreshController pull;
    // Failure reaches the controller as a false result; nothing is thrown in this test.
    pull.setOnRefresh([]() -> QCoro::Task<bool> { co_return false; });
    // Pulling exactly the arming distance is enough for the release to start the refresh.
    pull.pull(PullRefreshController::kArmDistance, false);
    pull.release();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pull.headerText() == QStringLiteral("刷新失败"); }, 2000));
}

// The upload asks for one file.
TEST_F(NativeConsoleTest, TheUploadAsksForOneFile)
{
    auto selector = std::make_shared<FakeFileSelector>();
    // Replaced before the page is opened, so the page cannot have picked up another selector.
    f.container().overrideWithValue<FileSelector>(fileSelectorProvider, selector);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.mp3"));
    {
        // The inner block closes the file, so its 1024 bytes are written out before the upload
        // looks at it; they appear as 1.0 KB in the log.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1024, 'a'));
    }
    selector->openAnswer = QStringList{path};
    serveChannel();
    open();
    deliver(QStringLiteral("onConnected"), QVariantMap{{"currentMode", 1}, {"currentModeName", "MUSIC"}});
    runTask(page->state().uploadFile());
    // The single-file picker must be used and the one for several files left alone, as both exist
    // on the selector.
    EXPECT_EQ(selector->openOneCalls, 1);
    EXPECT_EQ(selector->openCalls, 0);
    EXPECT_TRUE(hasLine(log(), QStringLiteral("✅ 已选择文件: a.mp3 (1.0 KB)"))) << log().join("\n").toStdString();
}

TEST_F(NativeConsoleTest, FormatFailureCode12296ExplainsOtherCodesOnlyLog)
{
    serveChannel();
    open();
    // This event and the next both report progress -1 and differ in code and message, so the
    // dialog depends on more than the failure itself.
    deliver(QStringLiteral("onFormatProgress"), QVariantMap{{"progress", -1}, {"message", "busy"}, {"errorCode", 1}});
    EXPECT_TRUE(hasLine(log(), QStringLiteral("❌ 格式化失败: busy")));
    ASSERT_TRUE(waitForPostedEvents(2)); // what the failure set off has run
    EXPECT_EQ(dialog(), nullptr);

    deliver(QStringLiteral("onFormatProgress"), QVariantMap{{"progress", -1}, {"message", "refused"}, {"errorCode", 12296}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog() != nullptr; }, 10000));
    auto* command = dialog()->findChild<QLabel*>(QStringLiteral("formatCommand"));
    // Stops here if the dialog has no such label, since the next line reads its text.
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->text(), QStringLiteral("diskutil eraseDisk FAT32 \"UDISK\" MBRFormat /dev/disk4"));
    clickOn(dialog(), QStringLiteral("formatErrorDialogButton0"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return dialog() == nullptr; }, 10000));
    // Closing the dialog does not reset the progress, so the failure stays in the state.
    EXPECT_EQ(page->state().formatProgress, -1);
}
