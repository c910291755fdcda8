#pragma once

#include "features/device/providers/rcsp_console_state.h"
#include "features/device/widgets/console_frame.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QScrollArea;
class QVBoxLayout;

namespace vemora {

class AppRouter;
class Container;
class ConsoleLogPanel;
class RcspBatchTest;
class RcspLinkOps;
class RcspStorageCard;
class RcspStorageOps;

// The RCSP diagnostic console: drives a device link of its own step by step
// (scan, connect, information, secondary check, storage, batch test) and writes
// every step to its live log. The link lives as long as the page; on close the
// page stops its scan and disposes it, and frees it only once that is done.
class JieliRcspConsolePage : public ConsoleFrame {
    Q_OBJECT
public:
    // Without `link` the page makes one over the host's Bluetooth radio.
    JieliRcspConsolePage(Container& container, AppRouter* router,
                      std::shared_ptr<rcsp::JieliRcspService> link = nullptr, QWidget* parent = nullptr);
    ~JieliRcspConsolePage() override;

    RcspConsoleState& state() { return *m_state; }
    ConsoleLog& consoleLog() { return m_state->log; }
    RcspBatchTest& batchTest() { return *m_batch; }
    RcspStorageOps& storageOps() { return *m_ops; }
    RcspLinkOps& linkOps() { return *m_link; }

protected:
    void buildCards(QVBoxLayout* column) override;

private:
    QWidget* buildScanSection();
    QWidget* buildDeviceDetailSection();
    QWidget* buildAuthInfoSection();

    Container& m_container;
    RcspConsoleState* m_state = nullptr;
    RcspStorageOps* m_ops = nullptr;
    RcspLinkOps* m_link = nullptr;
    RcspStorageCard* m_storage = nullptr;
    RcspBatchTest* m_batch = nullptr;
};

} // namespace vemora
