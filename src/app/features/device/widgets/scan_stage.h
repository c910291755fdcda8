#pragma once

#include <QStackedWidget>

#include <functional>

class QLabel;
class QLayout;
class QVBoxLayout;

namespace vemora {

class AppRouter;
class BluetoothOffHint;
class DeviceScanSession;
class Spinner;

// The body of the pages that scan for boxes: the Bluetooth hint, the
// scan-failed view and the list of what the scan found (a status line, the
// rows and a spinner until the first box). `makeHeader`, when given, makes the
// widget shown over both the failed view and the list; `footer` goes under
// the list.
class ScanStage : public QStackedWidget {
    Q_OBJECT
public:
    ScanStage(AppRouter& router, const QString& accessibleName, std::function<void()> onRetry,
              const std::function<QWidget*()>& makeHeader = {}, QLayout* footer = nullptr, QWidget* parent = nullptr);

    // Shows the hint while the adapter is off (`adapterMissing`: there is
    // none), the failed view after a scan that found nothing, else the list
    // (true), whose status and rows the page then fills.
    bool showFor(bool bluetoothOff, bool adapterMissing, const DeviceScanSession& scan);
    QLabel* status() const { return m_status; }
    QVBoxLayout* rows() const { return m_rows; }

private:
    BluetoothOffHint* m_hint = nullptr;
    QWidget* m_failed = nullptr;
    QWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QVBoxLayout* m_rows = nullptr;
    Spinner* m_spinner = nullptr;
};

} // namespace vemora
