/*
 * Runs the link service against a simulated box over a fake radio and checks both ends: the
 * service's states, logs and results, and the frames that reached the box. A test sets options and
 * faults, connect() or ready() makes the service and runs the handshake, and calls are then driven
 * to their end by runTask or left pending through startCall while the link is disturbed. Options
 * are read when the service is made, so they must be set first. Once the link is ready, a silent
 * box is dropped by the watchdog unless an upload is pending.
 */
#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"
#include "features/device/services/jieli_rcsp/protocol/crc16.h"
#include "sim_voice_box/sim_voice_box.h"

#include "qcoro_test_helpers.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::rcsp;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

// The link service over the real central, the fake radio and the simulated box,
// with every duration shortened.
class RcspServiceTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the service, which was given a pointer to the
    // radio, goes before the radio and the box.
    FakeBleRadio radio;
    SimVoiceBox box{SimVoiceBox::defaultConfig()};
    // Handed to the constructor in start(); a test that needs other durations changes them before
    // its first connect() or ready().
    JieliRcspService::Options options = fastOptions();
    std::unique_ptr<JieliRcspService> service;
    QList<UdiskConnectionState> states;
    QStringList logs;
    QTemporaryDir dir;

    static JieliRcspService::Options fastOptions()
    {
        JieliRcspService::Options o;
        // How these durations compare matters more than their size: the watchdog's 300 ms must
        // stay above the 100 ms idle interval that tests give the box, or a healthy link would be
        // dropped.
        o.timing = JieliRcspService::Timing{1500ms, 50ms, 300ms, 600ms, 20ms, 20ms, 400ms};
        o.queueTiming = CommandQueueTiming{250ms, 3, 1, 5ms};
        o.centralTiming = BleCentralImpl::Timing{100ms, 100ms, 500ms, 20ms};
        // Both key sets come from the simulation's own helpers, so the two ends of each check
        // agree.
        o.auth.keys = simLinkKeys();
        o.auth.stepTimeout = 300ms;
        o.checkKey = simCheckKey();
        return o;
    }

    void SetUp() override { radio.addPeripheral(&box); }

    void TearDown() override
    {
        // dispose() is a coroutine and has to run to its end while the radio and the box still
        // exist. A test that never made a service skips it.
        if (service)
            runTask(service->dispose());
    }

    void start()
    {
        // Kept out of SetUp so that a test can change the options and the box first. The service
        // is also the context object of the connections, so they end with it.
        service = std::make_unique<JieliRcspService>(&radio, options);
        QObject::connect(service.get(), &JieliRcspService::connectionStateChanged, service.get(),
                         [this](UdiskConnectionState s) { states.append(s); });
        QObject::connect(service.get(), &JieliRcspService::logLine, service.get(),
                         [this](const QString& line) { logs.append(line); });
    }

    BleDevice device() const { return BleDevice{box.peripheralId(), {}, {}, {}, QStringLiteral("Lumbix Sim Box"), 0}; }

    Result<Void> connect(bool secondaryAuth = false)
    {
        // The service is made on the first call only; later calls reuse it, which is how the tests
        // exercise a reconnect on the same object.
        if (!service)
            start();
        return runTask(service->connect(device(), secondaryAuth), 8000);
    }

    // Connected, ready and with a selected storage; the box keeps the link alive.
    void ready()
    {
        // Idle frames are switched on once the handshake is done, to keep the watchdog quiet. The
        // storage query also selects a storage, without which deleteFile, for one, refuses to
        // work.
        const auto connected = connect();
        ASSERT_TRUE(connected.isOk()) << connected.toString().toStdString();
        box.setIdleInterval(100ms);
        ASSERT_TRUE(runTask(service->getStorageDevices()).isOk());
    }

    int logCount(const QString& text) const
    {
        int n = 0;
        for (const auto& line : logs)
            n += line.contains(text) ? 1 : 0;
        return n;
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        // f closes when the function returns, which flushes the bytes before the service opens the
        // path. QTemporaryDir removes the file in the end.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

    // A call left running while the test drives the box and the link.
    struct Pending {
        std::optional<Result<Void>> result;
    };
    static std::shared_ptr<Pending> startCall(QCoro::Task<Result<Void>> task)
    {
        // Shared by the caller and the coroutine, so either may finish first without leaving the
        // other a dangling pointer.
        auto pending = std::make_shared<Pending>();
        // The lambda object dies at the end of this statement while its coroutine may still be
        // suspended. The task and the result holder are therefore parameters, which live in the
        // coroutine frame; captures would dangle.
        [](QCoro::Task<Result<Void>> t, std::shared_ptr<Pending> out) -> QCoro::Task<> {
            out->result = co_await std::move(t);
        }(std::move(task), pending);
        return pending;
    }

    static QByteArray pattern(int size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        // The bytes start 7, 38, 69 and repeat only after 256, since 31 is odd. Data stored at a
        // wrong offset therefore changes the file unless it is off by a multiple of 256.
        for (int i = 0; i < size; ++i)
            bytes[i] = char((i * 31 + 7) & 0xFF);
        return bytes;
    }
};

// ---------------------------------------------------------------- lifecycle

TEST_F(RcspServiceTest, ConnectRunsTheHandshakeAndReconnectGoesThroughDisconnected)
{
    const auto first = connect(true);
    ASSERT_TRUE(first.isOk()) << first.toString().toStdString();
    using S = UdiskConnectionState;
    EXPECT_EQ(states, (QList<S>{S::connecting, S::connected, S::ready}));
    ASSERT_TRUE(service->deviceInfo());
    EXPECT_EQ(service->deviceInfo()->uuid, QStringLiteral("00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"));
    EXPECT_EQ(logCount(QStringLiteral("二次认证成功!")), 1);
    EXPECT_TRUE(box.isAuthenticated());
    EXPECT_EQ(runTask(service->authenticateDevice()).toString(), QStringLiteral("Ok(true)"));

    states.clear();
    // Connecting while ready first takes the old link down, so listeners see disconnected before
    // the new connecting.
    ASSERT_TRUE(connect().isOk());
    EXPECT_EQ(states, (QList<S>{S::disconnected, S::connecting, S::connected, S::ready}));

    states.clear();
    // The second disconnect reports the state again, so a listener must expect repeats.
    runTask(service->disconnect());
    runTask(service->disconnect());
    EXPECT_EQ(states, (QList<S>{S::disconnected, S::disconnected}));
    EXPECT_FALSE(service->deviceInfo());
    const auto notReady = runTask(service->authenticateDevice());
    ASSERT_TRUE(notReady.isErr());
    EXPECT_EQ(notReady.error().message(), QStringLiteral("设备未就绪"));
}

// A connect given up on while the box was slow to answer, then replaced by a
// newer one: when the old one finally fails, the newer link keeps running.
TEST_F(RcspServiceTest, AnOlderConnectThatFailsLateLeavesTheNewerLinkUp)
{
    start();
    radio.holdNextConnect();
    auto older = startCall(service->connect(device(), false));
    // The hold applies to the next connect the radio sees. Without this wait the newer attempt
    // could be the one held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return radio.isHoldingAConnect(); }, 5000));

    const auto newer = connect(true);
    ASSERT_TRUE(newer.isOk()) << newer.toString().toStdString();
    ASSERT_TRUE(box.isAuthenticated());
    box.setIdleInterval(100ms);

    radio.releaseHeldConnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return older->result.has_value(); }, 5000));
    EXPECT_TRUE(older->result->isErr());
    EXPECT_EQ(service->connectionState(), UdiskConnectionState::ready);
    EXPECT_EQ(service->ble()->connectionState(), BleConnectionState::connected);
    // The same link: never dropped and made again (the box forgets the
    // authentication with each new connection).
    EXPECT_TRUE(box.isConnected());
    EXPECT_TRUE(box.isAuthenticated());
    // Still subscribed: a command is answered through the notifications.
    const auto storage = runTask(service->getStorageDevices());
    EXPECT_TRUE(storage.isOk());
    EXPECT_EQ(service->connectionState(), UdiskConnectionState::ready);
}

TEST_F(RcspServiceTest, SilentAuthenticationFailsTheConnectWithoutCommands)
{
    box.authFault = SimVoiceBox::AuthFault::silent;
    const auto result = connect();
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().type(), UdiskErrorType::connectionFailed);
    EXPECT_EQ(result.error().message(), QStringLiteral("连接失败: 认证失败或超时"));
    // Authentication comes before the first command, and its failure ends the connect there, so no
    // frame arrived.
    EXPECT_TRUE(box.receivedFrames().isEmpty());
    EXPECT_EQ(service->connectionState(), UdiskConnectionState::disconnected);
    EXPECT_FALSE(box.isConnected());
}

TEST_F(RcspServiceTest, LinkLostDuringTheHandshakeFailsTheConnect)
{
    // 0x03 asks for the target information. Left unanswered, it keeps the handshake open so that
    // the drop falls inside it.
    box.silentOpCodes = {0x03};
    start();
    QObject::connect(service.get(), &JieliRcspService::connectionStateChanged, service.get(),
                     [this](UdiskConnectionState s) {
                         if (s == UdiskConnectionState::connected)
                             QTimer::singleShot(80, &box, [this] { box.disconnectNow(); });
                     });
    const auto result = connect();
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().message(), QStringLiteral("连接失败: 连接已断开"));
    EXPECT_EQ(service->connectionState(), UdiskConnectionState::disconnected);
}

TEST_F(RcspServiceTest, PlatformDisconnectAndSilenceBothEndAReadyLink)
{
    ready();
    // The box powers off: the platform's report ends the link at once.
    box.disconnectNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->connectionState() == UdiskConnectionState::disconnected; }, 10000));
    EXPECT_EQ(logCount(QStringLiteral("心跳超时")), 0); // the report ended it, not the watchdog
    EXPECT_TRUE(service->storageDevices().isEmpty());

    // A box that falls silent is dropped by the watchdog; an idle box that sends
    // its frames is kept.
    ASSERT_TRUE(connect().isOk());
    // A frame every 100 ms keeps the 300 ms watchdog quiet, and 700 ms of waiting covers more than
    // two of its periods. Interval 0 stops the frames.
    box.setIdleInterval(100ms);
    QTest::qWait(700);
    EXPECT_EQ(service->connectionState(), UdiskConnectionState::ready);
    box.setIdleInterval(0ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->connectionState() == UdiskConnectionState::disconnected; }, 10000));
    EXPECT_EQ(logCount(QStringLiteral("心跳超时")), 1);
}

TEST_F(RcspServiceTest, WatchdogSparesAPendingUpload)
{
    // Longer than the 900 ms wait below, so the upload is still waiting for data after the
    // watchdog's limit has passed three times.
    options.timing.dataRequestTimeout = 1500ms;
    ready();
    box.setIdleInterval(0ms);
    box.stallAfterWindows = 1;
    Result<Void> outcome = okVoid();
    bool done = false;
    // The coroutine writes through pointers to locals of this test, so the test waits for done
    // before those go out of scope.
    auto runner = [](JieliRcspService* s, QString path, Result<Void>* out, bool* flag) -> QCoro::Task<> {
        *out = co_await s->uploadFile(path, {}, QStringLiteral("a.mp3"));
        *flag = true;
    }(service.get(), writeFile(QStringLiteral("a.bin"), pattern(3000)), &outcome, &done);
    QTest::qWait(900); // three times the watchdog's limit without a frame from the box
    EXPECT_EQ(service->connectionState(), UdiskConnectionState::ready);
    EXPECT_TRUE(service->isFileTransferring());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(outcome.error().message(), QStringLiteral("文件上传失败: 等待设备数据请求超时"));
    // Idle again: now the watchdog drops the silent box.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->connectionState() == UdiskConnectionState::disconnected; }, 10000));
}

TEST_F(RcspServiceTest, ScanOnAReadyLinkLeavesOneDataSubscription)
{
    ready();
    struct Scan {
        // Returning after the first device destroys the generator, which is how a listener
        // abandons a scan. begin() is awaited because it suspends until there is something to
        // read.
        static QCoro::Task<> firstDevice(JieliRcspService* s, bool* found)
        {
            auto scan = s->startScan();
            auto it = co_await scan.begin();
            *found = it != scan.end();
        }
    };
    bool found = false;
    auto runner = Scan::firstDevice(service.get(), &found);
    ASSERT_TRUE(QTest::qWaitFor([&] { return found; }, 10000));
    EXPECT_EQ(service->connectionState(), UdiskConnectionState::disconnected); // the listener let go
    runTask(service->stopScan());
    // If the scan or this reconnect left the earlier subscription in place, one pushed frame would
    // be handled and logged twice.
    ASSERT_TRUE(connect().isOk());
    logs.clear();
    box.sendCommand(0x09, QByteArray::fromHex("0A02020000000000000102"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return logCount(QStringLiteral("收到 SysInfoAutoUpdate 通知")) > 0; }, 10000));
    // Gives a second handling time to show up, since the wait above already ends at the first log
    // line.
    QTest::qWait(30);
    EXPECT_EQ(logCount(QStringLiteral("收到 SysInfoAutoUpdate 通知")), 1);
}

TEST_F(RcspServiceTest, FrameChunksShapedLikeAuthenticationStayFrameData)
{
    radio.setPlatformMtu(20); // notifications of 17 bytes
    ready();
    logs.clear();
    // 34 bytes: two notifications of 17; the second starts with 0x01.
    QByteArray payload = QByteArray::fromHex("0A02020000000000000102");
    // The record has 11 bytes; 14 zeros make it 25, and 9 bytes of framing give 34. Offset 17 of
    // the frame is payload byte 9, the 01 in the handle 00000102.
    payload.append(QByteArray(14, '\0'));
    box.sendCommand(0x09, payload);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logCount(QStringLiteral("存储设备列表已更新: 1 个设备")) > 0; }, 10000));
    EXPECT_EQ(logCount(QStringLiteral("检测到认证数据")), 0);
    // Listings at MTU 20 arrive whole as well.
    const auto listing = runTask(service->listFiles());
    ASSERT_TRUE(listing.isOk()) << listing.toString().toStdString();
    EXPECT_EQ(listing.value().files.size(), 4);
}

TEST_F(RcspServiceTest, TargetInformationKeyRecordStaysOutOfTheLog)
{
    QByteArray info = QByteArray::fromHex("020012");
    // 0x11 is 17: the type byte 0B and 16 value bytes. Ordinary records stand on both sides, so
    // the log has to hide one record within a longer payload.
    info.append(char(0x11));
    info.append(char(0x0B));
    info.append(QByteArray::fromHex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0"));
    info.append(QByteArray::fromHex("03051234"));
    box.config().targetInfo = info;
    ASSERT_TRUE(connect().isOk());
    const QString joined = logs.join(QLatin1Char('\n'));
    EXPECT_FALSE(joined.contains(QStringLiteral("a1 a2 a3"))) << joined.toStdString();
    EXPECT_TRUE(joined.contains(QStringLiteral("<16 字节已隐藏>")));
}

// ---------------------------------------------------------------- storage and files

TEST_F(RcspServiceTest, ListingPagesWithRepeatsAndTheEndFlag)
{
    auto& root = box.folders()[0];
    root.insert(1, root[1]); // the box repeats a.mp3 on the first page
    ready();
    EXPECT_EQ(service->selectedStorage()->handle, 0x102u);

    // The root now has five entries and the page asks for three from 1: music, a.mp3, a.mp3. The
    // result keeps all three, while currentFiles() holds two.
    const auto first = runTask(service->listFiles(std::nullopt, 1, 3));
    ASSERT_TRUE(first.isOk()) << first.toString().toStdString();
    EXPECT_EQ(first.value().files.size(), 3); // as the box sent it
    EXPECT_FALSE(first.value().isEnd);
    EXPECT_EQ(service->currentFiles().size(), 2);
    EXPECT_EQ(logCount(QStringLiteral("去重: 原 3 个，去重后 2 个")), 1);

    // The next offset counts what the box sent, 1 + 3 = 4. Counting the two kept entries would
    // give 3 and fetch a.mp3 again.
    const auto more = runTask(service->loadMore());
    ASSERT_TRUE(more && more->isOk());
    EXPECT_EQ(more->value().offset, 4); // after the three entries the box sent
    EXPECT_TRUE(more->value().isEnd);
    QStringList names;
    for (const auto& f : service->currentFiles())
        names << f.name;
    EXPECT_EQ(names, (QStringList{"music", "a.mp3", "b.mp3", "old.tmp"}));
    EXPECT_TRUE(service->isEnd());
    // At the end loadMore() returns an empty optional, which is neither a success nor an error.
    EXPECT_FALSE(runTask(service->loadMore()));

    // Into a folder and back.
    const auto inside = runTask(service->enterFolder(service->currentFiles()[0]));
    ASSERT_TRUE(inside.isOk());
    EXPECT_EQ(service->currentPath(), (QList<std::uint32_t>{0, 10}));
    EXPECT_EQ(inside.value().files.value(0).name, QStringLiteral("中文.mp3"));
    EXPECT_EQ(runTask(service->enterFolder(inside.value().files[0])).error().message(), QStringLiteral("不能进入文件"));
    ASSERT_TRUE(runTask(service->goBack()).isOk());
    EXPECT_EQ(service->currentPath(), (QList<std::uint32_t>{0}));
    // At the root there is nowhere to go back to: the call succeeds without sending a frame.
    const int framesBefore = int(box.receivedFrames().size());
    EXPECT_TRUE(runTask(service->goBack()).isOk());
    EXPECT_EQ(box.receivedFrames().size(), framesBefore);
}

TEST_F(RcspServiceTest, RefusedListingRecoversOnceThenGivesUp)
{
    ready();
    // After a refused browse the service sends 0x1E, queries the storage again and browses once
    // more. Of the two 0x07 frames, one comes from ready().
    box.statusOnceFor.insert(0x0C, 1);
    const auto recovered = runTask(service->listFiles());
    ASSERT_TRUE(recovered.isOk()) << recovered.toString().toStdString();
    EXPECT_EQ(box.receivedFrames(0x0C).size(), 2);
    EXPECT_EQ(box.receivedFrames(0x1E).size(), 1);
    EXPECT_EQ(box.receivedFrames(0x07).size(), 2);

    // The refusal now lasts, so this call adds two browses, for four in total, and then returns
    // the error instead of trying on.
    box.statusFor.insert(0x0C, 1);
    const auto refused = runTask(service->listFiles());
    ASSERT_TRUE(refused.isErr());
    EXPECT_EQ(refused.error().message(), QStringLiteral("StartFileBrowse 命令失败"));
    EXPECT_EQ(box.receivedFrames(0x0C).size(), 4);

    // Another path empties the entries before it starts, even when it fails.
    box.statusFor.insert(0x0C, 2);
    EXPECT_TRUE(runTask(service->listFiles(QList<std::uint32_t>{0, 10})).isErr());
    EXPECT_TRUE(service->currentFiles().isEmpty());
}

TEST_F(RcspServiceTest, DeleteRefreshesAndRefusesEntriesOfAnotherStorage)
{
    box.folders()[0].append(SimEntry{QStringLiteral("0badf00d.tmp"), true, 14, QByteArray(4, 'x'), {}, false, 1});
    ready();
    ASSERT_TRUE(runTask(service->listFiles()).isOk());
    const FileInfo a = service->currentFiles()[1];
    ASSERT_EQ(a.name, QStringLiteral("a.mp3"));

    FileInfo foreign = a;
    // Same cluster, other storage. A cluster number identifies an entry only within its storage,
    // so sending this delete could hit an unrelated file.
    foreign.devIndex = 3;
    const auto refused = runTask(service->deleteFile(foreign));
    ASSERT_TRUE(refused.isErr());
    EXPECT_TRUE(box.receivedFrames(0x1F).isEmpty());
    // The foreign entry and the folder are left out without an error; cluster 11 alone is in the
    // result.
    const auto sizes = runTask(service->getFileSizes({a, foreign, service->currentFiles()[0]}));
    ASSERT_TRUE(sizes.isOk());
    EXPECT_EQ(sizes.value(), (QHash<std::uint32_t, qint64>{{11u, 3000}}));

    const int sysInfoBefore = int(box.receivedFrames(0x07).size());
    ASSERT_TRUE(runTask(service->deleteFile(a)).isOk());
    EXPECT_EQ(box.receivedFrames(0x07).size(), sysInfoBefore + 1);
    // A delete empties the listing and clears the end flag, so the caller has to list again before
    // showing or picking entries.
    EXPECT_TRUE(service->currentFiles().isEmpty());
    EXPECT_FALSE(service->isEnd());
    const auto again = runTask(service->deleteFile(a));
    EXPECT_EQ(again.error().message(), QStringLiteral("删除失败: status=1"));

    // Only the app's own temporary names are removed.
    EXPECT_EQ(runTask(service->cleanTempFiles()), 1);
    // old.tmp shares the extension but not the stem of eight hex digits, so the extension alone
    // can't decide what is removed.
    bool oldTmpKept = false;
    for (const auto& e : box.folders()[0]) {
        EXPECT_NE(e.name, QStringLiteral("0badf00d.tmp"));
        oldTmpKept = oldTmpKept || e.name == QStringLiteral("old.tmp");
    }
    EXPECT_TRUE(oldTmpKept);

    EXPECT_EQ(runTask(service->getFreeSpace()).toString(), QStringLiteral("Ok(1024)"));
    EXPECT_EQ(runTask(service->getTotalSpace()).toString(), QStringLiteral("Ok(4096)"));
    ASSERT_TRUE(runTask(service->formatStorage()).isOk());
    EXPECT_TRUE(box.folders()[0].isEmpty());
}

TEST_F(RcspServiceTest, CallsNeedAReadyLinkAndAStorage)
{
    start();
    EXPECT_EQ(runTask(service->listFiles()).error().message(), QStringLiteral("设备未就绪"));
    EXPECT_EQ(runTask(service->getFreeSpace()).error().type(), UdiskErrorType::notConnected);
    EXPECT_EQ(runTask(service->cleanTempFiles()), 0);
    EXPECT_EQ(runTask(service->uploadFile(QStringLiteral("/nonexistent"), {}, QStringLiteral("x"))).error().message(),
              QStringLiteral("设备未就绪"));
    ASSERT_TRUE(connect().isOk());
    box.setIdleInterval(100ms);
    // Connected, but no storage has been queried yet: the call is refused and doesn't fetch the
    // list by itself, as the missing 0x07 shows.
    EXPECT_EQ(runTask(service->deleteFile(FileInfo{})).error().message(), QStringLiteral("未选择存储设备"));
    EXPECT_TRUE(box.receivedFrames(0x07).isEmpty());
}

// ---------------------------------------------------------------- upload

TEST_F(RcspServiceTest, UploadFollowsTheBoxsWindowsAndNameRequests)
{
    box.config().nameRequests = 3; // the name and the first two renamed forms are taken
    box.config().windowSize = 1000;
    box.config().packetSize = 265;
    ready();
    const QByteArray bytes = pattern(2500);
    QList<TransferProgress> progress;
    const auto result = runTask(service->uploadFile(writeFile(QStringLiteral("song.mp3"), bytes),
                                                    [&](const TransferProgress& p) { progress.append(p); },
                                                    QStringLiteral("song.mp3")),
                                5000);
    ASSERT_TRUE(result.isOk()) << result.toString().toStdString();
    EXPECT_EQ(box.answeredNames(), (QStringList{"song.mp3", "song001.mp3", "song002.mp3"}));
    EXPECT_EQ(box.storedFiles().value(QStringLiteral("song002.mp3")), bytes);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), (TransferProgress{2500, 2500}));
    // A 1000-byte window in packets of 265: 265, 265, 265, 205 with indexes 0..3.
    const auto data = box.receivedFrames(0x01);
    ASSERT_GE(data.size(), 4);
    for (int i = 0; i < 4; ++i) {
        // Two bytes stand before the file data in each packet, the second being the packet's index
        // within the window.
        EXPECT_EQ(int(static_cast<unsigned char>(data[i].data[1])), i);
        EXPECT_EQ(data[i].data.size() - 2, i < 3 ? 265 : 205);
    }
    const auto announce = box.receivedFrames(0x1B);
    // Renaming happens inside the running transfer: three names were answered, but the transfer
    // was announced once.
    ASSERT_EQ(announce.size(), 1);
    EXPECT_EQ(JieliRcspService::generateTempFileName(bytes).size(), 12);
    EXPECT_FALSE(service->isFileTransferring());
    EXPECT_TRUE(box.receivedFrames(0x1E).isEmpty());
}

TEST_F(RcspServiceTest, UploadFailures)
{
    struct Case {
        const char* name;
        std::function<void(SimVoiceBox&)> setUp;
        QString message;
        // Whether the service sends 0x1E. It does when it gives up by itself; when the box has
        // ended or refused the transfer, there is nothing left to cancel.
        bool cancelSent;
    };
    const QList<Case> cases{
        {"box stalls", [](SimVoiceBox& b) { b.stallAfterWindows = 1; },
         QStringLiteral("文件上传失败: 等待设备数据请求超时"), true},
        {"box cancels", [](SimVoiceBox& b) { b.cancelAfterWindows = 1; }, QStringLiteral("文件传输失败"), false},
        {"box stops with a failure", [](SimVoiceBox& b) { b.stopReason = 2; }, QStringLiteral("文件传输失败"), false},
        {"box reports success too early", [](SimVoiceBox& b) { b.stopSuccessAfterWindows = 1; },
         QStringLiteral("文件传输失败"), false},
        {"box refuses the announcement", [](SimVoiceBox& b) { b.statusFor.insert(0x1B, 1); },
         QStringLiteral("开始文件传输失败"), false},
        {"box refuses to prepare", [](SimVoiceBox& b) { b.statusFor.insert(0x21, 1); },
         QStringLiteral("准备传输环境失败"), false},
    };
    ready();
    const QString path = writeFile(QStringLiteral("f.bin"), pattern(3000));
    // One connection serves all cases, so each also shows that the failure before it released the
    // transfer. Faults stay set in the box and are reset first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        box.stallAfterWindows = -1;
        box.cancelAfterWindows = -1;
        box.stopReason = 0;
        box.stopSuccessAfterWindows = -1;
        box.statusFor.clear();
        c.setUp(box);
        // receivedFrames() accumulates over the whole test, so only growth from here on belongs to
        // this case.
        const int cancels = int(box.receivedFrames(0x1E).size());
        const auto result = runTask(service->uploadFile(path, {}, QStringLiteral("f.bin")), 5000);
        ASSERT_TRUE(result.isErr());
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_EQ(box.receivedFrames(0x1E).size() > cancels, c.cancelSent);
        EXPECT_FALSE(service->isFileTransferring());
    }
    // An unreadable file is an Err, not an exception.
    const auto missing = runTask(service->uploadFile(dir.filePath(QStringLiteral("missing")), {}, QStringLiteral("m")));
    ASSERT_TRUE(missing.isErr());
    EXPECT_TRUE(missing.error().message().startsWith(QStringLiteral("文件上传失败: 无法读取文件")));
    // After all of it an upload still works.
    box.statusFor.clear();
    box.stopReason = 0;
    box.stopSuccessAfterWindows = -1;
    EXPECT_TRUE(runTask(service->uploadFile(path, {}, QStringLiteral("ok.bin")), 5000).isOk());
}

TEST_F(RcspServiceTest, CancelAndOddRequestsFromTheBox)
{
    box.config().packetSize = 0; // no packet size: the default one
    box.stallAfterWindows = 1;
    options.timing.dataRequestTimeout = 2000ms;
    ready();
    runTask(service->cancelFileTransfer());
    EXPECT_TRUE(box.receivedFrames(0x1E).isEmpty()); // nothing under way: nothing sent

    Result<Void> outcome = okVoid();
    bool done = false;
    auto runner = [](JieliRcspService* s, QString path, Result<Void>* out, bool* flag) -> QCoro::Task<> {
        *out = co_await s->uploadFile(path, {}, QStringLiteral("c.bin"));
        *flag = true;
    }(service.get(), writeFile(QStringLiteral("c.bin"), pattern(3000)), &outcome, &done);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !box.receivedFrames(0x01).isEmpty(); }, 10000));
    EXPECT_EQ(box.receivedFrames(0x01)[0].data.size() - 2, 265);

    // A window far past the end of the file (offset above 2^31) writes nothing.
    const int packets = int(box.receivedFrames(0x01).size());
    // The last four bytes are the offset, 0x80000000 or 2147483648. In a signed 32-bit integer it
    // would turn negative and slip under an end-of-file check.
    box.sendCommand(0x1D, QByteArray::fromHex("00040080000000"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return logCount(QStringLiteral("请求的 offset 超出文件范围")) > 0; }, 10000));
    EXPECT_EQ(box.receivedFrames(0x01).size(), packets);

    // Cancelling also ends the pending uploadFile(), with the same message as a transfer ended by
    // the box.
    runTask(service->cancelFileTransfer());
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    EXPECT_EQ(outcome.error().message(), QStringLiteral("文件传输失败"));
    EXPECT_EQ(box.receivedFrames(0x1E).size(), 1);
}

// ---------------------------------------------------------------- a disconnect during a write

TEST_F(RcspServiceTest, DisconnectDuringADeleteOrAnUploadFreesTheChainForTheNextLink)
{
    // The link's own command budget (about 60 s): nothing in this test may wait it out.
    options.queueTiming = CommandQueueTiming{};
    struct Case {
        const char* name;
        int silentOpCode; // the command in flight when the link goes
        bool boxDrops;    // the box drops the link (else the app disconnects)
        QString message;
    };
    const QList<Case> cases{
        {"delete, app disconnects", 0x1F, false, QStringLiteral("删除文件超时")},
        {"upload announcement, box drops the link", 0x1B, true, QStringLiteral("文件传输失败")},
    };
    const QString path = writeFile(QStringLiteral("u.bin"), pattern(3000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ready();
        ASSERT_TRUE(runTask(service->listFiles()).isOk());
        const FileInfo victim = service->currentFiles().value(1);
        // Silenced only after the listing, so the setup runs normally and just the command under
        // test stays unanswered.
        box.silentOpCodes = {c.silentOpCode};
        const int before = int(box.receivedFrames(c.silentOpCode).size());
        const auto pending = startCall(c.silentOpCode == 0x1F
                                           ? service->deleteFile(victim)
                                           : service->uploadFile(path, {}, QStringLiteral("u.bin")));
        // The command must have reached the box before the link goes, or the call could fail
        // without ever being in flight.
        ASSERT_TRUE(QTest::qWaitFor([&] { return box.receivedFrames(c.silentOpCode).size() > before; }, 5000));

        // The disconnect isn't awaited: a QCoro task starts at once and runs on without its
        // handle, so the test can watch the pending call end first.
        if (c.boxDrops)
            box.disconnectNow();
        else
            service->disconnect();
        // Far below the command's budget: proof that the call did not wait it out.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pending->result.has_value(); }, 5000));
        ASSERT_TRUE(pending->result->isErr());
        EXPECT_EQ(pending->result->error().message(), c.message);
        ASSERT_TRUE(QTest::qWaitFor([&] { return service->connectionState() == UdiskConnectionState::disconnected; },
                                    5000));

        // Reconnected, a listing runs at once.
        box.silentOpCodes.clear();
        // If the ended call still held its place, the listing below would wait behind it.
        ready();
        const auto listing = runTask(service->listFiles(), 5000);
        ASSERT_TRUE(listing.isOk()) << listing.toString().toStdString();
        EXPECT_EQ(listing.value().files.size(), box.folders()[0].size());
        EXPECT_FALSE(service->isFileTransferring());
    }
    // And so does an upload.
    EXPECT_TRUE(runTask(service->uploadFile(path, {}, QStringLiteral("after.bin")), 5000).isOk());
}

// ---------------------------------------------------------------- errors of tasks nobody awaits

TEST_F(RcspServiceTest, AFailingDataWindowIsLoggedAndFailsTheUpload)
{
    ready();
    // The callback runs in a background task that serves a data window. Its exception has no
    // caller to reach, so it is logged and carried over to the pending uploadFile(), which would
    // otherwise wait for its timeout.
    const auto result = runTask(service->uploadFile(writeFile(QStringLiteral("p.bin"), pattern(3000)),
                                                    [](const TransferProgress&) {
                                                        throw std::runtime_error("进度回调出错");
                                                    },
                                                    QStringLiteral("p.bin")),
                                5000);
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().message(), QStringLiteral("文件上传失败: 进度回调出错"));
    EXPECT_EQ(logCount(QStringLiteral("后台任务出错 (LargeFileTransferOp): 进度回调出错")), 1)
        << logs.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(box.receivedFrames(0x1E).size(), 1) << "the box is told";
    EXPECT_FALSE(service->isFileTransferring());
}

} // namespace
