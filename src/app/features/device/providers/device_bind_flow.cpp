/*
 * Binds a box to the account by two routes. In the scan-and-bind route the shared link is
 * released, the box's identity is read over a short connection, and the binding is created from
 * that result after a pause. In the other, ensureDeviceBound works on a link that is already
 * connected and creates a binding only when the account's list has no match. Links are passed by
 * value as shared or guarded pointers, so they can be held or checked across each suspension.
 */
#include "features/device/providers/device_bind_flow.h"

#include "features/device/models/device_binding_response.h"
#include "features/device/providers/device_binding_provider.h"
#include "features/device/services/device_connection.h"
#include "shared/services/toast_service.h"
#include "utils/logger.h"

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <exception>

namespace vemora {

using rcsp::BleDevice;
using rcsp::JieliRcspService;
using rcsp::UdiskConnectionState;

bool isLinked(const JieliRcspService& link)
{
    return link.connectionState() == UdiskConnectionState::connected
        || link.connectionState() == UdiskConnectionState::ready;
}

QCoro::Task<> disconnectIfLinked(QPointer<JieliRcspService> link)
{
    if (link && isLinked(*link))
        co_await link->disconnect();
}

QCoro::Task<DeviceIdentityRead> readDeviceIdentity(std::shared_ptr<JieliRcspService> link, BleDevice device,
                                                   std::shared_ptr<ToastService> toasts,
                                                   std::chrono::milliseconds settle)
{
    DeviceIdentityRead read;
    try {
        co_await link->stopScan();
        toasts->show(QStringLiteral("正在连接..."));
        const auto connected = co_await link->connect(device, true);
        if (connected.isErr()) {
            read.error = connected.error().message();
        } else {
            // Read before the disconnect, so the result does not depend on what the link still
            // keeps afterwards.
            read.result = ScanBindResult::from(device, link->deviceInfo());
            co_await link->disconnect();
            co_await QCoro::sleepFor(settle);
        }
    } catch (const std::exception& e) {
        // The disconnect or the pause can throw after the result was set; clearing it keeps a
        // result and an error from being reported together.
        read.result.reset();
        read.error = QString::fromUtf8(e.what());
    }
    co_return read;
}

QStringList boundDeviceKeys(const DeviceBindingNotifier& bindings)
{
    QStringList keys;
    if (const auto list = bindings.bindings()) {
        for (const auto& binding : *list) {
            // Keeps the first occurrence: keys A, B, A give A, B.
            if (!keys.contains(binding.deviceMac))
                keys.append(binding.deviceMac);
        }
    }
    return keys;
}

QCoro::Task<> releaseSharedLink(std::shared_ptr<DeviceConnection> connection)
{
    QPointer<JieliRcspService> link = connection->shared();
    // A link that holds no box skips the settle pause as well, so the caller goes on without
    // delay.
    if (link && isLinked(*link)) {
        co_await link->disconnect();
        co_await QCoro::sleepFor(connection->timing().afterDisconnect);
    }
}

QCoro::Task<bool> createBindingFrom(ScanBindResult picked, std::shared_ptr<DeviceConnection> connection,
                                    std::shared_ptr<DeviceBindingNotifier> bindings,
                                    std::function<bool()> stillWanted)
{
    co_await QCoro::sleepFor(connection->timing().beforeBinding);
    // Asked after the pause, since the user may have left during it. An empty function counts as
    // still wanted. Once the request is sent, the question is not asked again.
    if (stillWanted && !stillWanted())
        co_return false;
    const auto created = co_await bindings->createBinding(picked.deviceMac, picked.deviceName, picked.deviceUuid,
                                                          picked.firmwareVersion, picked.pid, picked.uid, picked.vid);
    co_return created.has_value();
}

QCoro::Task<> ensureDeviceBound(BleDevice device, QPointer<JieliRcspService> link,
                                std::shared_ptr<DeviceBindingNotifier> bindings, std::shared_ptr<ToastService> toasts)
{
    if (!link || !bindings)
        co_return;
    try {
        const QString key = deviceKeyOf(device);
        // Copied before the wait below; everything after it works from this copy, so the link may
        // go away meanwhile.
        const std::optional<rcsp::DeviceInfo> info = link->deviceInfo();
        const QString uuid = compactUuid(info ? info->uuid : std::nullopt);
        const QList<DeviceBindingResponse> list = co_await bindings->waitForBindings();
        const bool bound = std::any_of(list.cbegin(), list.cend(), [&](const DeviceBindingResponse& b) {
            // The UUID counts only when the box reported one; otherwise an empty UUID would match
            // a stored binding that has none either. The device key is compared in both cases.
            return (!uuid.isEmpty() && b.deviceUuid == uuid) || b.deviceMac == key;
        });
        if (bound)
            co_return;
        // What the connected box reported goes first, then the values found by the scan, then 0. A
        // box without info but with a scanned vid of 10 is bound with vid 10 and uid 0.
        const int vid = info ? info->vid : device.vid.value_or(0);
        const int pid = info ? info->pid : device.pid.value_or(0);
        const int uid = info ? info->uid : 0;
        const QString version = info ? info->version.value_or(QString()) : QString();
        const auto created = co_await bindings->createBinding(key, device.name, uuid, version, pid, uid, vid);
        if (created)
            toasts->show(QStringLiteral("已自动绑定设备"));
    } catch (const std::exception& e) {
        log.w(QStringLiteral("自动绑定设备失败: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vemora
