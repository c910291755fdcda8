// The RCSP console's link and storage operations without a window: a link over the
// fake radio to the simulated voice box, the console state and its log.
#include "fake_platform/fake_file_selector.h"
#include "qcoro_test_helpers.h"
#include "sim_voice_box/sim_voice_box.h"

#include "features/device/providers/rcsp_link_ops.h"
#include "features/device/providers/rcsp_storage_ops.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::rcsp;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

class RcspStorageOpsTest : public ::testing::Test {
protected:
    FakeBleRadio radio;
    SimVoiceBox box{SimVoiceBox::defaultConfig()};
    QStringList log; // every line, oldest first
    std::shared_ptr<JieliRcspService> link;
    std::unique_ptr<RcspConsoleState> state;
    std::unique_ptr<RcspStorageOps> ops;

    void SetUp() override
    {
        radio.addPeripheral(&box);
        box.setIdleInterval(100ms);
        JieliRcspService::Options o;
        o.timing = JieliRcspService::Timing{4000ms, 50ms, 5000ms, 4000ms, 20ms, 20ms, 3000ms};
        o.queueTiming = CommandQueueTiming{1500ms, 3, 1, 5ms};
        o.centralTiming = BleCentralImpl::Timing{1000ms, 1000ms, 3000ms, 20ms};
        o.auth.keys = simLinkKeys();
        o.auth.stepTimeout = 1500ms;
        o.checkKey = simCheckKey();
        link = std::make_shared<JieliRcspService>(&radio, o);
        state = std::make_unique<RcspConsoleState>(link, std::make_shared<FakeFileSelector>());
        QObject::connect(&state->log, &ConsoleLog::lineAdded, state.get(), [this](const QString& m) { log.append(m); });
        ops = std::make_unique<RcspStorageOps>(state.get());
        ops->refillDelay = 100ms;
    }

    void TearDown() override
    {
        ops.reset();
        runTask(link->dispose());
    }

    void connect()
    {
        const BleDevice device{box.peripheralId(), {}, {}, {}, QStringLiteral("Lumbix Sim Box"), 0};
        ASSERT_TRUE(runTask(link->connect(device, false), 8000).isOk());
        ASSERT_TRUE(state->isReady());
    }

    bool waitLine(const QString& text) { return QTest::qWaitFor([&] { return log.contains(text); }, 8000); }
};

} // namespace

// A link that is not ready: each operation says so (the quiet free-space read
// says nothing) and nothing changes.
TEST_F(RcspStorageOpsTest, ANotReadyLinkIsRefusedByEveryOperation)
{
    const QString notReady = QStringLiteral("❌ 设备未就绪");
    const std::vector<std::pair<std::function<QCoro::Task<>()>, QString>> cases = {
        {[&] { return ops->getStorageDevices(); }, notReady},
        {[&] { return ops->getTotalSpace(); }, notReady},
        {[&] { return ops->getFreeSpace(); }, notReady},
        {[&] { return ops->getStorageCapacity(); }, notReady},
        {[&] { return ops->listFiles(); }, notReady},
        {[&] { return ops->loadMoreFiles(); }, notReady},
        {[&] { return ops->fetchFileSizes(); }, notReady},
        {[&] { return ops->formatStorage(); }, QStringLiteral("❌ 设备未就绪，无法格式化")},
        {[&] { return ops->uploadFile(); }, QStringLiteral("❌ 设备未就绪，无法上传")},
        {[&] { return ops->getFreeSpace(true); }, QString()},
    };
    for (const auto& [run, line] : cases) {
        log.clear();
        runTask(run());
        EXPECT_EQ(log, line.isEmpty() ? QStringList() : QStringList{line}) << line.toStdString();
    }
    EXPECT_FALSE(state->isLoadingCapacity);
    EXPECT_FALSE(state->totalSpace || state->freeSpace);
}

// A listing without a selected storage reads the storages first; the sizes
// of the files follow; the browser enters a folder and comes back; a delete
// takes the row away and reads the free space without a line.
TEST_F(RcspStorageOpsTest, ListingBrowsingAndDeleting)
{
    connect();
    if (HasFatalFailure())
        return;
    runTask(ops->listFiles(), 8000);
    EXPECT_LT(log.indexOf(QStringLiteral("⚠️ 请先获取存储设备")), log.indexOf(QStringLiteral("📡 获取存储设备列表...")));
    EXPECT_TRUE(log.contains(QStringLiteral("✅ 找到 4 个文件/文件夹 (isEnd=true, hasMore=false)")));
    EXPECT_EQ(state->files.size(), 4);
    EXPECT_EQ(state->loadMoreState, QStringLiteral("noMore"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->isFetchingSizes && state->fileSizes.contains(11); }, 8000));
    EXPECT_EQ(state->fileSizes.value(11), 3000);

    FileInfo folder;
    for (const FileInfo& e : state->files)
        if (e.cluster == 10)
            folder = e;
    runTask(ops->enterFolder(folder), 8000);
    ASSERT_EQ(state->files.size(), 1);
    EXPECT_EQ(state->files.first().name, QStringLiteral("中文.mp3"));
    EXPECT_EQ(link->currentPath().size(), 2);
    runTask(ops->goBack(), 8000);
    EXPECT_EQ(state->files.size(), 4);
    EXPECT_FALSE(state->isLoadingFiles);
    log.clear();
    runTask(ops->goBack());
    EXPECT_EQ(log, QStringList{QStringLiteral("⚠️ 已在根目录")});

    box.config().freeKb = 2048;
    FileInfo file;
    for (const FileInfo& e : state->files)
        if (e.cluster == 11)
            file = e;
    runTask(ops->deleteFile(file), 8000);
    EXPECT_TRUE(std::none_of(state->files.cbegin(), state->files.cend(), [](const FileInfo& e) { return e.cluster == 11; }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->freeSpace == 2048; }, 8000));
    EXPECT_FALSE(log.contains(QStringLiteral("✅ 剩余空间: 2.00 MB")));
}

// Nothing is formatted without a yes; a refusal of the box is explained by
// the card's hook; an accepted format empties the values and reads them again
// after the pause.
TEST_F(RcspStorageOpsTest, FormatAsksFirstExplainsARefusalAndRefills)
{
    connect();
    if (HasFatalFailure())
        return;
    runTask(ops->getStorageDevices(), 8000);
    ASSERT_TRUE(link->selectedStorage());

    runTask(ops->formatStorage()); // no confirmation hook
    EXPECT_TRUE(log.contains(QStringLiteral("取消格式化")));
    EXPECT_TRUE(box.receivedFrames(0x22).isEmpty());

    QStringList asked;
    int explained = 0;
    ops->confirmFormat = [&](QString name) -> QCoro::Task<std::optional<bool>> {
        asked << name;
        co_return true;
    };
    ops->showFormatErrorDialog = [&] { ++explained; };
    box.statusFor.insert(0x22, 1);
    runTask(ops->formatStorage(), 8000);
    EXPECT_EQ(asked, QStringList{link->selectedStorage()->name});
    EXPECT_EQ(explained, 1);
    EXPECT_FALSE(state->isFormatting);

    box.statusFor.remove(0x22);
    runTask(ops->getStorageCapacity(), 8000);
    ASSERT_TRUE(state->totalSpace && state->freeSpace);
    runTask(ops->formatStorage(), 8000);
    EXPECT_TRUE(log.contains(QStringLiteral("✅ 格式化成功！")));
    EXPECT_EQ(explained, 1);
    EXPECT_TRUE(state->files.isEmpty());
    EXPECT_FALSE(state->totalSpace || state->freeSpace);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->totalSpace && state->freeSpace; }, 8000));
    EXPECT_TRUE(waitLine(QStringLiteral("📂 获取文件列表... (路径深度: 1)")));
}

// The link operations: a scan finds the box, the connection stops it, logs the
// box's information and reads the storages, capacities and first listing; the
// disconnection forgets all of it.
TEST_F(RcspStorageOpsTest, ScanConnectReadEverythingAndDisconnect)
{
    RcspLinkOps linkOps(state.get(), ops.get());
    auto scan = linkOps.startScan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->devices.size() == 1; }, 8000));
    runTask(linkOps.connectDevice(state->devices.first()), 8000);
    EXPECT_FALSE(state->isScanning);
    EXPECT_TRUE(log.contains(QStringLiteral("已停止扫描")));
    EXPECT_TRUE(log.contains(QStringLiteral("✅ 设备连接成功")));
    EXPECT_TRUE(log.contains(QStringLiteral("===== 设备认证信息 =====")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->isLoadingCapacity && state->files.size() == 4; }, 8000));
    EXPECT_TRUE(state->totalSpace && state->freeSpace);
    EXPECT_TRUE(link->selectedStorage());

    runTask(linkOps.disconnectDevice(), 8000);
    EXPECT_FALSE(state->selectedDevice || state->totalSpace || state->freeSpace);
    EXPECT_TRUE(state->files.isEmpty());
    EXPECT_EQ(log.last(), QStringLiteral("设备已断开"));
    EXPECT_FALSE(box.isConnected());
}
