#pragma once

#include <QCoro/QCoroTask>

#include <coroutine>
#include <deque>
#include <memory>

namespace vemora {

// Work that must not interleave takes turns: one holder at a time, and the
// turn passes to the waiters in the order they asked for it. The turn ends
// when its guard is released or destroyed; the next waiter resumes on a later
// turn of the event loop, never inside the release. Waiters left when the
// queue goes resume with an empty guard (check it with bool()).
class TurnQueue {
    struct Core;

public:
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept;
        Turn& operator=(Turn&& other) noexcept;
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() { release(); }

        void release();
        explicit operator bool() const { return m_core != nullptr; }

    private:
        friend class TurnQueue;
        explicit Turn(std::shared_ptr<Core> core) : m_core(std::move(core)) {}
        std::shared_ptr<Core> m_core;
    };

    TurnQueue();
    ~TurnQueue();
    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;

    // Waits for the turn (at once when nobody holds it).
    QCoro::Task<Turn> take();
    bool isTaken() const;
    int waiting() const;

private:
    struct Waiter;
    class WaitFor;
    std::shared_ptr<Core> m_core;
};

} // namespace vemora
