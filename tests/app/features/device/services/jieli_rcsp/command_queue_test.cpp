/*
 * Tests the command queue against a scripted link that records each write and can be told to fail.
 * A command is started without being awaited, its outcome lands in a shared slot, and the test
 * plays the device by calling handleResponse with an opcode and a sequence number. Both must match
 * the executing command, and sequence numbers count up from 0 per builder, so the order in which
 * frames are built matters. Short waits let timeouts and retries really happen.
 */
#include "features/device/services/jieli_rcsp/ble/ble_command_queue.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_commands.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_frame.h"
#include "qcoro_test_helpers.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace vemora::rcsp;
using namespace std::chrono_literals;

namespace {

// A link that records writes and fails the ones it is told to.
class ScriptedLink : public BleManager {
public:
    QList<QByteArray> writes;
    // Number of coming writes that throw; each failure lowers it by one.
    int failWrites = 0;

    // The bare co_return makes this a coroutine whose stream is empty. Like most overrides here it
    // only satisfies the interface; the tests watch write.
    QCoro::AsyncGenerator<BleDevice> startScan(QStringList) override { co_return; }
    QCoro::Task<> stopScan() override { co_return; }
    QCoro::Task<> connect(BleDevice) override { co_return; }
    QCoro::Task<> disconnect() override { co_return; }
    QCoro::Task<> write(QByteArray data) override
    {
        // Recorded before the failure is thrown, so the size of the list counts attempts and not
        // successes.
        writes.append(data);
        if (failWrites > 0) {
            --failWrites;
            throw BleError("radio busy");
        }
        co_return;
    }
    QCoro::Task<int> requestMtu() override { co_return 20; }
    QCoro::Task<BleAdapterState> getAdapterState() override { co_return BleAdapterState::on; }
    QCoro::Task<BlePermissionStatus> ensureScanPermissions() override { co_return BlePermissionStatus::granted; }
    int mtuSize() const override { return 20; }
    std::optional<BleDevice> connectedDevice() const override { return std::nullopt; }
    BleConnectionState connectionState() const override { return BleConnectionState::connected; }
    QCoro::Task<> dispose() override { co_return; }
};

// Empty until the task is done. Shared between test and coroutine, so a result that comes late
// still has somewhere to go after the test has let go of it.
template<typename T>
using Slot = std::shared_ptr<std::optional<T>>;

// Takes task and slot by value, which keeps both alive in the coroutine frame while it waits.
template<typename T>
QCoro::Task<> collectInto(QCoro::Task<T> task, Slot<T> slot)
{
    *slot = co_await std::move(task);
}

// Starts the command and returns at once. The task object of collectInto is dropped, but a QCoro
// coroutine runs on without it, so several commands can be pending together.
template<typename T>
Slot<T> start(QCoro::Task<T> task)
{
    auto slot = std::make_shared<std::optional<T>>();
    collectInto(std::move(task), slot);
    return slot;
}

// Builds the device's answer from the command it belongs to: byte 4 of a frame is the opcode and
// byte 7 the sequence number, the two values a reply is matched by.
RcspFrame replyTo(const QByteArray& frame, const QByteArray& data = {})
{
    return RcspFrame{static_cast<unsigned char>(frame[4]), true, false, static_cast<unsigned char>(frame[7]), 0, data};
}

class CommandQueueTest : public ::testing::Test {
protected:
    // A reply is awaited for 40 ms, and 3 retries on top of the first try make the four writes
    // counted below.
    CommandQueueTiming timing{40ms, 3, 3, 5ms};
    ScriptedLink link;
    QStringList lines;
    // This initialiser calls makeQueue, which uses timing, link and lines, so these have to be
    // declared above it.
    std::unique_ptr<BleCommandQueue<RcspFrame>> queue = makeQueue();
    RcspFrameCodec codec;
    RcspCommandBuilder builder{codec};

    std::unique_ptr<BleCommandQueue<RcspFrame>> makeQueue()
    {
        return std::make_unique<BleCommandQueue<RcspFrame>>(&link, [this](const QString& l) { lines << l; }, timing);
    }
};

} // namespace

TEST_F(CommandQueueTest, OneCommandOnTheRadioAtATime)
{
    const QByteArray first = builder.buildGetTargetInfo();
    const QByteArray second = builder.buildGetSysInfo();
    auto a = start(queue->sendWithResult(first, 0x03));
    auto b = start(queue->sendWithResult(second, 0x07));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.writes.size() == 1; }, 10000));
    // Only waiting commands count: the first one is executing and no longer part of the length.
    EXPECT_EQ(queue->length(), 1);
    ASSERT_TRUE(vemora::test::waitForPostedEvents(2));
    EXPECT_EQ(link.writes.size(), 1) << "the second command waits for the first one's reply";

    // The right opcode with another sequence number completes nothing.
    RcspFrame wrongSn = replyTo(first);
    // The number is changed in the frame and in the call alike, so neither can match by accident.
    wrongSn.sn = 9;
    queue->handleResponse(0x03, 9, wrongSn);
    ASSERT_TRUE(vemora::test::waitForPostedEvents(2));
    EXPECT_FALSE(a->has_value());

    queue->handleResponse(0x03, 0, replyTo(first, "A"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->has_value() && link.writes.size() == 2; }, 10000));
    EXPECT_EQ((*a)->data->data, QByteArray("A"));
    EXPECT_EQ(link.writes[1], second);
    // The second frame was built second and therefore carries sequence number 1.
    queue->handleResponse(0x07, 1, replyTo(second, "B"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->has_value(); }, 10000));
    EXPECT_TRUE((*b)->isSuccess());
    EXPECT_TRUE(lines.contains(QStringLiteral("排队命令: GetSysInfo (队列长度: 0)"))) << "the first one had left the queue";
}

TEST_F(CommandQueueTest, LateReplyCompletesTheResentCommand)
{
    const QByteArray frame = builder.buildGetTargetInfo();
    auto result = start(queue->send(frame, 0x03));
    // No reply comes within the first wait, so the queue writes the command again by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.writes.size() == 2; }, 10000)) << "resent after the wait ran out";
    EXPECT_EQ(link.writes[0], link.writes[1]) << "same bytes, same sequence number";
    queue->handleResponse(0x03, 0, replyTo(frame, "late"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 10000));
    // send returns an optional of its own. The slot's value says that the task is done, this inner
    // one that a reply came.
    ASSERT_TRUE(result->value().has_value());
    EXPECT_EQ(result->value()->data, QByteArray("late"));
    EXPECT_TRUE(lines.contains(QStringLiteral("命令 GetTargetInfo (SN=0) 响应超时，重试 1/3")));
}

TEST_F(CommandQueueTest, GivesUpAfterFourWaitsOrFourWrites)
{
    auto silent = start(queue->sendWithResult(builder.buildGetTargetInfo(), 0x03));
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent->has_value(); }, 10000));
    // One first write and three retries, each followed by a full wait.
    EXPECT_EQ(link.writes.size(), 4);
    EXPECT_EQ((*silent)->error->type, CommandErrorType::timeout);
    EXPECT_EQ((*silent)->error->message, QStringLiteral("命令超时 (已重试 3 次)"));

    link.writes.clear();
    // More failures than the attempts of the next two commands together, so none of their writes
    // succeeds.
    link.failWrites = 100;
    auto failing = start(queue->sendWithResult(builder.buildGetSysInfo(), 0x07));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failing->has_value(); }, 10000));
    EXPECT_EQ(link.writes.size(), 4);
    EXPECT_EQ((*failing)->error->type, CommandErrorType::sendFailed);
    EXPECT_EQ((*failing)->error->message, QStringLiteral("发送失败"));
    // The first command took number 0, so the error names 1.
    EXPECT_EQ((*failing)->error->sn, 1);

    link.writes.clear();
    auto noResponse = start(queue->sendNoResponse(QByteArray("xyz")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return noResponse->has_value(); }, 10000));
    EXPECT_EQ(link.writes.size(), 4);
    // For data sent without a reply the message carries the link's own error text, which the error
    // for a command with a reply leaves out.
    EXPECT_EQ((*noResponse)->error->message, QStringLiteral("发送失败: radio busy"));

    // A write that fails once and then succeeds is retried transparently.
    link.writes.clear();
    link.failWrites = 1;
    auto recovered = start(queue->sendNoResponse(QByteArray("ok")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return recovered->has_value(); }, 10000));
    EXPECT_TRUE((*recovered)->isSuccess());
    // One failed and one successful write; the caller sees only the success.
    EXPECT_EQ(link.writes.size(), 2);
}

TEST_F(CommandQueueTest, StateChangingCommandsAreNotResent)
{
    // A lost reply does not tell whether the device acted. Sending a format, a delete or the start
    // of a transfer again could carry it out twice.
    for (const QByteArray& frame : {builder.buildFormatDevice(1), builder.buildDeleteFileByCluster(5, 1, true),
                                    builder.buildStartLargeFileTransfer(0, QStringLiteral("a.tmp"), 3)}) {
        // The same queue serves all three frames, so the count starts over for each.
        link.writes.clear();
        const int opCode = static_cast<unsigned char>(frame[4]);
        auto result = start(queue->sendWithResult(frame, opCode));
        ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 10000));
        // One write and then a timeout, where other commands would be written four times.
        EXPECT_EQ(link.writes.size(), 1) << RcspOpCode::getName(opCode).toStdString();
        EXPECT_EQ((*result)->error->type, CommandErrorType::timeout);
    }
}

TEST_F(CommandQueueTest, ClearFailsQueuedAndExecutingItemsAtOnce)
{
    timing.responseTimeout = 60s; // the executing command must not wait out its budget
    // A new queue is built so that the longer wait applies; the one made with the fixture has the
    // short timing.
    queue = makeQueue();
    const QByteArray executing = builder.buildGetTargetInfo();
    auto old = start(queue->sendWithResult(executing, 0x03));
    auto q1 = start(queue->sendWithResult(builder.buildGetSysInfo(), 0x07));
    auto q2 = start(queue->sendNoResponse(QByteArray("data")));
    auto q3 = start(queue->sendWithResult(builder.buildGetFreeSpace(), 0xFF));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.writes.size() == 1; }, 10000));
    // The three commands behind the executing one, with or without an expected reply.
    EXPECT_EQ(queue->length(), 3);

    queue->clear();
    EXPECT_EQ(queue->length(), 0);
    // Far below one wait of the command: proof that no wait ran out.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return old->has_value() && q1->has_value() && q2->has_value() && q3->has_value(); }, 5000));
    // The whole error is compared: for the executing command it must also name its opcode and
    // sequence number.
    EXPECT_EQ((*old)->error, (CommandError{CommandErrorType::disconnected, QStringLiteral("连接已断开"), 0x03, 0}));
    EXPECT_EQ((*q1)->error->type, CommandErrorType::disconnected);
    EXPECT_EQ((*q2)->error->message, QStringLiteral("连接已断开"));
    EXPECT_EQ((*q3)->error->type, CommandErrorType::disconnected);

    // After a reconnect the codec starts over, so the new command has the old one's
    // key; it is written at once, and the old item sends nothing more.
    codec.reset();
    const QByteArray fresh = builder.buildGetTargetInfo();
    ASSERT_EQ(fresh, executing);
    auto next = start(queue->sendWithResult(fresh, 0x03));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.writes.size() == 2; }, 10000)) << "written at once";
    // Opcode and number fit the old command as well, so this also shows that the reply goes to the
    // new one.
    queue->handleResponse(0x03, 0, replyTo(fresh, "new"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return next->has_value(); }, 10000));
    ASSERT_TRUE((*next)->isSuccess());
    EXPECT_EQ((*next)->data->data, QByteArray("new"));
    EXPECT_EQ(link.writes.size(), 2);
}

TEST_F(CommandQueueTest, DeviceCheckCodeIsNotLogged)
{
    const QByteArray code = QByteArray::fromHex("DEADBEEFDEADBEEFDEADBEEFDEADBEEF");
    auto result = start(queue->sendWithResult(builder.buildAuthenticate(code), 0xFF));
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.writes.size() == 1; }, 10000));
    // Joined to one text, so the code is looked for in every line logged so far.
    const QString all = lines.join(QLatin1Char('\n'));
    // The log prints bytes as lower-case hex with spaces between them, so the search has to use
    // that form. The upper-case spelling above would not be found even if the code were logged.
    EXPECT_FALSE(all.contains(QStringLiteral("de ad be ef"))) << all.toStdString();
    // The logged frame stops after a5, just before the code would begin, so the command can still
    // be recognised in the log.
    EXPECT_TRUE(all.contains(QStringLiteral("发送命令: CustomCommand, 帧数据: fe dc ba c0 ff 00 12 00 a5")));
    // Ends the unanswered command now, so that no coroutine is still waiting on the queue when the
    // fixture is destroyed.
    queue->clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 10000));
}
