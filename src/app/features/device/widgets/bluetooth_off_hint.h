#pragma once

#include <QString>
#include <QWidget>

namespace vemora {

class AppRouter;

// Shown by the device pages while Bluetooth cannot be used. With an adapter
// that is off: what to turn on and allow, and a link to the device help.
// Without any adapter: says so, and what to do about it.
class BluetoothOffHint : public QWidget {
    Q_OBJECT
public:
    inline static const QString kNoAdapterTitle = QStringLiteral("未检测到蓝牙适配器");
    inline static const QString kNoAdapterAdvice = QStringLiteral("请确认电脑带有蓝牙，或插入 USB 蓝牙适配器后重试");

    explicit BluetoothOffHint(AppRouter& router, QWidget* parent = nullptr);

    void setAdapterMissing(bool missing);

private:
    QWidget* m_off = nullptr;
    QWidget* m_missing = nullptr;
};

// The toast of a device action that needs Bluetooth while it cannot be used.
QString bluetoothOffToast(bool adapterMissing);

} // namespace vemora
