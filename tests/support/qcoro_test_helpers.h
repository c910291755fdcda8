#pragma once

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QtCore/qtestsupport_core.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vemora::test {

namespace detail {
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>* result, std::exception_ptr* error, bool* done)
{
    try {
        result->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr* error, bool* done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

inline void spin(const bool& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!done)
        throw std::runtime_error("task did not complete in time");
}

template<typename T>
struct StartedState {
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
};

template<>
struct StartedState<void> {
    std::exception_ptr error;
    bool done = false;
};

// Takes everything by value: the frame, not the caller, keeps the state.
template<typename T>
QCoro::Task<> watch(QCoro::Task<T> task, std::shared_ptr<StartedState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            state->result.emplace(co_await std::move(task));
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}
} // namespace detail

// A task left running while the test goes on: `done()` turns true when it
// ends, `value()` gives its result (rethrowing what it threw).
template<typename T>
class StartedTask {
public:
    explicit StartedTask(QCoro::Task<T> task)
        : m_state(std::make_shared<detail::StartedState<T>>())
    {
        auto runner = detail::watch<T>(std::move(task), m_state);
        Q_UNUSED(runner);
    }

    bool done() const { return m_state->done; }

    decltype(auto) value() const
    {
        if (!m_state->done)
            throw std::logic_error("the task has not ended");
        if (m_state->error)
            std::rethrow_exception(m_state->error);
        if constexpr (!std::is_void_v<T>)
            return static_cast<const T&>(*m_state->result);
    }

private:
    std::shared_ptr<detail::StartedState<T>> m_state;
};

// Starts `task` without waiting for it; wait on `done()` with QTest::qWaitFor.
// Use it instead of an immediately called capturing coroutine lambda, whose
// captures die with the temporary closure at the first suspension.
template<typename T>
StartedTask<T> startTask(QCoro::Task<T> task)
{
    return StartedTask<T>(std::move(task));
}

// Runs the event loop until every event posted to this thread before the call
// has been handled (posted events are handled in order), `rounds` times over
// so that reactions that post further events (a coroutine resumed by a queued
// signal, say) are handled too. A test that asserts that a queued reaction did
// not happen waits on this instead of a fixed time.
inline bool waitForPostedEvents(int rounds = 1, int timeoutMs = 10000)
{
    for (int i = 0; i < rounds; ++i) {
        auto reached = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
        if (!QTest::qWaitFor([&] { return *reached; }, timeoutMs))
            return false;
    }
    return true;
}

// Runs the event loop until `task` completes (at most `timeoutMs`) and returns its value.
template<typename T>
T runTask(QCoro::Task<T> task, int timeoutMs = 10000)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::capture<T>(std::move(task), &result, &error, &done);
    detail::spin(done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
    return std::move(*result);
}

inline void runTask(QCoro::Task<> task, int timeoutMs = 10000)
{
    std::exception_ptr error;
    bool done = false;
    auto runner = detail::captureVoid(std::move(task), &error, &done);
    detail::spin(done, timeoutMs);
    if (error)
        std::rethrow_exception(error);
}

} // namespace vemora::test
