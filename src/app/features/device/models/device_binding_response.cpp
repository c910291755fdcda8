/*
 * Converts a device binding between its JSON form and a struct, and supplies the hash and debug
 * output for it. Two helpers below it normalise what a scanned box reports, its key and its UUID,
 * into the form bindings hold, so that the two can be compared as plain strings.
 */
#include "features/device/models/device_binding_response.h"

#include "features/device/services/jieli_rcsp/ble/ble_manager.h"
#include "shared/models/json_fields.h"

namespace vemora {

DeviceBindingResponse DeviceBindingResponse::fromJson(const QJsonObject& json)
{
    DeviceBindingResponse b;
    b.id = json::stringOr(json, "id");
    b.deviceMac = json::stringOr(json, "device_mac");
    b.deviceName = json::stringOr(json, "device_name");
    b.deviceUuid = json::stringOr(json, "device_uuid");
    b.vid = int(json::optInt(json, "vid").value_or(0));
    b.pid = int(json::optInt(json, "pid").value_or(0));
    b.remark = json::stringOr(json, "remark");
    b.createdAt = json::stringOr(json, "created_at");
    return b;
}

QJsonObject DeviceBindingResponse::toJson() const
{
    // The keys are the ones fromJson() reads, so a binding written here reads back equal. A new
    // field has to be added in both places.
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("device_mac"), deviceMac},
                       {QStringLiteral("device_name"), deviceName},
                       {QStringLiteral("device_uuid"), deviceUuid},
                       {QStringLiteral("vid"), vid},
                       {QStringLiteral("pid"), pid},
                       {QStringLiteral("remark"), remark},
                       {QStringLiteral("created_at"), createdAt}};
}

QString DeviceBindingResponse::toString() const
{
    return QStringLiteral("DeviceBindingResponse(id: %1, deviceMac: %2, deviceName: %3, deviceUuid: %4, vid: %5, "
                          "pid: %6, remark: %7, createdAt: %8)")
        .arg(id, deviceMac, deviceName, deviceUuid)
        .arg(vid)
        .arg(pid)
        .arg(remark, createdAt);
}

size_t qHash(const DeviceBindingResponse& b, size_t seed)
{
    // Hashes the same eight members that the defaulted operator== compares; equal bindings must
    // give equal hashes for QHash and QSet to work.
    return qHashMulti(seed, b.id, b.deviceMac, b.deviceName, b.deviceUuid, b.vid, b.pid, b.remark, b.createdAt);
}

QDebug operator<<(QDebug debug, const DeviceBindingResponse& binding)
{
    // Restores the caller's stream settings on return, so noquote() does not leak into what is
    // streamed next.
    QDebugStateSaver saver(debug);
    debug.noquote() << binding.toString();
    return debug;
}

QString deviceKeyOf(const rcsp::BleDevice& device)
{
    // An empty MAC counts as none, so a box without an address does not end up with an empty key.
    return device.mac && !device.mac->isEmpty() ? *device.mac : device.id;
}

QString compactUuid(const std::optional<QString>& uuid)
{
    if (!uuid)
        return {};
    QString text = *uuid;
    // "AB CD 01" becomes "ABCD01". Letter case is kept, so a comparison with a stored UUID is
    // case-sensitive.
    text.remove(QLatin1Char(' '));
    return text;
}

} // namespace vemora
