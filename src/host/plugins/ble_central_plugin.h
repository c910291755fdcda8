/*
 * Declares the Bluetooth radio on QtBluetooth and the small one-shot result object its coroutines
 * wait on. Scan results and links are kept by device id, and the controllers and services of a
 * link are reached through QPointers, which turn null when the objects are deleted.
 */
#pragma once

#include "platform/ble_radio.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QHash>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QPointer>

#include <memory>

namespace vemora::host {

// One pending platform operation: finished once, with an error text or without.
class BleOperation : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Set before finished() is emitted, so whoever is woken by it, or looks without waiting, sees
    // the outcome.
    bool done = false;
    QString error;

    // The first result stands: an error that follows a success changes nothing, and the other way
    // round.
    void succeed()
    {
        if (done)
            return;
        done = true;
        emit finished();
    }
    // The text must not be empty, since the waiting side takes an empty error for success.
    void fail(const QString& text)
    {
        if (done)
            return;
        done = true;
        error = text;
        emit finished();
    }

signals:
    void finished();
};

// The desktop's Bluetooth LE central (BlueZ through QtBluetooth) behind the
// application's radio interface. Without an adapter it reports the adapter as
// unavailable and fails scans and connects at once.
class BleCentralPlugin : public BleRadio {
    Q_OBJECT
public:
    explicit BleCentralPlugin(QObject* parent = nullptr);
    ~BleCentralPlugin() override;

    BleRadioAdapterState adapterState() const override;
    bool isScanning() const override;
    QCoro::Task<> startScan(QStringList nameKeywords, QStringList serviceUuids, bool continuousUpdates,
                            std::chrono::milliseconds timeLimit) override;
    QCoro::Task<> stopScan() override;
    // A limit of 0 waits without end. An existing link to the same id is dropped first.
    QCoro::Task<> connectToDevice(QString id, std::chrono::milliseconds timeLimit) override;
    bool isConnected(const QString& id) const override;
    QCoro::Task<> disconnectDevice(QString id) override;
    QCoro::Task<QList<BleServiceInfo>> discoverServices(QString id) override;
    QCoro::Task<> setNotifyValue(QString id, QString serviceUuid, QString characteristicUuid, bool enable) override;
    QCoro::Task<> writeCharacteristic(QString id, QString serviceUuid, QString characteristicUuid, QByteArray value,
                                      bool withResponse) override;
    QCoro::Task<int> requestMtu(QString id, int mtu) override;
    int currentMtu(const QString& id) const override;
    void setVerboseLogging(bool enabled) override;

private:
    // Exists from the start of a connect attempt until dropLink, whatever the state of the
    // connection.
    struct Link {
        QPointer<QLowEnergyController> controller;
        QHash<QString, QPointer<QLowEnergyService>> services; // by lower-case UUID text
        QPointer<BleOperation> pendingConnect;                // the connect waiting for this link
    };

    void handleDiscovered(const QBluetoothDeviceInfo& info);
    void setScanning(bool scanning);
    Link* link(const QString& id);
    const Link* link(const QString& id) const;
    // Null both for an unknown device and for a service that has not been discovered.
    QLowEnergyService* service(const QString& id, const QString& serviceUuid);
    void dropLink(const QString& id);

    std::unique_ptr<QBluetoothLocalDevice> m_local;
    QBluetoothDeviceDiscoveryAgent* m_agent = nullptr;
    bool m_scanning = false;
    QStringList m_keywords;
    QHash<QString, QBluetoothDeviceInfo> m_seen;
    // The ids of m_seen in order of first sighting, which the hash cannot give; the two must be
    // filled and cleared together.
    QList<QString> m_seenOrder;
    QHash<QString, Link> m_links;
};

} // namespace vemora::host
