#pragma once

#include "features/device/services/jieli_rcsp/ble/ble_manager.h"
#include "platform/ble_radio.h"

#include <QPointer>

namespace vemora::test {

// A plain link over a BleRadio for tests of the layers above the central:
// connects, finds the link's characteristics, forwards notifications and writes
// in MTU-sized chunks. It scans nothing and retries nothing.
class RadioLinkManager : public rcsp::BleManager {
    Q_OBJECT
public:
    explicit RadioLinkManager(BleRadio* radio, QObject* parent = nullptr);

    QCoro::AsyncGenerator<rcsp::BleDevice> startScan(QStringList nameKeywords) override;
    QCoro::Task<> stopScan() override;
    QCoro::Task<> connect(rcsp::BleDevice device) override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> write(QByteArray data) override;
    QCoro::Task<int> requestMtu() override;
    QCoro::Task<rcsp::BleAdapterState> getAdapterState() override;
    QCoro::Task<rcsp::BlePermissionStatus> ensureScanPermissions() override;
    int mtuSize() const override { return qBound(0, m_mtu, 515); }
    std::optional<rcsp::BleDevice> connectedDevice() const override { return m_device; }
    rcsp::BleConnectionState connectionState() const override { return m_state; }
    QCoro::Task<> dispose() override;

    // Every chunk written, in order.
    const QList<QByteArray>& writtenChunks() const { return m_written; }

private:
    QPointer<BleRadio> m_radio;
    std::optional<rcsp::BleDevice> m_device;
    rcsp::BleConnectionState m_state = rcsp::BleConnectionState::disconnected;
    bool m_writeWithResponse = true;
    int m_mtu = 20;
    QList<QByteArray> m_written;
};

} // namespace vemora::test
