#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace vemora::rcsp {

// Storage media the voice box supports.
struct DeviceCapabilities {
    bool supportsUsb = false;
    bool supportsSd = false;

    bool operator==(const DeviceCapabilities&) const = default;
    QString toString() const;
};

// Target information of the connected voice box (not the running machine's device info).
struct DeviceInfo {
    std::optional<QString> protocol;
    int sdkType = 0;
    std::uint32_t functionMask = 0;
    int vid = 0;
    int pid = 0;
    int uid = 0;
    std::optional<QString> address;
    std::optional<QString> bleAddress;
    bool isBleOnly = false;
    int maxMtu = 20;
    std::optional<QByteArray> authKey;
    DeviceCapabilities capabilities;
    int versionCode = 0;
    std::optional<QString> version;
    std::optional<QString> uuid;

    DeviceInfo copyWith(std::optional<QString> newUuid) const
    {
        DeviceInfo copy = *this;
        copy.uuid = std::move(newUuid);
        return copy;
    }

    bool operator==(const DeviceInfo&) const = default;
    QString toString() const;
};

} // namespace vemora::rcsp
