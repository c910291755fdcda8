#pragma once

#include "features/device/providers/native_console_state.h"
#include "features/device/widgets/console_frame.h"

namespace vemora {

class AppRouter;
class Container;
class PullRefreshController;

// The native-SDK console: the cards of its state (scan, device, identity,
// storage with the file browser) over the live log. Every device operation is
// a call on the container's bridge (jieliNativeServiceProvider).
class JieliNativeConsolePage : public ConsoleFrame {
    Q_OBJECT
public:
    JieliNativeConsolePage(Container& container, AppRouter* router, QWidget* parent = nullptr);

    NativeConsoleState& state() { return *m_state; }
    ConsoleLog& consoleLog() { return m_state->log; }
    // The file list's pull gestures and end texts, kept across redraws.
    PullRefreshController* pull() const { return m_pull; }

protected:
    void buildCards(QVBoxLayout* column) override;

private:
    void showFormatErrorDialog();
    void showBluetoothDialog();
    void showPermissionDialog();
    QWidget* buildNoteSection();
    QWidget* buildScanSection();
    QWidget* buildDeviceDetailSection();
    QWidget* buildAuthInfoSection();
    QWidget* buildStorageSection();

    Container& m_container;
    NativeConsoleState* m_state = nullptr;
    PullRefreshController* m_pull = nullptr;
};

} // namespace vemora
