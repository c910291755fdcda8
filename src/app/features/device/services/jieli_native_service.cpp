/*
 * Sends requests to a native component over a method channel and turns its loosely typed QVariant
 * replies and events into checked structs. Except in isBluetoothEnabled, a request runs through
 * call(), which awaits the channel's handler and rethrows a failure as BluetoothException with the
 * caller's prefix. Map replies then go through asMap and usually a fromMap, where a value of the
 * wrong kind throws ChannelFormatError. Events travel the other way: a value delivered to the
 * event channel is parsed by the event stream and emitted as an event or an error. The stream
 * replays nothing, so create it before events are due.
 */
#include "features/device/services/jieli_native_service.h"

#include "utils/logger.h"

#include <QMetaType>

#include <cmath>

namespace vemora::udisk {

// ================================================================ channels

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments)
{
    // This is a coroutine, so the exception is stored in the returned task and reaches the caller
    // when the task is awaited.
    if (!m_handler) {
        vemora::log.w(QStringLiteral("[NativeChannel] 通道 %1 没有处理者，调用失败: %2").arg(m_name, method));
        throw PlatformChannelError(QStringLiteral("MissingPluginException"),
                                   QStringLiteral("No implementation found for method %1 on channel %2")
                                       .arg(method, m_name));
    }
    // A copy: the handler may be replaced while this call waits.
    const Handler handler = m_handler;
    // The local copy lives in the coroutine frame, so whatever the handler captured stays alive
    // until its task has finished.
    co_return co_await handler(std::move(method), std::move(arguments));
}

// ================================================================ reading channel values

namespace {
// The reply readers compare exact type ids instead of asking QVariant to convert, since a
// conversion would turn the string "12" into 12 and hide a malformed reply. A bool is not counted
// as an integer either.
bool isInteger(const QVariant& v)
{
    const int id = v.typeId();
    return id == QMetaType::Int || id == QMetaType::LongLong || id == QMetaType::UInt || id == QMetaType::ULongLong;
}
bool isDouble(const QVariant& v) { return v.typeId() == QMetaType::Double; }
bool isNumber(const QVariant& v) { return isInteger(v) || isDouble(v); }
bool isString(const QVariant& v) { return v.typeId() == QMetaType::QString; }
// A key that is not there and a key holding null mean the same to the optional readers.
bool isAbsent(const QVariantMap& map, const QString& key) { return !map.contains(key) || map.value(key).isNull(); }

// Being noreturn, it can end a branch of a value-returning reader: truncatedNumber finishes with
// it and needs no dummy return value.
[[noreturn]] void fail(const QString& key, const char* kind)
{
    throw ChannelFormatError(QStringLiteral("\"%1\" is not %2").arg(key, QString::fromLatin1(kind)).toStdString());
}

QString requiredString(const QVariantMap& map, const QString& key)
{
    // For an unknown key value() returns an invalid QVariant, so an absent, null or wrongly typed
    // entry fails the same check with the same message.
    const QVariant v = map.value(key);
    if (!isString(v))
        fail(key, "a string");
    return v.toString();
}
// Optional covers absence alone: a value that is present but not a string still throws, and does
// not come back as nullopt.
std::optional<QString> optionalString(const QVariantMap& map, const QString& key)
{
    if (isAbsent(map, key))
        return std::nullopt;
    const QVariant v = map.value(key);
    if (!isString(v))
        fail(key, "a string");
    return v.toString();
}
qint64 requiredInt(const QVariantMap& map, const QString& key)
{
    const QVariant v = map.value(key);
    if (!isInteger(v))
        fail(key, "an integer");
    return v.toLongLong();
}
std::optional<qint64> optionalInt(const QVariantMap& map, const QString& key)
{
    if (isAbsent(map, key))
        return std::nullopt;
    // The key is known to be present here, so requiredInt can throw only for a wrong type.
    return requiredInt(map, key);
}
// A floating-point field: an integer there is the wrong kind.
std::optional<double> optionalDouble(const QVariantMap& map, const QString& key)
{
    if (isAbsent(map, key))
        return std::nullopt;
    const QVariant v = map.value(key);
    if (!isDouble(v))
        fail(key, "a floating-point number");
    return v.toDouble();
}
// Any number, or 0 when absent.
double anyNumber(const QVariantMap& map, const QString& key)
{
    if (isAbsent(map, key))
        return 0;
    const QVariant v = map.value(key);
    if (!isNumber(v))
        fail(key, "a number");
    return v.toDouble();
}
// Reads a count that may arrive as an integer or a floating-point number and drops the fraction
// toward zero: 1023.9 gives 1023 and -1.7 gives -1. An absent value counts as 0.
qint64 truncatedNumber(const QVariantMap& map, const QString& key)
{
    if (isAbsent(map, key))
        return 0;
    const QVariant v = map.value(key);
    // Integers return before the floating-point path, because a double cannot hold every qint64
    // above 2^53 exactly.
    if (isInteger(v))
        return v.toLongLong();
    if (isDouble(v)) {
        // Checked before converting: a value beyond qint64 does not convert.
        const double d = std::trunc(v.toDouble());
        // The comparison is written as a negation so that NaN, which fails both tests, is rejected
        // along with the infinities. The bound 9.2e18 lies just under 2^63, about 9.22e18.
        if (!(d > -9.2e18 && d < 9.2e18))
            fail(key, "a number in range");
        return qint64(d);
    }
    fail(key, "a number");
}
bool requiredBool(const QVariantMap& map, const QString& key)
{
    const QVariant v = map.value(key);
    if (v.typeId() != QMetaType::Bool)
        fail(key, "a boolean");
    return v.toBool();
}

// Strings need this overload because the template below formats through QString::number. For a
// double that means six significant digits, so 1234567.0 is printed as 1.23457e+06.
QString text(const std::optional<QString>& v) { return v.value_or(QStringLiteral("null")); }
template<typename N>
QString text(const std::optional<N>& v)
{
    return v ? QString::number(*v) : QStringLiteral("null");
}

// A map with string keys, copied; throws for anything else.
QVariantMap asMap(const QVariant& value, const QString& what)
{
    // A null or invalid reply matches neither map type and ends in the exception, so callers that
    // accept null have to test for it before coming here.
    if (value.typeId() == QMetaType::QVariantMap)
        return value.toMap();
    // A hash is copied entry by entry into a QVariantMap, so the fromMap functions have a single
    // container type to deal with.
    if (value.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    throw ChannelFormatError((what + QStringLiteral(" is not a map")).toStdString());
}

// Picks the largest unit whose value is at least 1. The three numbers are taken as reported and
// not derived from each other: gb 0.5 with mb 512 gives "512.00 MB".
QString spaceText(double gb, double mb, qint64 kb)
{
    if (gb >= 1)
        return QString::number(gb, 'f', 2) + QStringLiteral(" GB");
    if (mb >= 1)
        return QString::number(mb, 'f', 2) + QStringLiteral(" MB");
    return QString::number(kb) + QStringLiteral(" KB");
}

// Entries come out in key order, because QVariantMap is sorted. A nested map or another value that
// QVariant cannot turn into a string shows as empty text after its key.
QString mapText(const QVariantMap& map)
{
    QStringList parts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        parts << it.key() + QStringLiteral(": ") + it.value().toString();
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}
} // namespace

// ================================================================ models

BluetoothDeviceInfo BluetoothDeviceInfo::fromMap(const QVariantMap& map)
{
    BluetoothDeviceInfo info;
    info.id = requiredString(map, QStringLiteral("id"));
    info.name = optionalString(map, QStringLiteral("name"));
    // Without an rssi entry the field stays empty, which keeps "not reported" apart from a
    // reported 0.
    if (const auto rssi = optionalInt(map, QStringLiteral("rssi")))
        info.rssi = int(*rssi);
    return info;
}

QString BluetoothDeviceInfo::toString() const
{
    // Passing the strings in one arg() call fills the places in a single pass, so a device name
    // that itself contains "%2" is not expanded again.
    return QStringLiteral("BluetoothDeviceInfo{id: %1, name: %2, rssi: %3}").arg(id, text(name), text(rssi));
}

ProgressInfo ProgressInfo::fromMap(const QVariantMap& map)
{
    ProgressInfo info;
    info.progress = int(requiredInt(map, QStringLiteral("progress")));
    info.message = optionalString(map, QStringLiteral("message"));
    // These three have to arrive as doubles. A fileSize sent as the integer 12 makes the whole
    // read throw, and progressInfo() then answers nullopt.
    info.fileSize = optionalDouble(map, QStringLiteral("fileSize"));
    info.transferTime = optionalDouble(map, QStringLiteral("transferTime"));
    info.transferSpeed = optionalDouble(map, QStringLiteral("transferSpeed"));
    return info;
}

QString ProgressInfo::toString() const
{
    // The numbers are turned into strings first because the one-pass form of arg() takes strings
    // only. The second percent sign in "%1%" is plain text.
    return QStringLiteral("ProgressInfo{progress: %1%, message: %2, fileSize: %3 KB, transferTime: %4 s, "
                          "transferSpeed: %5 KB/s}")
        .arg(QString::number(progress), text(message), text(fileSize), text(transferTime), text(transferSpeed));
}

FormatProgressInfo FormatProgressInfo::fromMap(const QVariantMap& map)
{
    FormatProgressInfo info;
    info.progress = int(requiredInt(map, QStringLiteral("progress")));
    info.message = optionalString(map, QStringLiteral("message"));
    // Both codes are optional and stay empty when absent, so a result code of 0 can be told from
    // no result yet.
    if (const auto code = optionalInt(map, QStringLiteral("resultCode")))
        info.resultCode = int(*code);
    if (const auto code = optionalInt(map, QStringLiteral("errorCode")))
        info.errorCode = int(*code);
    return info;
}

QString FormatProgressInfo::toString() const
{
    return QStringLiteral("FormatProgressInfo{progress: %1%, message: %2, resultCode: %3, errorCode: %4}")
        .arg(QString::number(progress), text(message), text(resultCode), text(errorCode));
}

ModeChangeInfo ModeChangeInfo::fromMap(const QVariantMap& map)
{
    ModeChangeInfo info;
    info.mode = int(requiredInt(map, QStringLiteral("mode")));
    info.modeName = optionalString(map, QStringLiteral("modeName"));
    return info;
}

QString ModeChangeInfo::toString() const
{
    return QStringLiteral("ModeChangeInfo{mode: %1, modeName: %2}").arg(QString::number(mode), text(modeName));
}

DeviceUUID DeviceUUID::fromMap(const QVariantMap& map)
{
    DeviceUUID uuid;
    // An absent uuid becomes an empty string, not an error, so a caller has to test for emptiness
    // itself.
    uuid.uuid = optionalString(map, QStringLiteral("uuid")).value_or(QString());
    if (!isAbsent(map, QStringLiteral("uuidBytes"))) {
        const QVariant v = map.value(QStringLiteral("uuidBytes"));
        if (v.typeId() != QMetaType::QVariantList)
            fail(QStringLiteral("uuidBytes"), "a list");
        // One element that is not an integer rejects the whole reply; a partly filled byte list is
        // not returned.
        for (const QVariant& b : v.toList()) {
            if (!isInteger(b))
                fail(QStringLiteral("uuidBytes"), "a list of integers");
            uuid.uuidBytes.append(b.toInt());
        }
    }
    return uuid;
}

StorageFreeSpace StorageFreeSpace::fromMap(const QVariantMap& map)
{
    // Called for its check alone: the text is dropped, but a rawString that is present and not a
    // string still throws.
    optionalString(map, QStringLiteral("rawString"));
    return StorageFreeSpace{truncatedNumber(map, QStringLiteral("freeSpaceKB")),
                            anyNumber(map, QStringLiteral("freeSpaceMB")),
                            anyNumber(map, QStringLiteral("freeSpaceGB"))};
}

// Relies on the native side having filled the three units consistently. If only KB was sent, the
// others are 0 and the text is in KB.
QString StorageFreeSpace::displayString() const { return spaceText(freeSpaceGB, freeSpaceMB, freeSpaceKB); }

StorageTotalSpace StorageTotalSpace::fromMap(const QVariantMap& map)
{
    optionalString(map, QStringLiteral("rawString"));
    return StorageTotalSpace{truncatedNumber(map, QStringLiteral("totalSpaceKB")),
                             anyNumber(map, QStringLiteral("totalSpaceMB")),
                             anyNumber(map, QStringLiteral("totalSpaceGB"))};
}

QString StorageTotalSpace::displayString() const { return spaceText(totalSpaceGB, totalSpaceMB, totalSpaceKB); }

FileSizeInfo FileSizeInfo::fromMap(const QVariantMap& map)
{
    optionalString(map, QStringLiteral("rawString"));
    // The cluster is checked to be a number and then dropped, since the caller already passed it
    // in the request.
    if (!isAbsent(map, QStringLiteral("cluster")))
        anyNumber(map, QStringLiteral("cluster"));
    return FileSizeInfo{truncatedNumber(map, QStringLiteral("fileSize")), anyNumber(map, QStringLiteral("fileSizeKB")),
                        anyNumber(map, QStringLiteral("fileSizeMB"))};
}

// Follows the same largest-unit rule as the space texts: fileSizeMB 0.5 with fileSizeKB 512 gives
// "512.0 KB". When both are below 1 the exact byte count is shown.
QString FileSizeInfo::displayString() const
{
    if (fileSizeMB >= 1)
        return QString::number(fileSizeMB, 'f', 2) + QStringLiteral(" MB");
    if (fileSizeKB >= 1)
        return QString::number(fileSizeKB, 'f', 1) + QStringLiteral(" KB");
    return QString::number(fileSize) + QStringLiteral(" B");
}

FileInfo FileInfo::fromMap(const QVariantMap& map)
{
    FileInfo info;
    // The name and isFile must be present, as an entry is of no use without them. The numeric
    // fields fall back to 0 when absent.
    info.name = requiredString(map, QStringLiteral("name"));
    info.size = optionalInt(map, QStringLiteral("size")).value_or(0);
    info.isFile = requiredBool(map, QStringLiteral("isFile"));
    info.cluster = optionalInt(map, QStringLiteral("cluster")).value_or(0);
    info.devIndex = int(optionalInt(map, QStringLiteral("devIndex")).value_or(0));
    optionalInt(map, QStringLiteral("createTime")); // checked, not kept
    return info;
}

QString FileInfo::formattedSize() const
{
    // Works from bytes with a factor of 1024: 1023 gives "1023 B", 1536 gives "1.5 KB" and 5242880
    // gives "5.0 MB". MB is the largest unit, so 3 GB reads "3072.0 MB".
    if (size < 1024)
        return QString::number(size) + QStringLiteral(" B");
    if (size < 1048576)
        return QString::number(double(size) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(double(size) / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

QString FileInfo::toString() const
{
    return QStringLiteral("FileInfo{name: %1, size: %2, isFile: %3}")
        .arg(name, formattedSize(), isFile ? QStringLiteral("true") : QStringLiteral("false"));
}

// A code without a case keeps its number in the text, for example "Unknown(5)", so a log still
// shows what the device sent.
QString DeviceMode::getName(int mode)
{
    switch (mode) {
    case 0: return QStringLiteral("BT(蓝牙)");
    case 1: return QStringLiteral("MUSIC(音乐/U盘)");
    case 2: return QStringLiteral("RTC");
    case 3: return QStringLiteral("AUX");
    case 4: return QStringLiteral("FM");
    case 8: return QStringLiteral("SPDIF");
    case 9: return QStringLiteral("PC Slave");
    default: return QStringLiteral("Unknown(%1)").arg(mode);
    }
}

JieliNativeEvent JieliNativeEvent::fromMap(const QVariant& value)
{
    const QVariantMap map = asMap(value, QStringLiteral("event"));
    JieliNativeEvent event;
    event.type = requiredString(map, QStringLiteral("type"));
    // No data leaves the field empty, while an empty map is kept as a map. Data that is present
    // but not a map rejects the whole event.
    if (!isAbsent(map, QStringLiteral("data")))
        event.data = asMap(map.value(QStringLiteral("data")), QStringLiteral("\"data\""));
    return event;
}

QString JieliNativeEvent::toString() const
{
    return QStringLiteral("JieliNativeEvent{type: %1, data: %2}")
        .arg(type, data ? mapText(*data) : QStringLiteral("null"));
}

namespace {
// Turns a parse failure into nullopt, so the accessors below do not throw for malformed data, but
// a caller cannot tell malformed data from none. The event type is not consulted: the data of an
// onFormatProgress event can also be read as ProgressInfo, so test isProgress() or
// isFormatProgress() first.
template<typename T>
std::optional<T> readData(const std::optional<QVariantMap>& data)
{
    if (!data)
        return std::nullopt;
    try {
        return T::fromMap(*data);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
} // namespace

std::optional<BluetoothDeviceInfo> JieliNativeEvent::deviceInfo() const { return readData<BluetoothDeviceInfo>(data); }
std::optional<ProgressInfo> JieliNativeEvent::progressInfo() const { return readData<ProgressInfo>(data); }
std::optional<FormatProgressInfo> JieliNativeEvent::formatProgressInfo() const
{
    return readData<FormatProgressInfo>(data);
}
std::optional<ModeChangeInfo> JieliNativeEvent::modeChangeInfo() const { return readData<ModeChangeInfo>(data); }

JieliNativeEventStream::JieliNativeEventStream(EventChannel* channel, QObject* parent) : QObject(parent)
{
    // Parsing errors are caught here because they must not leave a slot and travel back into
    // deliver(). Using this as the context ends the connection when the stream is destroyed.
    QObject::connect(channel, &EventChannel::received, this, [this](const QVariant& value) {
        try {
            emit event(JieliNativeEvent::fromMap(value));
        } catch (const std::exception& e) {
            emit error(QString::fromUtf8(e.what()));
        }
    });
}

// ================================================================ the bridge

namespace {
// Channel arguments (built outside coroutines).
QVariantMap arguments(const QString& key, const QVariant& value)
{
    QVariantMap map;
    map.insert(key, value);
    return map;
}
QVariantMap arguments(const QString& key1, const QVariant& value1, const QString& key2, const QVariant& value2)
{
    QVariantMap map;
    map.insert(key1, value1);
    map.insert(key2, value2);
    return map;
}
} // namespace

// The event channel is a child of the service and is deleted with it. It exists from construction
// on, so the native side can be given it before a stream has been asked for.
JieliNativeService::JieliNativeService(QObject* parent)
    : QObject(parent), m_methods(methodChannelName), m_events(new EventChannel(eventChannelName, this))
{
}

JieliNativeEventStream* JieliNativeService::eventStream()
{
    // The stream hears only what is delivered after this first call. Later calls return the same
    // object, so its listeners share one parse of each value.
    if (!m_stream)
        m_stream = new JieliNativeEventStream(m_events, this);
    return m_stream;
}

// The message is saved in the handler and thrown after it, so the caller sees one
// BluetoothException. For scan() without a handler the text is "扫描失败: MissingPluginException(No
// implementation found for method scan on channel bluetooth_udisk)".
QCoro::Task<QVariant> JieliNativeService::call(QString method, QVariant arguments, QString prefix)
{
    QString failure;
    try {
        co_return co_await m_methods.invokeMethod(std::move(method), std::move(arguments));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    throw BluetoothException(prefix + failure);
}

QCoro::Task<QVariantMap> JieliNativeService::callForMap(QString method, QVariant arguments, QString prefix)
{
    // Stays outside the try block: call() has already put the prefix on its exception, and
    // catching that one here would add it twice. The prefix is passed as a copy because it is
    // needed again below.
    const QVariant result = co_await call(std::move(method), std::move(arguments), prefix);
    try {
        co_return asMap(result, QStringLiteral("result"));
    } catch (const std::exception& e) {
        throw BluetoothException(prefix + QString::fromUtf8(e.what()));
    }
}

// Asks the channel directly instead of through call(), since a failure here is an answer and not
// an error. An exception, a null and a reply that is not a bool all give false.
QCoro::Task<bool> JieliNativeService::isBluetoothEnabled()
{
    try {
        const QVariant result = co_await m_methods.invokeMethod(QStringLiteral("isBluetoothEnabled"));
        co_return result.typeId() == QMetaType::Bool && result.toBool();
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<bool> JieliNativeService::enableBluetooth()
{
    const QString prefix = QStringLiteral("开启蓝牙失败: ");
    const QVariant result = co_await call(QStringLiteral("enableBluetooth"), {}, prefix);
    // Null is read as "not enabled" before the type check; any other reply that is not a bool is
    // an error, unlike in isBluetoothEnabled.
    if (result.isNull())
        co_return false;
    if (result.typeId() != QMetaType::Bool)
        throw BluetoothException(prefix + QStringLiteral("result is not a boolean"));
    co_return result.toBool();
}

// The reply is dropped here, as in the other methods that return no value. A normal return says
// just that the handler finished without throwing.
QCoro::Task<> JieliNativeService::scan()
{
    co_await call(QStringLiteral("scan"), arguments(QStringLiteral("timeout"), 10000), QStringLiteral("扫描失败: "));
}

QCoro::Task<> JieliNativeService::stopScan()
{
    co_await call(QStringLiteral("stopScan"), {}, QStringLiteral("停止扫描失败: "));
}

// This name and disconnect() hide the static QObject functions inside the class, so signal
// connections made there must be written QObject::connect.
QCoro::Task<> JieliNativeService::connect(QString deviceId)
{
    co_await call(QStringLiteral("connect"), arguments(QStringLiteral("deviceId"), deviceId),
                  QStringLiteral("连接失败: "));
}

QCoro::Task<> JieliNativeService::disconnect()
{
    co_await call(QStringLiteral("disconnect"), {}, QStringLiteral("断开失败: "));
}

QCoro::Task<DeviceUUID> JieliNativeService::getDeviceUUID()
{
    const QString prefix = QStringLiteral("获取设备UUID失败: ");
    const QVariantMap map = co_await callForMap(QStringLiteral("getDeviceUUID"), {}, prefix);
    // A reply that is a map but has wrong fields fails here, and gets the same prefix as a failed
    // call so that callers handle one exception type.
    try {
        co_return DeviceUUID::fromMap(map);
    } catch (const std::exception& e) {
        throw BluetoothException(prefix + QString::fromUtf8(e.what()));
    }
}

// Returns the raw map: its entries are not checked, so the caller has to test keys and types.
QCoro::Task<QVariantMap> JieliNativeService::getCurrentMode()
{
    co_return co_await callForMap(QStringLiteral("getCurrentMode"), {}, QStringLiteral("获取当前模式失败: "));
}

QCoro::Task<StorageFreeSpace> JieliNativeService::getFreeSpace()
{
    const QString prefix = QStringLiteral("获取剩余空间失败: ");
    const QVariantMap map = co_await callForMap(QStringLiteral("getFreeSpace"), {}, prefix);
    try {
        co_return StorageFreeSpace::fromMap(map);
    } catch (const std::exception& e) {
        throw BluetoothException(prefix + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<StorageTotalSpace> JieliNativeService::getTotalSpace()
{
    const QString prefix = QStringLiteral("获取总容量失败: ");
    const QVariantMap map = co_await callForMap(QStringLiteral("getTotalSpace"), {}, prefix);
    try {
        co_return StorageTotalSpace::fromMap(map);
    } catch (const std::exception& e) {
        throw BluetoothException(prefix + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<QList<FileInfo>> JieliNativeService::listFiles(bool forceRefresh)
{
    const QString prefix = QStringLiteral("列举文件失败: ");
    const QVariant result =
        co_await call(QStringLiteral("listFiles"), arguments(QStringLiteral("forceRefresh"), forceRefresh), prefix);
    QList<FileInfo> files;
    // A null reply means an empty listing and is not treated as an error.
    if (result.isNull())
        co_return files;
    try {
        if (result.typeId() != QMetaType::QVariantList)
            throw ChannelFormatError("result is not a list");
        // The listing is all or nothing: one entry that is not a map, or lacks a name or isFile,
        // makes the whole call throw.
        for (const QVariant& entry : result.toList())
            files.append(FileInfo::fromMap(asMap(entry, QStringLiteral("entry"))));
    } catch (const std::exception& e) {
        throw BluetoothException(prefix + QString::fromUtf8(e.what()));
    }
    co_return files;
}

QCoro::Task<FileSizeInfo> JieliNativeService::getFileSize(qint64 cluster, int devIndex)
{
    const QString prefix = QStringLiteral("获取文件大小失败: ");
    const QVariantMap map = co_await callForMap(
        QStringLiteral("getFileSize"),
        arguments(QStringLiteral("cluster"), cluster, QStringLiteral("devIndex"), devIndex), prefix);
    try {
        co_return FileSizeInfo::fromMap(map);
    } catch (const std::exception& e) {
        throw BluetoothException(prefix + QString::fromUtf8(e.what()));
    }
}

// Queries the sizes one after another, each awaited before the next is sent. The list and the
// callback are taken by value, so they stay valid in the coroutine while it waits.
QCoro::Task<QHash<qint64, FileSizeInfo>> JieliNativeService::getFileSizes(QList<FileInfo> files,
                                                                         std::function<void(int, int)> onProgress)
{
    // Filtering first makes the count passed to onProgress cover files alone: five entries with
    // two folders report (1,3), (2,3) and (3,3).
    QList<FileInfo> onlyFiles;
    for (const auto& f : files) {
        if (f.isFile)
            onlyFiles.append(f);
    }
    QHash<qint64, FileSizeInfo> sizes;
    for (int i = 0; i < onlyFiles.size(); ++i) {
        // Reported before the query, so the position names the file about to be asked for. The
        // call sits outside the try block, so an exception from the callback ends the whole run.
        if (onProgress)
            onProgress(i + 1, int(onlyFiles.size()));
        try {
            sizes.insert(onlyFiles[i].cluster, co_await getFileSize(onlyFiles[i].cluster, onlyFiles[i].devIndex));
        } catch (const std::exception&) {
            // skipped; the caller sees the entry missing
        }
    }
    co_return sizes;
}

QCoro::Task<> JieliNativeService::deleteFile(qint64 cluster, int devIndex)
{
    co_await call(QStringLiteral("deleteFile"),
                  arguments(QStringLiteral("cluster"), cluster, QStringLiteral("devIndex"), devIndex),
                  QStringLiteral("删除文件失败: "));
}

QCoro::Task<> JieliNativeService::formatStorage()
{
    co_await call(QStringLiteral("formatStorage"), {}, QStringLiteral("格式化失败: "));
}

QCoro::Task<> JieliNativeService::uploadFile(QString localPath, QString remoteName)
{
    co_await call(QStringLiteral("uploadFile"),
                  arguments(QStringLiteral("localPath"), localPath, QStringLiteral("remoteName"), remoteName),
                  QStringLiteral("上传文件失败: "));
}

} // namespace vemora::udisk

namespace vemora {

// The service is created without a parent, so the shared pointer owns it and no QObject parent
// deletes it a second time.
const Provider<udisk::JieliNativeService> jieliNativeServiceProvider{
    "jieliNativeServiceProvider", [](Container&) { return std::make_shared<udisk::JieliNativeService>(); }};

} // namespace vemora
