#include "utils/turn_queue.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace vemora {

struct TurnQueue::Waiter {
    std::coroutine_handle<> handle; // set while suspended
    bool granted = false;           // the turn is this waiter's
    bool resumed = false;
};

struct TurnQueue::Core {
    bool taken = false;
    bool closed = false; // the queue is gone
    std::deque<std::shared_ptr<Waiter>> waiters;

    // Resumes a waiter on a later turn of the event loop.
    static void wake(const std::shared_ptr<Waiter>& waiter)
    {
        auto resume = [waiter] {
            if (waiter->handle && !waiter->resumed) {
                waiter->resumed = true;
                std::exchange(waiter->handle, {}).resume();
            }
        };
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, resume, Qt::QueuedConnection);
        else
            resume();
    }

    void pass()
    {
        if (closed || waiters.empty()) {
            taken = false;
            return;
        }
        auto next = waiters.front();
        waiters.pop_front();
        next->granted = true; // still taken: it is the next waiter's now
        wake(next);
    }
};

// Should the waiting frame be destroyed before it is woken, the waiter leaves
// the line, or passes on a turn it was given.
class TurnQueue::WaitFor {
public:
    WaitFor(std::shared_ptr<Core> core, std::shared_ptr<Waiter> waiter)
        : m_core(std::move(core)), m_waiter(std::move(waiter))
    {
    }
    WaitFor(const WaitFor&) = delete;
    WaitFor& operator=(const WaitFor&) = delete;
    ~WaitFor()
    {
        if (m_waiter->resumed)
            return;
        m_waiter->handle = {};
        if (m_waiter->granted) {
            m_core->pass();
            return;
        }
        auto& line = m_core->waiters;
        line.erase(std::remove(line.begin(), line.end(), m_waiter), line.end());
    }

private:
    std::shared_ptr<Core> m_core;
    std::shared_ptr<Waiter> m_waiter;
};

namespace {

// Suspends the waiter until it is woken.
struct Suspend {
    std::coroutine_handle<>* slot;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { *slot = handle; }
    void await_resume() const noexcept {}
};

} // namespace

TurnQueue::Turn::Turn(Turn&& other) noexcept : m_core(std::exchange(other.m_core, nullptr)) {}

TurnQueue::Turn& TurnQueue::Turn::operator=(Turn&& other) noexcept
{
    if (this != &other) {
        release();
        m_core = std::exchange(other.m_core, nullptr);
    }
    return *this;
}

void TurnQueue::Turn::release()
{
    if (auto core = std::exchange(m_core, nullptr))
        core->pass();
}

TurnQueue::TurnQueue() : m_core(std::make_shared<Core>()) {}

TurnQueue::~TurnQueue()
{
    m_core->closed = true;
    for (const auto& waiter : std::exchange(m_core->waiters, {}))
        Core::wake(waiter); // not granted: it resumes with an empty turn
}

QCoro::Task<TurnQueue::Turn> TurnQueue::take()
{
    auto core = m_core; // the frame keeps it, should the queue go meanwhile
    if (!core->taken) {
        core->taken = true;
        co_return Turn(core);
    }
    auto waiter = std::make_shared<Waiter>();
    core->waiters.push_back(waiter);
    {
        const WaitFor guard(core, waiter);
        Suspend suspend{&waiter->handle}; // a local, not a temporary (see tryApiCall)
        co_await suspend;
    }
    if (!waiter->granted)
        co_return Turn();
    co_return Turn(core);
}

bool TurnQueue::isTaken() const { return m_core->taken; }

int TurnQueue::waiting() const { return int(m_core->waiters.size()); }

} // namespace vemora
