#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

namespace vemora::rcsp {

// The radio's state as the device link sees it.
enum class BleAdapterState { on, off, unauthorized };
enum class BleConnectionState { disconnected, connecting, connected, disconnecting };
enum class BlePermissionStatus { granted };

QString toString(BleAdapterState state);
QString toString(BleConnectionState state);
QString toString(BlePermissionStatus status);

// The GATT layout of the link.
namespace rcsp_gatt {
inline const QString serviceUuid = QStringLiteral("0000ae00-0000-1000-8000-00805f9b34fb");
inline const QString writeUuid = QStringLiteral("0000ae01-0000-1000-8000-00805f9b34fb");
inline const QString notifyUuid = QStringLiteral("0000ae02-0000-1000-8000-00805f9b34fb");
inline constexpr int companyId = 0x05D6;
} // namespace rcsp_gatt

// One voice box found by a scan. Devices are the same when their ids are.
struct BleDevice {
    QString id;
    std::optional<QString> mac;
    std::optional<int> vid;
    std::optional<int> pid;
    QString name;
    int rssi = 0;

    bool operator==(const BleDevice& other) const { return id == other.id; }
    QString toString() const
    {
        return QStringLiteral("BleDevice(id: %1, name: %2, rssi: %3)").arg(id, name, QString::number(rssi));
    }
};

// A failure of the central (connect, write, scan); the message is shown in logs
// and in the link's connect error.
class BleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The device link's only door to the radio: finds boxes, connects one, hands every
// notification of the link's notify characteristic out as one chunk and writes
// outgoing bytes in MTU-sized chunks. Everything above it (framing, command
// queue, link authentication) sees only this interface.
class BleManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~BleManager() override = default;

    // Devices whose name contains one of the keywords, each once per scan. Runs
    // until stopScan; a failure ends it with a BleError.
    virtual QCoro::AsyncGenerator<BleDevice> startScan(QStringList nameKeywords) = 0;
    virtual QCoro::Task<> stopScan() = 0;
    // Throws BleError with its message when the device cannot be connected.
    virtual QCoro::Task<> connect(BleDevice device) = 0;
    // Never fails.
    virtual QCoro::Task<> disconnect() = 0;
    // Completes when every chunk is written; throws BleError on the first failure.
    virtual QCoro::Task<> write(QByteArray data) = 0;
    virtual QCoro::Task<int> requestMtu() = 0;
    virtual QCoro::Task<BleAdapterState> getAdapterState() = 0;
    virtual QCoro::Task<BlePermissionStatus> ensureScanPermissions() = 0;
    // The MTU in use, kept within 0..515.
    virtual int mtuSize() const = 0;
    virtual std::optional<BleDevice> connectedDevice() const = 0;
    virtual BleConnectionState connectionState() const = 0;
    virtual QCoro::Task<> dispose() = 0;

signals:
    // One chunk per notification (the data stream). Nobody listening: dropped.
    void dataReceived(const QByteArray& chunk);
    // The adapter state stream, without consecutive repeats.
    void adapterStateChanged(vemora::rcsp::BleAdapterState state);
    void connectionStateChanged(vemora::rcsp::BleConnectionState state);
};

} // namespace vemora::rcsp
