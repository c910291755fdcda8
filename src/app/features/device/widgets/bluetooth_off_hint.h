#pragma once

#include <QWidget>

namespace vemora {

class AppRouter;

// Shown by the device pages while the Bluetooth adapter is off: what to turn
// on and allow, and a link to the device help.
class BluetoothOffHint : public QWidget {
    Q_OBJECT
public:
    explicit BluetoothOffHint(AppRouter& router, QWidget* parent = nullptr);
};

} // namespace vemora
