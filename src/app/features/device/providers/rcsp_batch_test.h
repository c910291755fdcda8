#pragma once

#include "features/device/providers/rcsp_console_state.h"
#include "features/device/providers/rcsp_storage_ops.h"

#include <QObject>

#include <chrono>

namespace vemora {

// The RCSP console's batch test: uploads one picked file round after round,
// optionally disconnecting and reconnecting after each upload, cleans up by
// formatting or by deleting the file, and ends with a summary in the log.
class RcspBatchTest : public QObject {
    Q_OBJECT
public:
    // `storage` reads the storage list when none is selected yet.
    RcspBatchTest(RcspConsoleState* state, RcspStorageOps* storage, QObject* parent);

    QCoro::Task<> startBatchTest();
    void stopBatchTest();

    // Fixed pauses of the test.
    std::chrono::milliseconds roundPause{500};
    std::chrono::milliseconds waitTick{1000};

private:
    QCoro::Task<bool> runSingleBatchTest();
    void printBatchTestResult();

    RcspConsoleState* m_state;
    RcspStorageOps* m_storage;
};

} // namespace vemora
