#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>

namespace vemora::rcsp {

enum class StorageType { sdCard, usb, flash, lineIn };

QString toString(StorageType type);
// The label used in a storage device's text form ("SD Card", "USB", "Flash", "LineIn").
QString storageTypeLabel(StorageType type);

// One storage of the voice box. Two storages are the same when index and handle agree.
struct StorageDevice {
    int index = 0;
    StorageType type = StorageType::usb;
    QString name;
    std::uint32_t handle = 0;
    bool online = false;

    bool operator==(const StorageDevice& other) const { return index == other.index && handle == other.handle; }
    QString toString() const;
};

inline size_t qHash(const StorageDevice& device, size_t seed = 0)
{
    return ::qHash(device.index, seed) ^ ::qHash(device.handle, seed);
}

} // namespace vemora::rcsp

template<>
struct std::hash<vemora::rcsp::StorageDevice> {
    size_t operator()(const vemora::rcsp::StorageDevice& d) const noexcept
    {
        return std::hash<int>()(d.index) ^ std::hash<std::uint32_t>()(d.handle);
    }
};
