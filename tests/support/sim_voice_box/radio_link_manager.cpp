/*
 * Runs a BleManager link over a BleRadio: connect() opens the link, looks for the write
 * characteristic, enables notifications and takes the MTU, after which write() sends data in
 * chunks and incoming values leave as dataReceived. The device held in m_device gates both
 * directions, so values and link losses of other devices are ignored. Failures while connecting or
 * writing reach the caller as BleError.
 */
#include "sim_voice_box/radio_link_manager.h"

namespace vemora::test {

using namespace vemora::rcsp;

RadioLinkManager::RadioLinkManager(BleRadio* radio, QObject* parent) : BleManager(parent), m_radio(radio)
{
    QObject::connect(radio, &BleRadio::characteristicValueReceived, this,
                     [this](const QString& id, const QString& uuid, const QByteArray& value) {
                         if (m_device && id == m_device->id && uuid.toLower().contains(QStringLiteral("ae02")))
                             emit dataReceived(QByteArray(value));
                     });
    QObject::connect(radio, &BleRadio::connectionStateChanged, this,
                     [this](const QString& id, BleRadioConnectionState state) {
                         // Handles a link lost from the other side. After disconnect() the device
                         // is already cleared, so nothing is emitted here.
                         if (m_device && id == m_device->id && state == BleRadioConnectionState::disconnected) {
                             m_device.reset();
                             m_mtu = 20;
                             m_state = BleConnectionState::disconnected;
                             emit connectionStateChanged(m_state);
                         }
                     });
}

QCoro::AsyncGenerator<BleDevice> RadioLinkManager::startScan(QStringList)
{
    co_return;
}

QCoro::Task<> RadioLinkManager::stopScan() { co_return; }

QCoro::Task<> RadioLinkManager::connect(BleDevice device)
{
    m_state = BleConnectionState::connecting;
    try {
        co_await m_radio->connectToDevice(device.id, std::chrono::seconds(15));
        const auto services = co_await m_radio->discoverServices(device.id);
        bool found = false;
        for (const auto& service : services) {
            if (!service.uuid.toLower().contains(QStringLiteral("ae00")))
                continue;
            for (const auto& c : service.characteristics) {
                if (c.uuid.toLower().contains(QStringLiteral("ae01"))) {
                    // The characteristic's own write flag decides whether chunks ask for a
                    // response.
                    m_writeWithResponse = c.write;
                    found = true;
                }
            }
        }
        if (!found)
            throw BleError("未找到写特征 (ae01)");
        co_await m_radio->setNotifyValue(device.id, rcsp_gatt::serviceUuid, rcsp_gatt::notifyUuid, true);
        // Set before requestMtu(), which answers 20 when there is no device.
        m_device = device;
        m_mtu = co_await requestMtu();
        m_state = BleConnectionState::connected;
        emit connectionStateChanged(m_state);
    } catch (const std::exception& e) {
        // The missing-characteristic error thrown above also passes through here, so the state
        // never stays at connecting after a failure.
        m_state = BleConnectionState::disconnected;
        throw BleError(e.what());
    }
}

QCoro::Task<> RadioLinkManager::disconnect()
{
    if (m_device) {
        const QString id = m_device->id;
        // Cleared before the radio is asked, so the radio's disconnected signal is not taken for a
        // lost link.
        m_device.reset();
        co_await m_radio->disconnectDevice(id);
    }
    m_mtu = 20;
    m_state = BleConnectionState::disconnected;
}

QCoro::Task<> RadioLinkManager::write(QByteArray data)
{
    if (!m_device || !m_radio)
        throw BleError("未连接设备或写特征不可用");
    // Three bytes of the MTU go to the ATT write header: 23 gives chunks of 20, and 517 or more
    // gives 512. m_mtu is never below 20, so the loop always advances.
    const int chunk = qBound(0, m_mtu - 3, 512);
    // Copied because a link loss during the awaits below resets m_device.
    const QString id = m_device->id;
    for (qsizetype at = 0; at < data.size(); at += chunk) {
        const QByteArray part = data.mid(at, chunk);
        // Recorded before the attempt, so writtenChunks() also holds a chunk whose write failed.
        // Earlier chunks stay sent, later ones are not tried.
        m_written.append(part);
        try {
            co_await m_radio->writeCharacteristic(id, rcsp_gatt::serviceUuid, rcsp_gatt::writeUuid, part,
                                                  m_writeWithResponse);
        } catch (const std::exception& e) {
            throw BleError(e.what());
        }
    }
}

QCoro::Task<int> RadioLinkManager::requestMtu()
{
    if (!m_device)
        co_return 20;
    const int platform = m_radio->currentMtu(m_device->id);
    // Small values, including the 0 of a device without a link, become 20; 23 stays 23.
    co_return platform < 21 ? 20 : platform;
}

QCoro::Task<BleAdapterState> RadioLinkManager::getAdapterState()
{
    co_return m_radio->adapterState() == BleRadioAdapterState::on ? BleAdapterState::on : BleAdapterState::off;
}

QCoro::Task<BlePermissionStatus> RadioLinkManager::ensureScanPermissions() { co_return BlePermissionStatus::granted; }

QCoro::Task<> RadioLinkManager::dispose() { co_await disconnect(); }

} // namespace vemora::test
