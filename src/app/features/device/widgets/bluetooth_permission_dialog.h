#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace vemora {

// Asks the user to allow Bluetooth and location in the system settings;
// completes when the dialog has closed. "去设置" asks the platform to open the
// application's settings page (a failure there is only logged).
QCoro::Task<> showBluetoothPermissionDialog(QWidget* anchor);

} // namespace vemora
