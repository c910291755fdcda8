/*
 * Drains one asynchronous scan into the caller's list, with a callback that can end it between two
 * results and a catch that turns any standard exception into a log entry.
 */
#include "features/device/pages/device_scan_list.h"

#include "utils/logger.h"

#include <algorithm>
#include <exception>

namespace vemora {

using rcsp::BleDevice;

QCoro::Task<> collectScannedDevices(rcsp::JieliRcspService& link, QList<BleDevice>& devices,
                                    std::function<bool()> keepGoing, std::function<void()> onNewDevice)
{
    try {
        auto scan = link.startScan();
        auto it = co_await scan.begin();
        while (it != scan.end()) {
            if (!keepGoing())
                break;
            const BleDevice device = *it;
            // Boxes are matched by id alone: one reported again with a new name or signal strength
            // keeps its first entry and triggers no callback.
            const bool listed = std::any_of(devices.cbegin(), devices.cend(),
                                            [&](const BleDevice& d) { return d.id == device.id; });
            if (!listed) {
                devices.append(device);
                onNewDevice();
            }
            co_await ++it;
        }
    } catch (const std::exception& e) {
        log.w(QStringLiteral("扫描错误: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vemora
