#pragma once

#include <QString>

#include <optional>

namespace vemora {

namespace rcsp {
struct BleDevice;
struct DeviceInfo;
} // namespace rcsp

// What the scan-and-bind page returns for the box the user chose.
struct ScanBindResult {
    QString deviceMac;       // the device key
    QString deviceName;      // the advertised name
    QString deviceUuid;      // the box's UUID without blanks; "" without one
    int vid = 0;
    int pid = 0;
    int uid = 0;
    QString firmwareVersion; // "" without one

    bool operator==(const ScanBindResult&) const = default;

    // From the chosen device and the target information the link read after
    // connecting it (none: zeros and empty texts).
    static ScanBindResult from(const rcsp::BleDevice& device, const std::optional<rcsp::DeviceInfo>& info);
};

} // namespace vemora
