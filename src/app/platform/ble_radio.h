#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <stdexcept>

namespace vemora {

// The host's Bluetooth LE central layer, as the device link needs it. The host
// implements it with its Bluetooth stack; tests put a fake radio with a simulated
// peripheral behind it. Every call and signal happens on the UI thread.

// `unavailable`: the machine has no Bluetooth adapter at all; `off`: it has one
// that is switched off.
enum class BleRadioAdapterState { unknown, unavailable, unauthorized, turningOn, on, turningOff, off };
enum class BleRadioConnectionState { disconnected, connecting, connected, disconnecting };

// One advertisement seen by a scan.
struct BleScanResult {
    QString id;   // the platform's identifier of the peripheral (what connect needs)
    QString name; // the platform's name of the peripheral, empty when it has none
    int rssi = 0;
    // Manufacturer data by company id: the bytes after the company id.
    QHash<quint16, QByteArray> manufacturerData;
};

struct BleCharacteristicInfo {
    QString uuid;
    bool write = false;
    bool writeWithoutResponse = false;
    bool read = false;
    bool notify = false;
    bool indicate = false;
};

struct BleServiceInfo {
    QString uuid;
    QList<BleCharacteristicInfo> characteristics;
};

// A failure reported by the radio; the message is the platform's.
class BleRadioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class BleRadio : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BleRadio() override = default;

    virtual BleRadioAdapterState adapterState() const = 0;
    virtual bool isScanning() const = 0;

    // Starts a scan filtered by name keywords (an empty list lets every name pass)
    // and service UUIDs; `timeLimit` zero means no limit. With continuous updates
    // every advertisement is reported again. Throws BleRadioError when it cannot start.
    virtual QCoro::Task<> startScan(QStringList nameKeywords, QStringList serviceUuids, bool continuousUpdates,
                                    std::chrono::milliseconds timeLimit) = 0;
    virtual QCoro::Task<> stopScan() = 0;

    // Connects without auto-connect; throws BleRadioError on failure or when
    // `timeLimit` passes.
    virtual QCoro::Task<> connectToDevice(QString id, std::chrono::milliseconds timeLimit) = 0;
    virtual bool isConnected(const QString& id) const = 0;
    virtual QCoro::Task<> disconnectDevice(QString id) = 0;

    virtual QCoro::Task<QList<BleServiceInfo>> discoverServices(QString id) = 0;
    virtual QCoro::Task<> setNotifyValue(QString id, QString serviceUuid, QString characteristicUuid,
                                         bool enable) = 0;
    // Completes when the platform accepted the write; throws BleRadioError otherwise.
    virtual QCoro::Task<> writeCharacteristic(QString id, QString serviceUuid, QString characteristicUuid,
                                              QByteArray value, bool withResponse) = 0;

    // Asks for a larger MTU; answers the MTU in use, throws BleRadioError when refused.
    virtual QCoro::Task<int> requestMtu(QString id, int mtu) = 0;
    // The platform's current MTU of a peripheral, 0 when it has none.
    virtual int currentMtu(const QString& id) const = 0;

    // Verbose logging of the platform layer itself (off for the device link).
    virtual void setVerboseLogging(bool enabled) = 0;

signals:
    void adapterStateChanged(vemora::BleRadioAdapterState state);
    void scanningChanged(bool scanning);
    // Every result of the current scan, latest advertisement per peripheral.
    void scanResultsChanged(const QList<vemora::BleScanResult>& results);
    void scanFailed(const QString& error);
    void connectionStateChanged(const QString& id, vemora::BleRadioConnectionState state);
    // One event per notification of a characteristic, in arrival order.
    void characteristicValueReceived(const QString& id, const QString& characteristicUuid, const QByteArray& value);
};

} // namespace vemora
