#pragma once

#include "features/device/models/scan_bind_result.h"
#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class DeviceBindingNotifier;
class DeviceConnection;
class ToastService;

// Connected or ready: the link holds a box.
bool isLinked(const rcsp::JieliRcspService& link);

// Disconnects `link` when it holds a box; a link that is gone counts as free.
QCoro::Task<> disconnectIfLinked(QPointer<rcsp::JieliRcspService> link);

// How reading a box's identity for a binding ended: the result, or the
// failure's message.
struct DeviceIdentityRead {
    std::optional<ScanBindResult> result;
    QString error;
};

// Reads the identity a binding needs: stops the link's scan, says "正在连接...",
// connects `device` once with the device check, takes its identity, disconnects
// and lets the link settle for `settle`. Never raises; a link the flow leaves
// linked after a failure is the caller's to disconnect (disconnectIfLinked).
QCoro::Task<DeviceIdentityRead> readDeviceIdentity(std::shared_ptr<rcsp::JieliRcspService> link,
                                                   rcsp::BleDevice device, std::shared_ptr<ToastService> toasts,
                                                   std::chrono::milliseconds settle);

// The keys of the bound devices, each once, in list order (none while the
// list is not loaded).
QStringList boundDeviceKeys(const DeviceBindingNotifier& bindings);

// Before the scan-and-bind page takes the radio: the shared link lets go of
// its box and settles.
QCoro::Task<> releaseSharedLink(std::shared_ptr<DeviceConnection> connection);

// After the scan-and-bind page returned `picked`: waits the binding pause and,
// while `stillWanted` says so, creates the binding. True once it is created.
// Callers pass a named std::function (GCC 12 and temporaries in co_await).
QCoro::Task<bool> createBindingFrom(ScanBindResult picked, std::shared_ptr<DeviceConnection> connection,
                                    std::shared_ptr<DeviceBindingNotifier> bindings,
                                    std::function<bool()> stillWanted);

// Binds the box `link` is connected to unless the account has it already (by
// UUID or by device key); says "已自动绑定设备" when it bound it. A failure is
// logged and does not stop the caller.
QCoro::Task<> ensureDeviceBound(rcsp::BleDevice device, QPointer<rcsp::JieliRcspService> link,
                                std::shared_ptr<DeviceBindingNotifier> bindings,
                                std::shared_ptr<ToastService> toasts);

} // namespace vemora
