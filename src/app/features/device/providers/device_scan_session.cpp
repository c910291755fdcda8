#include "features/device/providers/device_scan_session.h"

#include "utils/logger.h"

#include <algorithm>
#include <exception>

namespace vemora {

using rcsp::BleDevice;
using rcsp::JieliRcspService;

namespace {

// Runs one scan on `link` and lists each box it finds once (by id) in
// `devices`, calling `onNewDevice` after each box added. `keepGoing` is asked
// before each result is looked at and ends the scan when it says no; `devices`
// is not touched after that. A scan that fails is logged and ends the list.
// Callers pass named std::function objects, not lambdas converted on the spot:
// GCC 12 mishandles the lifetime of such temporaries in a co_await expression.
QCoro::Task<> collectScannedDevices(JieliRcspService& link, QList<BleDevice>& devices,
                                    std::function<bool()> keepGoing, std::function<void()> onNewDevice)
{
    try {
        auto scan = link.startScan();
        auto it = co_await scan.begin();
        while (it != scan.end()) {
            if (!keepGoing())
                break;
            const BleDevice device = *it;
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

} // namespace

DeviceScanSession::DeviceScanSession(std::chrono::milliseconds fallback, QObject* parent) : QObject(parent)
{
    m_fallback.setSingleShot(true);
    m_fallback.setInterval(fallback);
    connect(&m_fallback, &QTimer::timeout, this, &DeviceScanSession::onFallback);
}

QCoro::Task<> DeviceScanSession::start(QPointer<JieliRcspService> link) { return run(link, nullptr); }

QCoro::Task<> DeviceScanSession::start(std::shared_ptr<JieliRcspService> link)
{
    QPointer<JieliRcspService> pointer(link.get());
    return run(pointer, std::move(link));
}

QCoro::Task<> DeviceScanSession::run(QPointer<JieliRcspService> link, std::shared_ptr<JieliRcspService> hold)
{
    if (!link)
        co_return;
    // `hold` keeps a link owned through a shared pointer alive to the end of the scan.
    Q_UNUSED(hold);
    QPointer<DeviceScanSession> self(this);
    const int generation = ++m_generation;
    m_link = link;
    m_scanning = true;
    m_failed = false;
    m_devices.clear();
    emit changed();
    co_await link->stopScan();
    if (!self || !link || generation != m_generation)
        co_return;
    m_fallback.stop();
    m_fallback.start();
    std::function<bool()> keepGoing = [&] { return self && active() && generation == m_generation; };
    std::function<void()> onNewDevice = [this] {
        m_fallback.stop();
        emit changed();
    };
    co_await collectScannedDevices(*link, m_devices, keepGoing, onNewDevice);
    if (!self || generation != m_generation)
        co_return;
    m_fallback.stop();
    if (active()) {
        m_scanning = false;
        emit changed();
    }
}

void DeviceScanSession::onFallback()
{
    if (!active() || !m_scanning || !m_devices.isEmpty())
        return;
    m_scanning = false;
    m_failed = true;
    emit changed();
    if (m_link) {
        auto stop = m_link->stopScan();
        Q_UNUSED(stop);
    }
}

void DeviceScanSession::abandon()
{
    ++m_generation;
    m_scanning = false;
    m_fallback.stop();
}

void DeviceScanSession::close()
{
    const bool wasScanning = m_scanning;
    abandon();
    if (wasScanning && m_link) {
        auto stop = m_link->stopScan();
        Q_UNUSED(stop);
    }
}

void DeviceScanSession::clear()
{
    m_scanning = false;
    m_failed = false;
    m_devices.clear();
}

} // namespace vemora
