#pragma once

#include "features/device/services/jieli_rcsp/models/device_info.h"
#include "features/device/services/jieli_rcsp/models/storage_device.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_frame.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_key_material.h"

#include <QList>

#include <optional>
#include <utility>

namespace vemora::rcsp {

// Readers of the box's replies and commands. None of them throws.
namespace RcspParser {
std::optional<DeviceInfo> parseGetTargetInfo(const RcspFrame& frame);
QList<StorageDevice> parseStorageDevices(const RcspFrame& frame);
std::optional<qint64> parseFreeSpace(const RcspFrame& frame);
std::optional<qint64> parseTotalSpace(const RcspFrame& frame);
std::optional<qint64> parseFileSize(const RcspFrame& frame);
std::optional<QString> parseDeviceUUID(const RcspFrame& frame);
AuthenticateResult parseAuthenticateResponse(const RcspFrame& frame);
// (first payload byte or 0, the frame's status)
std::optional<std::pair<int, int>> parseFormatResponse(const RcspFrame& frame);
// The reason of a stop from the box (0 = success), or -1 for another frame.
int parseStopTransferReason(const RcspFrame& frame);

// The device-check code for the box's 16 UUID bytes. Throws
// std::invalid_argument("UUID must be 16 bytes") for any other length.
QByteArray generateAuthCode(const QByteArray& uuid);
QByteArray generateAuthCode(const QByteArray& uuid, const DeviceCheckKey& key);
} // namespace RcspParser

} // namespace vemora::rcsp
