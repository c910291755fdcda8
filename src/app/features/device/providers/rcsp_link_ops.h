#pragma once

#include "features/device/providers/rcsp_console_state.h"
#include "features/device/providers/rcsp_storage_ops.h"

#include <QObject>

#include <chrono>

namespace vemora {

// The RCSP console's link operations: the scan, the connection with its
// information lines and the reads after it, the disconnection, the secondary
// check and the quick test. Each writes its steps to the state's log.
class RcspLinkOps : public QObject {
    Q_OBJECT
public:
    // `storage` reads the storages after a connection and in the quick test.
    RcspLinkOps(RcspConsoleState* state, RcspStorageOps* storage, QObject* parent = nullptr);

    QCoro::Task<> startScan();
    QCoro::Task<> stopScan();
    QCoro::Task<> connectDevice(rcsp::BleDevice device);
    QCoro::Task<> disconnectDevice();
    QCoro::Task<> performSecondaryAuth();
    // Scans for a while, connects the first box found and reads its storages.
    QCoro::Task<> runQuickTest();
    void setSecondaryAuthEnabled(bool enabled);

    // The quick test's scan and its pause after the connection.
    std::chrono::milliseconds quickScanTime{5000};
    std::chrono::milliseconds quickSettleTime{2000};

private:
    QCoro::Task<> showMtuAndDleInfo();

    RcspConsoleState* m_state;
    RcspStorageOps* m_storage;
};

} // namespace vemora
