/*
 * Sends frames over the BLE link one at a time and gives the caller the matching reply or an
 * error. A send call queues an item with a completer, starts processQueue() and waits;
 * processQueue() runs the front item to its end and then starts itself for the next. Replies enter
 * through handleResponse(), which finds the waiting command by opcode and sequence number. The
 * state sits behind a shared_ptr, so suspended coroutines keep it when the queue object goes.
 * clear() raises a generation number, by which a running item learns that it was dropped.
 */
#pragma once

#include "features/device/services/jieli_rcsp/ble/ble_manager.h"
#include "features/device/services/jieli_rcsp/protocol/completer.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"

#include <QByteArray>
#include <QHash>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace vemora::rcsp {

// sendFailed means the write retries ran out, timeout that no reply came within the budget,
// disconnected that clear() dropped the item, and unknown that an exception escaped while the item
// was running.
enum class CommandErrorType { sendFailed, timeout, disconnected, unknown };

QString toString(CommandErrorType type);

// opCode and sn stay empty for items that clear() drops from the queue and for those that wait for
// no reply; a command that was executing carries its opcode, and its sn unless an exception ended
// it.
struct CommandError {
    CommandErrorType type = CommandErrorType::unknown;
    QString message;
    std::optional<int> opCode;
    std::optional<int> sn;

    bool operator==(const CommandError&) const = default;
    QString toString() const;
};

// The outcome of one queue item: the reply (none for an item that waits for
// nothing) or the error.
template<typename T>
struct CommandResult {
    std::optional<T> data;
    std::optional<CommandError> error;

    // Judged by the error alone, because an item without a reply succeeds with data empty.
    bool isSuccess() const { return !error.has_value(); }
};

struct CommandQueueTiming {
    // Limit of one wait, not of the whole command: with the defaults, a command that may be resent
    // waits up to 4 times 15 s, and one that may not waits once for 60 s.
    std::chrono::milliseconds responseTimeout{15000};
    int writeRetries = 3;    // further write attempts after a failed write
    int responseRetries = 3; // further sends of the same bytes after a wait ran out
    std::chrono::milliseconds writeRetryDelay{100};
};

namespace command_queue_detail {
QString bytesToHex(const QByteArray& bytes);
// Commands that change the box's state must not reach it twice: a lost reply
// does not mean the command was not carried out.
bool mayResend(int opCode);
// Frame bytes as they appear in the log; the device-check code is not shown.
QString frameForLog(const QByteArray& frame);
} // namespace command_queue_detail

// The link's serial command queue: one item on the radio at a time, replies
// matched by opcode and sequence number, write retries, resends after a wait ran
// out, and a clear that fails everything still queued or waiting for its reply.
template<typename T>
class BleCommandQueue {
public:
    using LogFn = std::function<void(const QString&)>;
    using OpCodeNamer = std::function<QString(int)>;
    using ResendPolicy = std::function<bool(int opCode)>;

    // The log function may be empty, and an empty mayResend lets every command be resent. The
    // namer is called for each command without a check, so it must be callable.
    BleCommandQueue(BleManager* ble, LogFn log, CommandQueueTiming timing = {},
                    OpCodeNamer namer = &RcspOpCode::getName, ResendPolicy mayResend = &command_queue_detail::mayResend)
        : m_s(std::make_shared<State>())
    {
        m_s->ble = ble;
        m_s->log = std::move(log);
        m_s->timing = timing;
        m_s->namer = std::move(namer);
        m_s->mayResend = std::move(mayResend);
    }

    BleCommandQueue(const BleCommandQueue&) = delete;
    BleCommandQueue& operator=(const BleCommandQueue&) = delete;

    // Ends the waits of callers whose coroutines outlive this object; they go on with their own
    // reference to the state.
    ~BleCommandQueue() { clear(); }

    // The frame must already carry its sequence number, since the queue reads it from the bytes
    // and sends them unchanged.
    QCoro::Task<CommandResult<T>> sendWithResult(QByteArray frame, int opCode)
    {
        auto s = m_s;
        // The length is taken before the push and leaves out the executing item, so the first
        // command on an idle queue logs 0.
        s->logLine(QStringLiteral("排队命令: %1 (队列长度: %2)").arg(s->namer(opCode)).arg(length()));
        Completer<CommandResult<T>> done;
        // Copies of a completer share one outcome: the copy in the item is completed by
        // processQueue() or clear(), and this coroutine waits on its own.
        s->queue.push_back(Item{CommandItem{std::move(frame), opCode, done}});
        // The returned task is dropped on purpose: it starts at once and runs on without an owner.
        // If an item is already executing the call returns immediately, and that run picks this
        // item up later.
        processQueue(s);
        co_return *(co_await done.wait());
    }

    // Folds every failure into an empty result; use sendWithResult() when the reason matters.
    QCoro::Task<std::optional<T>> send(QByteArray frame, int opCode)
    {
        const CommandResult<T> result = co_await sendWithResult(std::move(frame), opCode);
        co_return result.data;
    }

    QCoro::Task<CommandResult<std::monostate>> sendNoResponse(QByteArray frame)
    {
        auto s = m_s;
        Completer<CommandResult<std::monostate>> done;
        s->queue.push_back(Item{NoResponseItem{std::move(frame), done}});
        processQueue(s);
        co_return *(co_await done.wait());
    }

    // Drops a reply nobody waits for, such as one that arrives after its command gave up or a
    // second copy of one already delivered.
    void handleResponse(int opCode, int sn, T response)
    {
        const QString key = waiterKey(opCode, sn);
        auto it = m_s->waiters.find(key);
        if (it == m_s->waiters.end() || it->isCompleted())
            return;
        Waiter waiter = *it;
        // Taken out before it is completed, so a repeated reply finds no waiter.
        m_s->waiters.erase(it);
        waiter.complete(std::move(response));
    }

    // Fails the queued items first and then the executing one, and leaves the queue ready for new
    // commands.
    void clear()
    {
        auto s = m_s;
        // Raised before anything is completed, so a coroutine that goes on because of this clear
        // already sees that its item is stale.
        ++s->generation;
        if (!s->queue.empty()) {
            s->logLine(QStringLiteral("清空命令队列 (%1 个待处理命令)").arg(s->queue.size()));
            std::deque<Item> items;
            // Swapped out so that the loop walks a private list, and a command queued in the
            // meantime is neither failed nor disturbs the iteration.
            items.swap(s->queue);
            const CommandError error{CommandErrorType::disconnected, QStringLiteral("连接已断开"), {}, {}};
            for (auto& item : items) {
                if (auto* command = std::get_if<CommandItem>(&item.v))
                    command->done.complete(CommandResult<T>{std::nullopt, error});
                else
                    std::get<NoResponseItem>(item.v).done.complete(CommandResult<std::monostate>{std::nullopt, error});
            }
        }
        // The executing command fails now too, instead of waiting out its budget
        // on a link that is gone.
        const auto waiters = std::exchange(s->waiters, {});
        for (Waiter waiter : waiters)
            waiter.complete(std::nullopt);
        // The interrupted processQueue() run leaves this flag alone once the generation has
        // changed, so it has to be released here or no later command would start.
        s->busy = false;
    }

    int length() const { return int(m_s->queue.size()); }

    // Opcode 3 with sequence number 7 gives "3-7"; the separator keeps pairs such as 1, 23 and 12,
    // 3 apart.
    static QString waiterKey(int opCode, int sn) { return QStringLiteral("%1-%2").arg(opCode).arg(sn); }
    // The sequence number is byte 7, read as unsigned, so 0xFF gives 255 and not -1. A frame
    // shorter than 8 bytes counts as number 0.
    static int extractSnFromFrame(const QByteArray& frame)
    {
        return frame.size() < 8 ? 0 : static_cast<unsigned char>(frame[7]);
    }

private:
    struct CommandItem {
        QByteArray frame;
        int opCode = 0;
        Completer<CommandResult<T>> done;
    };
    struct NoResponseItem {
        QByteArray frame;
        Completer<CommandResult<std::monostate>> done;
    };
    struct Item {
        std::variant<CommandItem, NoResponseItem> v;
    };
    // Completed with the reply, or with none when a clear ended the wait.
    using Waiter = Completer<std::optional<T>>;

    // Shared by the queue object and its running coroutines. busy is true while an item executes,
    // and that item is no longer in queue.
    struct State {
        QPointer<BleManager> ble;
        LogFn log;
        CommandQueueTiming timing;
        OpCodeNamer namer;
        ResendPolicy mayResend;
        std::deque<Item> queue;
        QHash<QString, Waiter> waiters;
        bool busy = false;
        int generation = 0;

        void logLine(const QString& line) const
        {
            if (log)
                log(line);
        }

        // Forgets the waiter under `key` only when it is still this one: after a
        // clear, a newer item may wait under the same key.
        void removeWaiter(const QString& key, const Waiter& waiter)
        {
            auto it = waiters.find(key);
            if (it != waiters.end() && *it == waiter)
                waiters.erase(it);
        }

        // Writes the frame; the error text when the write failed.
        QCoro::Task<std::optional<QString>> write(QByteArray frame)
        {
            QPointer<BleManager> central = ble;
            if (!central)
                co_return QStringLiteral("未连接设备或写特征不可用");
            try {
                co_await central->write(std::move(frame));
            } catch (const std::exception& e) {
                co_return QString::fromUtf8(e.what());
            } catch (...) {
                co_return QStringLiteral("unknown error");
            }
            co_return std::nullopt;
        }
    };

    // Takes the state by value, so that the coroutine frame itself keeps it alive across each
    // suspension.
    static QCoro::Task<> processQueue(std::shared_ptr<State> s)
    {
        if (s->busy || s->queue.empty())
            co_return;
        s->busy = true;
        // Remembered per run: comparing it later tells whether a clear() came in between.
        const int generation = s->generation;
        Item item = std::move(s->queue.front());
        s->queue.pop_front();

        if (auto* noResponse = std::get_if<NoResponseItem>(&item.v)) {
            // The item has left the queue, so clear() can no longer complete it; from here on this
            // run owes the caller an outcome, also when an exception is thrown.
            auto done = noResponse->done;
            CommandResult<std::monostate> result;
            try {
                result = co_await executeNoResponse(s, noResponse->frame, generation);
            } catch (const std::exception& e) {
                result = {std::nullopt, CommandError{CommandErrorType::unknown, QString::fromUtf8(e.what()), {}, {}}};
            } catch (...) {
                result = {std::nullopt, CommandError{CommandErrorType::unknown, QStringLiteral("unknown error"), {}, {}}};
            }
            done.complete(std::move(result));
        } else {
            auto& command = std::get<CommandItem>(item.v);
            auto done = command.done;
            s->logLine(QStringLiteral("发送命令: %1, 帧数据: %2")
                           .arg(s->namer(command.opCode), command_queue_detail::frameForLog(command.frame)));
            CommandResult<T> result;
            try {
                result = co_await executeCommand(s, command.frame, command.opCode, generation);
            } catch (const std::exception& e) {
                result = {std::nullopt,
                          CommandError{CommandErrorType::unknown, QString::fromUtf8(e.what()), command.opCode, {}}};
            } catch (...) {
                result = {std::nullopt,
                          CommandError{CommandErrorType::unknown, QStringLiteral("unknown error"), command.opCode, {}}};
            }
            done.complete(std::move(result));
        }

        // busy is still set while the completers above are completed, so a command sent in
        // response joins the queue behind those already waiting. After a clear() the flag may
        // belong to a newer run, and this one must neither release it nor start another item.
        if (s->generation == generation) {
            s->busy = false;
            processQueue(s);
        }
    }

    static QCoro::Task<CommandResult<std::monostate>> executeNoResponse(std::shared_ptr<State> s, QByteArray frame,
                                                                        int generation)
    {
        const int maxRetries = s->timing.writeRetries;
        int retry = 0;
        // Checked before each write, so a clear() during the retry pause stops the next attempt. A
        // write that succeeds counts as success even if a clear() came while it was under way.
        while (s->generation == generation) {
            const auto failure = co_await s->write(frame);
            if (!failure)
                co_return CommandResult<std::monostate>{};
            // With writeRetries at 3 there are up to four writes and three pauses; the fourth
            // failure is reported.
            if (retry < maxRetries) {
                ++retry;
                s->logLine(QStringLiteral("发送失败，重试 %1/%2: %3").arg(retry).arg(maxRetries).arg(*failure));
                co_await QCoro::sleepFor(s->timing.writeRetryDelay);
                continue;
            }
            s->logLine(QStringLiteral("发送失败，已达最大重试次数: %1").arg(*failure));
            co_return CommandResult<std::monostate>{
                std::nullopt,
                CommandError{CommandErrorType::sendFailed, QStringLiteral("发送失败: ") + *failure, {}, {}}};
        }
        co_return CommandResult<std::monostate>{
            std::nullopt, CommandError{CommandErrorType::disconnected, QStringLiteral("连接已断开"), {}, {}}};
    }

    // Two nested loops: the outer one sends the frame again when a reply is overdue, the inner one
    // repeats a write that failed. The inner count starts afresh on each pass, and running out of
    // it ends the command without further passes.
    static QCoro::Task<CommandResult<T>> executeCommand(std::shared_ptr<State> s, QByteArray frame, int opCode,
                                                        int generation)
    {
        const QString name = s->namer(opCode);
        const int sn = extractSnFromFrame(frame);
        const QString key = waiterKey(opCode, sn);
        const auto& timing = s->timing;
        const bool resend = !s->mayResend || s->mayResend(opCode);
        // A command that must not be resent waits the whole budget in one wait.
        const int passes = resend ? timing.responseRetries + 1 : 1;
        // Both cases get the same total: with the defaults, four waits of 15 s or one of 60 s.
        // Time spent on writes and their pauses comes on top.
        const auto waitLimit = resend ? timing.responseTimeout : timing.responseTimeout * (timing.responseRetries + 1);
        const auto disconnected = [&] {
            return CommandResult<T>{std::nullopt,
                                    CommandError{CommandErrorType::disconnected, QStringLiteral("连接已断开"), opCode, sn}};
        };

        for (int pass = 0; pass < passes; ++pass) {
            if (s->generation != generation)
                co_return disconnected();
            if (pass > 0) {
                s->logLine(QStringLiteral("命令 %1 (SN=%2) 响应超时，重试 %3/%4")
                               .arg(name)
                               .arg(sn)
                               .arg(pass)
                               .arg(timing.responseRetries));
            }
            // Registered before the first byte goes out, so an early reply is not lost.
            Waiter waiter;
            // Each pass uses a new waiter under the same key, since the bytes and their number do
            // not change. A late reply to an earlier send therefore satisfies the current pass.
            s->waiters.insert(key, waiter);

            for (int attempt = 1;; ++attempt) {
                // A clear() may have come during the previous write or pause; without this check
                // the frame would go out on a link that has since been replaced.
                if (s->generation != generation) {
                    s->removeWaiter(key, waiter);
                    co_return disconnected();
                }
                const auto failure = co_await s->write(frame);
                if (!failure)
                    break;
                if (attempt <= timing.writeRetries) {
                    s->logLine(QStringLiteral("发送失败，重试 %1/%2: %3").arg(attempt).arg(timing.writeRetries).arg(*failure));
                    co_await QCoro::sleepFor(timing.writeRetryDelay);
                    continue;
                }
                s->logLine(QStringLiteral("发送失败，已达最大重试次数: %1").arg(*failure));
                s->removeWaiter(key, waiter);
                co_return CommandResult<T>{
                    std::nullopt, CommandError{CommandErrorType::sendFailed, QStringLiteral("发送失败"), opCode, sn}};
            }

            // The outer optional is empty when the time ran out, the inner one when clear() ended
            // the wait.
            const std::optional<std::optional<T>> reply = co_await waiter.wait(waitLimit);
            if (reply && *reply)
                co_return CommandResult<T>{*reply, std::nullopt};
            if (reply)
                co_return disconnected(); // cleared while waiting
            // Without this a reply after the last pass would find a waiter nobody listens to.
            // Between here and the next insert nothing suspends, so no reply can fall into the
            // gap.
            s->removeWaiter(key, waiter);
        }
        if (s->generation != generation)
            co_return disconnected();
        // Gives 3 with the default timing, and 0 for a command that must not be resent.
        const int retried = passes - 1;
        s->logLine(QStringLiteral("命令 %1 (SN=%2) 超时，已达最大重试次数 %3").arg(name).arg(sn).arg(retried));
        co_return CommandResult<T>{
            std::nullopt,
            CommandError{CommandErrorType::timeout, QStringLiteral("命令超时 (已重试 %1 次)").arg(retried), opCode, sn}};
    }

    std::shared_ptr<State> m_s;
};

} // namespace vemora::rcsp
