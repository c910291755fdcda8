/*
 * Decides whether a device page may use Bluetooth now, in coroutines that suspend while the
 * adapter, the permission request or the dialog answers. checkBluetooth reduces those answers to
 * one of three results, and checkBluetoothOrShowOff builds on it to keep the page's "off" flag and
 * view in step. Page and link can be destroyed during a wait, which is why they are tested again
 * before the next step uses them.
 */
#include "features/device/widgets/bluetooth_permission_dialog.h"

#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include "shared/services/platform_channel.h"
#include "shared/widgets/confirm_dialog.h"
#include "utils/logger.h"

#include <QPointer>
#include <QWidget>

namespace vemora {

QCoro::Task<> showBluetoothPermissionDialog(QWidget* anchor)
{
    const auto answer = co_await ConfirmDialog::show(anchor,
                                                     QStringLiteral("需要蓝牙和定位权限才能使用该功能，请前往系统设置手动开启"),
                                                     QStringLiteral("去设置"), QStringLiteral("提示"),
                                                     QStringLiteral("取消"));
    // An empty answer differs from a filled optional, so it ends here just like a refusal.
    if (answer != std::optional<bool>(true))
        co_return;
    const MethodChannel channel(QStringLiteral("permission_handler"));
    try {
        co_await channel.invokeMethod(QStringLiteral("openAppSettings"));
    } catch (const std::exception& e) {
        log.w(QStringLiteral("打开系统设置失败: ") + QString::fromUtf8(e.what()));
    }
}

bool bluetoothAdapterMissing(const rcsp::JieliRcspService* link) { return link && !link->ble()->hasAdapter(); }

QCoro::Task<BluetoothCheck> checkBluetooth(QPointer<QWidget> page, QPointer<rcsp::JieliRcspService> link,
                                           std::function<bool()> shown, std::function<void()> beforeDialog)
{
    using rcsp::BleAdapterState;
    // The link is first tested after this wait, so the caller must pass a live one.
    const BleAdapterState adapter = co_await link->ble()->getAdapterState();
    if (!page || !link)
        co_return BluetoothCheck::stopped;
    if (adapter == BleAdapterState::off)
        co_return BluetoothCheck::off;
    // An unauthorized adapter skips the permission request and goes straight to the dialog.
    bool allowed = adapter != BleAdapterState::unauthorized;
    if (allowed) {
        const auto permission = co_await link->ensureScanPermissions();
        if (!page || !link)
            co_return BluetoothCheck::stopped;
        allowed = permission == rcsp::BlePermissionStatus::granted;
    }
    if (allowed)
        co_return BluetoothCheck::ready;
    // Asked only now, so a page that was hidden during the waits opens no dialog.
    if (shown()) {
        if (beforeDialog)
            beforeDialog();
        co_await showBluetoothPermissionDialog(page);
    }
    // Even after a visit to the settings the answer is `stopped`; the user has to start the action
    // again.
    co_return BluetoothCheck::stopped;
}

QCoro::Task<bool> checkBluetoothOrShowOff(QPointer<QWidget> page, QPointer<rcsp::JieliRcspService> link,
                                         std::function<bool()> shown, bool* off, std::function<void()> showOff,
                                         std::function<void()> render, std::function<void()> beforeDialog)
{
    // `shown` is copied because it is needed again below, while `beforeDialog` can be moved.
    const BluetoothCheck check = co_await checkBluetooth(page, link, shown, std::move(beforeDialog));
    // Off and ready are only answered while the page is there.
    if (check == BluetoothCheck::off) {
        if (shown()) {
            *off = true;
            showOff();
        }
        co_return false;
    }
    if (check != BluetoothCheck::ready)
        co_return false;
    // Without the flag the page already shows its content, so a passed check does not render it
    // again.
    if (shown() && *off) {
        *off = false;
        render();
    }
    co_return true;
}

} // namespace vemora
