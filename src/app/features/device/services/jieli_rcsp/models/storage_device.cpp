/*
 * Gives storage types a qualified name and a shorter label, and builds a storage's text from the
 * label, as in StorageDevice(Music, type=USB, handle=1, online=true).
 */
#include "features/device/services/jieli_rcsp/models/storage_device.h"

namespace vemora::rcsp {

QString toString(StorageType type)
{
    switch (type) {
    case StorageType::sdCard: return QStringLiteral("StorageType.sdCard");
    case StorageType::usb: return QStringLiteral("StorageType.usb");
    case StorageType::flash: return QStringLiteral("StorageType.flash");
    case StorageType::lineIn: return QStringLiteral("StorageType.lineIn");
    }
    // Reached only for a number outside the enumerators, which yields a null string.
    return {};
}

QString storageTypeLabel(StorageType type)
{
    switch (type) {
    case StorageType::sdCard: return QStringLiteral("SD Card");
    case StorageType::usb: return QStringLiteral("USB");
    case StorageType::flash: return QStringLiteral("Flash");
    case StorageType::lineIn: return QStringLiteral("LineIn");
    }
    return {};
}

QString StorageDevice::toString() const
{
    // The index is not printed, so two storages that compare unequal can still have the same text.
    return QStringLiteral("StorageDevice(%1, type=%2, handle=%3, online=%4)")
        .arg(name, storageTypeLabel(type), QString::number(handle),
             online ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace vemora::rcsp
