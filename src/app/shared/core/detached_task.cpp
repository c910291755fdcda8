/*
 * Awaits a task for a caller that does not, turning whatever it throws into text for onError or
 * the log.
 */
#include "shared/core/detached_task.h"

#include "utils/logger.h"

#include <exception>

namespace vemora {

namespace {

// Parameters are taken by value: they live in the coroutine frame after detach() has returned.
QCoro::Task<> awaitLogging(QCoro::Task<> task, QString what, std::function<void(const QString&)> onError)
{
    QString failure;
    try {
        co_await std::move(task);
        co_return;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("未知错误");
    }
    if (onError)
        onError(failure);
    else
        log.w(QStringLiteral("[task] %1 failed: %2").arg(what.isEmpty() ? QStringLiteral("background task") : what,
                                                          failure));
}

} // namespace

void detach(QCoro::Task<> task, QString what, std::function<void(const QString&)> onError)
{
    // Dropping the returned task does not stop the coroutine.
    awaitLogging(std::move(task), std::move(what), std::move(onError));
}

} // namespace vemora
