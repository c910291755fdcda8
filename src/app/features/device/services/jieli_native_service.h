#pragma once

#include "shared/providers/container.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stdexcept>

namespace vemora::udisk {

// ---------------------------------------------------------------- channels

// A failed call on a platform channel: the native side's error, or no native side.
class PlatformChannelError : public std::runtime_error {
public:
    PlatformChannelError(QString code, QString message)
        : std::runtime_error(QStringLiteral("%1(%2)").arg(code, message).toStdString()), m_code(std::move(code)),
          m_message(std::move(message))
    {
    }
    const QString& code() const { return m_code; }
    const QString& message() const { return m_message; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    QString m_code;
    QString m_message;
};

// A value of a channel that does not have the shape its reader needs.
class ChannelFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A named request channel to a native component. Without a handler (this
// desktop has no native device SDK) every call fails with the missing-handler
// error, and the missing handler is logged.
class MethodChannel {
public:
    using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

    explicit MethodChannel(QString name) : m_name(std::move(name)) {}

    const QString& name() const { return m_name; }
    void setMethodCallHandler(Handler handler) { m_handler = std::move(handler); }
    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {});

private:
    QString m_name;
    Handler m_handler;
};

// A named channel of values the native component sends on its own. Nothing
// arrives on this desktop.
class EventChannel : public QObject {
    Q_OBJECT
public:
    explicit EventChannel(QString name, QObject* parent = nullptr) : QObject(parent), m_name(std::move(name)) {}
    const QString& name() const { return m_name; }

    // The native side's entry: one value of the stream.
    void deliver(const QVariant& value) { emit received(value); }

signals:
    void received(const QVariant& value);

private:
    QString m_name;
};

// ---------------------------------------------------------------- models

class BluetoothException : public std::runtime_error {
public:
    explicit BluetoothException(QString message)
        : std::runtime_error(message.toStdString()), m_message(std::move(message))
    {
    }
    const QString& message() const { return m_message; }
    QString toString() const { return QStringLiteral("BluetoothException: ") + m_message; }

private:
    QString m_message;
};

struct BluetoothDeviceInfo {
    QString id;
    std::optional<QString> name;
    std::optional<int> rssi;

    static BluetoothDeviceInfo fromMap(const QVariantMap& map);
    QString toString() const;
    bool operator==(const BluetoothDeviceInfo&) const = default;
};

struct ProgressInfo {
    int progress = 0;
    std::optional<QString> message;
    std::optional<double> fileSize;      // KB
    std::optional<double> transferTime;  // s
    std::optional<double> transferSpeed; // KB/s

    static ProgressInfo fromMap(const QVariantMap& map);
    QString toString() const;
    bool operator==(const ProgressInfo&) const = default;
};

struct FormatProgressInfo {
    int progress = 0;
    std::optional<QString> message;
    std::optional<int> resultCode;
    std::optional<int> errorCode;

    static FormatProgressInfo fromMap(const QVariantMap& map);
    QString toString() const;
    bool operator==(const FormatProgressInfo&) const = default;
};

struct ModeChangeInfo {
    int mode = 0;
    std::optional<QString> modeName;

    static ModeChangeInfo fromMap(const QVariantMap& map);
    QString toString() const;
    bool operator==(const ModeChangeInfo&) const = default;
};

struct DeviceUUID {
    QString uuid;
    QList<int> uuidBytes;

    static DeviceUUID fromMap(const QVariantMap& map);
    QString toString() const { return QStringLiteral("DeviceUUID{uuid: ") + uuid + QLatin1Char('}'); }
    bool operator==(const DeviceUUID&) const = default;
};

struct StorageFreeSpace {
    qint64 freeSpaceKB = 0;
    double freeSpaceMB = 0;
    double freeSpaceGB = 0;

    static StorageFreeSpace fromMap(const QVariantMap& map);
    QString displayString() const;
    QString toString() const { return QStringLiteral("StorageFreeSpace{") + displayString() + QLatin1Char('}'); }
    bool operator==(const StorageFreeSpace&) const = default;
};

struct StorageTotalSpace {
    qint64 totalSpaceKB = 0;
    double totalSpaceMB = 0;
    double totalSpaceGB = 0;

    static StorageTotalSpace fromMap(const QVariantMap& map);
    QString displayString() const;
    QString toString() const { return QStringLiteral("StorageTotalSpace{") + displayString() + QLatin1Char('}'); }
    bool operator==(const StorageTotalSpace&) const = default;
};

struct FileSizeInfo {
    qint64 fileSize = 0; // bytes
    double fileSizeKB = 0;
    double fileSizeMB = 0;

    static FileSizeInfo fromMap(const QVariantMap& map);
    QString displayString() const;
    QString toString() const { return QStringLiteral("FileSizeInfo{") + displayString() + QLatin1Char('}'); }
    bool operator==(const FileSizeInfo&) const = default;
};

// An entry as the native side lists it (not the link's own FileInfo).
struct FileInfo {
    QString name;
    qint64 size = 0;
    bool isFile = false;
    qint64 cluster = 0;
    int devIndex = 0;

    static FileInfo fromMap(const QVariantMap& map);
    QString formattedSize() const;
    QString toString() const;
    bool operator==(const FileInfo&) const = default;
};

namespace DeviceMode {
QString getName(int mode);
}

struct JieliNativeEvent {
    QString type;
    std::optional<QVariantMap> data;

    // Throws ChannelFormatError for a value that is not an event.
    static JieliNativeEvent fromMap(const QVariant& value);
    QString toString() const;

    bool isDeviceFound() const { return type == QStringLiteral("onDeviceFound"); }
    bool isScanComplete() const { return type == QStringLiteral("onScanComplete"); }
    bool isConnected() const { return type == QStringLiteral("onConnected"); }
    bool isDisconnected() const { return type == QStringLiteral("onDisconnected"); }
    bool isConnectionFailed() const { return type == QStringLiteral("onConnectionFailed"); }
    bool isProgress() const { return type == QStringLiteral("onProgress"); }
    bool isFormatProgress() const { return type == QStringLiteral("onFormatProgress"); }
    bool isModeChanged() const { return type == QStringLiteral("onModeChanged"); }

    std::optional<BluetoothDeviceInfo> deviceInfo() const;
    std::optional<ProgressInfo> progressInfo() const;
    std::optional<FormatProgressInfo> formatProgressInfo() const;
    std::optional<ModeChangeInfo> modeChangeInfo() const;
};

// The broadcast stream of native events: each value read as an event, or an error.
class JieliNativeEventStream : public QObject {
    Q_OBJECT
public:
    explicit JieliNativeEventStream(EventChannel* channel, QObject* parent = nullptr);

signals:
    void event(const vemora::udisk::JieliNativeEvent& event);
    void error(const QString& message);
};

// ---------------------------------------------------------------- the bridge

// The bridge to a native implementation of the voice box's file functions over
// the channels "bluetooth_udisk" and "bluetooth_udisk/events". The desktop
// serves neither: every call fails (isBluetoothEnabled answers false).
class JieliNativeService : public QObject {
    Q_OBJECT
public:
    static inline const QString methodChannelName = QStringLiteral("bluetooth_udisk");
    static inline const QString eventChannelName = QStringLiteral("bluetooth_udisk/events");

    JieliNativeService(QObject* parent = nullptr);

    MethodChannel& methodChannel() { return m_methods; }
    EventChannel& eventChannel() { return *m_events; }
    // Built on first use and kept.
    JieliNativeEventStream* eventStream();

    QCoro::Task<bool> isBluetoothEnabled();
    QCoro::Task<bool> enableBluetooth();
    QCoro::Task<> scan();
    QCoro::Task<> stopScan();
    QCoro::Task<> connect(QString deviceId);
    QCoro::Task<> disconnect();
    QCoro::Task<DeviceUUID> getDeviceUUID();
    QCoro::Task<QVariantMap> getCurrentMode();
    QCoro::Task<StorageFreeSpace> getFreeSpace();
    QCoro::Task<StorageTotalSpace> getTotalSpace();
    QCoro::Task<QList<FileInfo>> listFiles(bool forceRefresh = false);
    QCoro::Task<FileSizeInfo> getFileSize(qint64 cluster, int devIndex);
    QCoro::Task<QHash<qint64, FileSizeInfo>> getFileSizes(QList<FileInfo> files,
                                                         std::function<void(int position, int count)> onProgress = {});
    QCoro::Task<> deleteFile(qint64 cluster, int devIndex);
    QCoro::Task<> formatStorage();
    QCoro::Task<> uploadFile(QString localPath, QString remoteName);

private:
    // The call's result; any failure becomes a BluetoothException with `prefix`.
    QCoro::Task<QVariant> call(QString method, QVariant arguments, QString prefix);
    QCoro::Task<QVariantMap> callForMap(QString method, QVariant arguments, QString prefix);

    MethodChannel m_methods;
    EventChannel* m_events;
    JieliNativeEventStream* m_stream = nullptr;
};

} // namespace vemora::udisk

namespace vemora {

// The one bridge of the process: made on first read and kept as long as the
// container.
extern const Provider<udisk::JieliNativeService> jieliNativeServiceProvider;

} // namespace vemora
