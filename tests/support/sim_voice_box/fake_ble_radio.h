#pragma once

#include "platform/ble_radio.h"

#include <QHash>
#include <QPointer>

#include <functional>
#include <optional>

namespace vemora::test {

class FakeBleRadio;

// A peripheral that lives behind the fake radio.
class FakePeripheral : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QString peripheralId() const = 0;
    virtual BleScanResult advertisement() const = 0;
    virtual QList<BleServiceInfo> services() const = 0;
    // Called by the radio; `radio` stays valid until disconnected() is called.
    virtual void connected(FakeBleRadio* radio) = 0;
    virtual void disconnected() = 0;
    // One write of the central, in the order the central wrote.
    virtual void written(const QString& characteristicUuid, const QByteArray& value, bool withResponse) = 0;
};

// An in-process Bluetooth LE radio: scans find the registered peripherals,
// writes reach them synchronously and their notifications reach the central
// through the event loop, in order. Knobs inject the radio's own faults.
class FakeBleRadio : public BleRadio {
    Q_OBJECT
public:
    explicit FakeBleRadio(QObject* parent = nullptr);

    // A peripheral added while a scan runs is reported to that scan (a box that appears late).
    void addPeripheral(FakePeripheral* peripheral);

    // Knobs.
    void setAdapterState(BleRadioAdapterState state);
    void failNextWrites(int count) { m_failWrites = count; }
    void failNextConnects(int count) { m_failConnects = count; }
    // The next connection stays pending until releaseHeldConnect() (a box slow
    // to answer). As on the host, a newer connect or a disconnect of the same
    // device takes the link over: the held one then fails when released, and
    // otherwise succeeds.
    void holdNextConnect() { m_holdNextConnect = true; }
    bool isHoldingAConnect() const { return m_holdingConnect; }
    void releaseHeldConnect() { emit heldConnectReleased(); }
    // The MTU the platform reports (requestMtu is refused, as on the desktop).
    void setPlatformMtu(int mtu) { m_platformMtu = mtu; }
    // The peripheral drops the link (as when the box powers off).
    void dropConnection(const QString& id);
    // The next scan start fails with `error`.
    void failNextScanStart(const QString& error) { m_scanStartError = error; }
    // Reports `results` as the running scan's results (nothing when not scanning).
    void reportScanResults(const QList<BleScanResult>& results);
    // The platform scan ends by itself.
    void endScan();
    // requestMtu answers `mtu` instead of refusing (none: refused, as on the desktop).
    void setMtuAnswer(std::optional<int> mtu) { m_mtuAnswer = mtu; }
    int scanStarts() const { return m_scanStarts; }
    QStringList lastScanKeywords() const { return m_lastKeywords; }
    // Whether each write asked for a response, in order.
    const QList<bool>& writeModes() const { return m_writeModes; }
    void clearWrites()
    {
        m_writes.clear();
        m_writeModes.clear();
    }

    // Called by a peripheral: one notification of `characteristicUuid`.
    void notify(const QString& id, const QString& characteristicUuid, const QByteArray& value);

    int writeCount() const { return m_writeCount; }
    // Notifications sent to the central: how many and their bytes.
    qint64 notificationCount() const { return m_notifications; }
    qint64 notificationBytes() const { return m_notificationBytes; }
    const QList<QByteArray>& writes() const { return m_writes; }

    BleRadioAdapterState adapterState() const override { return m_adapterState; }
    bool isScanning() const override { return m_scanning; }
    QCoro::Task<> startScan(QStringList nameKeywords, QStringList serviceUuids, bool continuousUpdates,
                            std::chrono::milliseconds timeLimit) override;
    QCoro::Task<> stopScan() override;
    QCoro::Task<> connectToDevice(QString id, std::chrono::milliseconds timeLimit) override;
    bool isConnected(const QString& id) const override;
    QCoro::Task<> disconnectDevice(QString id) override;
    QCoro::Task<QList<BleServiceInfo>> discoverServices(QString id) override;
    QCoro::Task<> setNotifyValue(QString id, QString serviceUuid, QString characteristicUuid, bool enable) override;
    QCoro::Task<> writeCharacteristic(QString id, QString serviceUuid, QString characteristicUuid, QByteArray value,
                                      bool withResponse) override;
    QCoro::Task<int> requestMtu(QString id, int mtu) override;
    int currentMtu(const QString& id) const override;
    void setVerboseLogging(bool) override {}

signals:
    void heldConnectReleased();

private:
    FakePeripheral* find(const QString& id) const;
    QList<BleScanResult> matchingAdvertisements(const QStringList& nameKeywords) const;

    BleRadioAdapterState m_adapterState = BleRadioAdapterState::on;
    bool m_scanning = false;
    QList<QPointer<FakePeripheral>> m_peripherals;
    QHash<QString, bool> m_connected;
    QHash<QString, bool> m_notifying;
    // Per device: advanced by every connect and disconnect.
    QHash<QString, int> m_linkSerial;
    int m_failWrites = 0;
    int m_failConnects = 0;
    bool m_holdNextConnect = false;
    bool m_holdingConnect = false;
    int m_platformMtu = 23;
    int m_writeCount = 0;
    QList<QByteArray> m_writes;
    QList<bool> m_writeModes;
    std::optional<QString> m_scanStartError;
    std::optional<int> m_mtuAnswer;
    int m_scanStarts = 0;
    qint64 m_notifications = 0;
    qint64 m_notificationBytes = 0;
    QStringList m_lastKeywords;
};

} // namespace vemora::test
