#pragma once

#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <exception>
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
} // namespace detail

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
