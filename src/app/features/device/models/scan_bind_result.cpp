/*
 * Flattens a scanned device and the optional information read from it into one plain value. The
 * key and the UUID go through the same helpers that bindings use, so they can be compared with
 * stored ones.
 */
#include "features/device/models/scan_bind_result.h"

#include "features/device/models/device_binding_response.h"
#include "features/device/services/jieli_rcsp/ble/ble_manager.h"
#include "features/device/services/jieli_rcsp/models/device_info.h"

namespace vemora {

ScanBindResult ScanBindResult::from(const rcsp::BleDevice& device, const std::optional<rcsp::DeviceInfo>& info)
{
    ScanBindResult result;
    result.deviceMac = deviceKeyOf(device);
    result.deviceName = device.name;
    // Without information the numbers keep their default of 0 and the texts stay empty.
    if (info) {
        result.deviceUuid = compactUuid(info->uuid);
        result.vid = info->vid;
        result.pid = info->pid;
        result.uid = info->uid;
        result.firmwareVersion = info->version.value_or(QString());
    }
    return result;
}

} // namespace vemora
