/*
 * Runs the quick test as one coroutine that awaits the console's own steps in a fixed order.
 * `owner` is checked after each wait, before `log` or the next step is touched, because the
 * console may be destroyed while the coroutine is suspended.
 */
#include "features/device/providers/console_quick_test.h"

#include "features/device/models/console_log.h"

#include <QCoro/QCoroTimer>

namespace vemora {

QCoro::Task<> runConsoleQuickTest(QPointer<QObject> owner, ConsoleLog* log, ConsoleQuickTest test,
                                  std::chrono::milliseconds scanTime, std::chrono::milliseconds settleTime)
{
    log->add(QStringLiteral("========== 开始快速测试 =========="));
    co_await test.startScan();
    if (!owner)
        co_return;
    co_await QCoro::sleepFor(scanTime);
    if (!owner)
        co_return;
    co_await test.stopScan();
    if (!owner)
        co_return;
    // An empty optional skips both the settle wait and the last step, but the end line is still
    // logged.
    if (std::optional<QCoro::Task<>> connecting = test.connectFirst()) {
        co_await std::move(*connecting);
        if (!owner)
            co_return;
        co_await QCoro::sleepFor(settleTime);
        if (!owner)
            co_return;
        co_await test.afterSettle();
        if (!owner)
            co_return;
    } else {
        log->add(QStringLiteral("未发现设备，测试终止"));
    }
    log->add(QStringLiteral("========== 快速测试完成 =========="));
}

} // namespace vemora
