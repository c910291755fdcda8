#pragma once

#include "features/device/providers/rcsp_console_state.h"

#include <QObject>

#include <chrono>

namespace vemora {

// The RCSP console's batch test: uploads one picked file round after round,
// optionally disconnecting and reconnecting after each upload, cleans up by
// formatting or by deleting the file, and ends with a summary in the log.
class RcspBatchTest : public QObject {
    Q_OBJECT
public:
    RcspBatchTest(RcspConsoleState* state, QObject* parent);

    // Asks for the storage list the way the storage card does (set by the page).
    std::function<QCoro::Task<>()> getStorageDevices;

    QCoro::Task<> startBatchTest();
    void stopBatchTest();

    // Fixed pauses of the test.
    std::chrono::milliseconds roundPause{500};
    std::chrono::milliseconds waitTick{1000};

private:
    QCoro::Task<bool> runSingleBatchTest();
    void printBatchTestResult();

    RcspConsoleState* m_state;
};

} // namespace vemora
