#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>

#include <functional>

class QWidget;

namespace vemora {

// Asks the user to allow Bluetooth and location in the system settings;
// completes when the dialog has closed. "去设置" asks the platform to open the
// application's settings page (a failure there is only logged).
QCoro::Task<> showBluetoothPermissionDialog(QWidget* anchor);

namespace rcsp {
class JieliRcspService;
}

enum class BluetoothCheck { ready, off, stopped };

// Whether the machine has no Bluetooth adapter at all; the check above then
// answers `off`, and the pages say that there is no adapter rather than
// asking to switch it on.
bool bluetoothAdapterMissing(const rcsp::JieliRcspService* link);

// Before a device page scans or connects: reads the adapter's state, then
// asks for the scan permission. Off: `off`. Unauthorized or refused: while
// `shown()` holds, runs `beforeDialog` and the permission dialog, then
// `stopped`. Also `stopped`, quietly, once `page` or `link` has gone.
QCoro::Task<BluetoothCheck> checkBluetooth(QPointer<QWidget> page, QPointer<rcsp::JieliRcspService> link,
                                           std::function<bool()> shown, std::function<void()> beforeDialog = {});

// The same check for a page that shows a "Bluetooth off" view in its place,
// flagged by `*off` (a member of `page`): off, while `shown()` holds, sets the
// flag and runs `showOff`; ready, while shown with the flag set, clears it and
// runs `render`. True only when ready.
QCoro::Task<bool> checkBluetoothOrShowOff(QPointer<QWidget> page, QPointer<rcsp::JieliRcspService> link,
                                         std::function<bool()> shown, bool* off, std::function<void()> showOff,
                                         std::function<void()> render, std::function<void()> beforeDialog = {});

} // namespace vemora
