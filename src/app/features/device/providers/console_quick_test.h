#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>

#include <chrono>
#include <functional>
#include <optional>

namespace vemora {

class ConsoleLog;

// The steps of a console's quick test, as that console runs them.
struct ConsoleQuickTest {
    std::function<QCoro::Task<>()> startScan;
    std::function<QCoro::Task<>()> stopScan;
    // Connects to the first device the scan found; nothing when it found none.
    std::function<std::optional<QCoro::Task<>>()> connectFirst;
    // What the test does once the connection has settled.
    std::function<QCoro::Task<>()> afterSettle;
};

// The quick test both diagnostic consoles offer: scans for `scanTime`, stops,
// connects to the first device found and, `settleTime` later, runs the last
// step; framed by its start and end lines in `log`, and ended early with
// "未发现设备，测试终止" when the scan found nothing. It stops quietly once
// `owner` has gone.
QCoro::Task<> runConsoleQuickTest(QPointer<QObject> owner, ConsoleLog* log, ConsoleQuickTest test,
                                  std::chrono::milliseconds scanTime, std::chrono::milliseconds settleTime);

} // namespace vemora
