/*
 * Drives a Bluetooth device console: commands go out through the bridge as coroutines, and much of
 * what they cause comes back later through the bridge's event stream to handleEvent. A command
 * that returns has often just been accepted; connecting, deleting, formatting and uploading are
 * finished by their events, which update the public state and start follow-up reads. Each
 * coroutine keeps a QPointer to this object and, where it calls the bridge, a shared copy of it,
 * and tests the pointer after waiting before it touches a member. Failures end as log lines for
 * the user. The connected flag, set by the connected event, gates the device reads, formatting and
 * uploading.
 */
#include "features/device/providers/native_console_state.h"

#include "features/device/providers/console_quick_test.h"
#include "platform/file_selector.h"
#include "shared/core/detached_task.h"
#include "utils/logger.h"

#include <QFileInfo>
#include <QTimer>

#include <QCoro/QCoroTimer>

namespace vemora {

using namespace udisk;
using native_console::orNull;

namespace {

// The text form of what an operation raised.
QString errorText(const std::exception& e)
{
    // BluetoothException has its own text form, so it is tried before the general what() text.
    if (const auto* b = dynamic_cast<const BluetoothException*>(&e))
        return b->toString();
    return QString::fromUtf8(e.what());
}

// Covers both a missing key, for which QVariantMap::value gives an invalid QVariant, and a key
// that is present with a null value.
bool isNone(const QVariant& v)
{
    return !v.isValid() || v.isNull();
}

// Readers of event data: a value of another kind ends the event's handling.
std::optional<qint64> intOrNone(const QVariantMap& map, const QString& key)
{
    const QVariant v = map.value(key);
    if (isNone(v))
        return std::nullopt;
    // The stored type is checked because toLongLong would also convert other kinds: the text "12"
    // or the double 12.0 throws here instead of passing as 12.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return v.toLongLong();
    default:
        throw ChannelFormatError(("not an integer: " + key).toStdString());
    }
}

std::optional<QString> textOrNone(const QVariantMap& map, const QString& key)
{
    const QVariant v = map.value(key);
    if (isNone(v))
        return std::nullopt;
    if (v.typeId() != QMetaType::QString)
        throw ChannelFormatError(("not a text: " + key).toStdString());
    return v.toString();
}

std::optional<bool> boolOrNone(const QVariantMap& map, const QString& key)
{
    const QVariant v = map.value(key);
    if (isNone(v))
        return std::nullopt;
    // Strict as well: an integer 1 is not taken as true but throws.
    if (v.typeId() != QMetaType::Bool)
        throw ChannelFormatError(("not a yes/no: " + key).toStdString());
    return v.toBool();
}

// The desktop has no permission service.
QCoro::Task<bool> noPermissionService()
{
    throw PlatformChannelError(QStringLiteral("MissingPluginException"),
                               QStringLiteral("No implementation found for the permission request on this platform"));
    // Never reached, but it makes this function a coroutine, so the exception is kept in the task
    // and raised where the caller awaits it.
    co_return false;
}

} // namespace

NativeConsoleState::NativeConsoleState(std::shared_ptr<JieliNativeService> bridge, std::shared_ptr<FileSelector> files,
                                       QObject* parent)
    : QObject(parent), m_bridge(std::move(bridge)), m_fileSelector(std::move(files))
{
    // Until another request is assigned, checkAndRequestPermissions ends in its catch branch and
    // returns false, and startScan stops before it reaches the bridge.
    permissionRequest = noPermissionService;
    JieliNativeEventStream* stream = m_bridge->eventStream();
    connect(stream, &JieliNativeEventStream::event, this, &NativeConsoleState::handleEvent);
    connect(stream, &JieliNativeEventStream::error, this,
            [this](const QString& error) { addLog(QStringLiteral("事件流错误: ") + error); });
}

NativeConsoleState::~NativeConsoleState()
{
    // Cut the event stream first, so that the disconnect started below cannot call back into an
    // object that is being destroyed.
    disconnect(m_bridge->eventStream(), nullptr, this, nullptr);
    if (connected) {
        // The bridge is passed as a parameter, not captured: a parameter is moved into the
        // coroutine frame and lives until disconnect finishes, while a capture would die with the
        // temporary lambda. Errors are dropped because no console is left to log them.
        detach([](std::shared_ptr<JieliNativeService> b) -> QCoro::Task<> {
            try {
                co_await b->disconnect();
            } catch (const std::exception&) {
            }
        }(m_bridge));
    }
}

// ---------------------------------------------------------------- events

void NativeConsoleState::handleEvent(const JieliNativeEvent& event)
{
    addLog(QStringLiteral("事件: ") + event.type);
    // Guards the redraw at the end, in case something called during the handling destroys this
    // object.
    QPointer<NativeConsoleState> self(this);
    try {
        if (event.isDeviceFound()) {
            const auto device = event.deviceInfo();
            if (!device)
                return;
            // A device can be reported repeatedly during a scan. A known id is overwritten in its
            // place, which refreshes values such as the RSSI and keeps the list order; a new id is
            // appended.
            bool replaced = false;
            for (auto& d : foundDevices)
                if (d.id == device->id) {
                    d = *device;
                    replaced = true;
                }
            if (!replaced)
                foundDevices.append(*device);
            addLog(QStringLiteral("发现设备: ") + device->name.value_or(QStringLiteral("未知")) + QStringLiteral(" (") +
                   device->id + QStringLiteral(") RSSI: ") +
                   (device->rssi ? QString::number(*device->rssi) : QStringLiteral("null")));
        } else if (event.isScanComplete()) {
            scanning = false;
            addLog(QStringLiteral("扫描完成，共发现 ") + QString::number(foundDevices.size()) + QStringLiteral(" 个设备"));
        } else if (event.isConnected()) {
            handleConnected(event.data);
        } else if (event.isDisconnected()) {
            resetAfterDisconnect();
            addLog(QStringLiteral("设备已断开"));
        } else if (event.isConnectionFailed()) {
            addLog(QStringLiteral("连接失败"));
        } else if (event.isProgress()) {
            const auto info = event.progressInfo();
            if (!info)
                return;
            uploadProgress = info->progress;
            addLog(QStringLiteral("进度: ") + QString::number(info->progress) + QStringLiteral("% ") +
                   info->message.value_or(QString()));
            // Either sign counts as the end of the upload: the number 100, or a message containing
            // "发送完成" at whatever percentage it arrives.
            if (info->progress == 100 || info->message.value_or(QString()).contains(QStringLiteral("发送完成"))) {
                addLog(QStringLiteral("✅ 上传完成，刷新文件列表..."));
                // The refresh waits for uploadRefreshDelay. Passing this as the context drops the
                // timer if the object is destroyed before it fires.
                QTimer::singleShot(uploadRefreshDelay, this, [self] {
                    if (!self)
                        return;
                    detach(self->listFiles(true));
                    detach(self->getFreeSpace());
                });
            }
        } else if (event.type == QLatin1String("onFileListUpdated")) {
            if (!event.data || isNone(event.data->value(QStringLiteral("files"))))
                return;
            const QVariant raw = event.data->value(QStringLiteral("files"));
            if (raw.typeId() != QMetaType::QVariantList)
                throw ChannelFormatError("files is not a list");
            // The entries are read into a local list first, so one malformed entry throws before
            // the assignment and leaves the shown files as they were.
            QList<FileInfo> read;
            for (const QVariant& item : raw.toList()) {
                if (item.typeId() != QMetaType::QVariantMap)
                    throw ChannelFormatError("a file is not a map");
                read.append(FileInfo::fromMap(item.toMap()));
            }
            files = read;
            // The old sizes belong to the previous list, so they are cleared before fetchFileSizes
            // asks for the new ones.
            fileSizes.clear();
            addLog(QStringLiteral("✅ 文件列表已更新: ") + QString::number(files.size()) + QStringLiteral(" 个文件"));
            if (!files.isEmpty())
                detach(fetchFileSizes());
        } else if (event.type == QLatin1String("onStorageReady")) {
            if (!event.data)
                return;
            const auto name = textOrNone(*event.data, QStringLiteral("name"));
            addLog(QStringLiteral("✅ 存储设备就绪: ") + name.value_or(QStringLiteral("未知")));
            // This is the first listing after a connect: handleConnected itself does not list
            // files but logs that it waits for the storage.
            detach(listFiles(false));
        } else if (event.type == QLatin1String("onFileDeleted")) {
            // deleteFile just sends the request, so the list and the free space are read again
            // here, once the device reports the deletion.
            addLog(QStringLiteral("✅ 文件已删除"));
            detach(listFiles(false));
            detach(getFreeSpace());
        } else if (event.isFormatProgress()) {
            const auto info = event.formatProgressInfo();
            if (!info)
                return;
            // Stored before the cases below, so formatProgress also takes the value -1 that marks
            // a failed format.
            formatProgress = info->progress;
            addLog(QStringLiteral("📊 ") + info->message.value_or(QStringLiteral("null")));
            if (info->progress == 100) {
                addLog(QStringLiteral("✅ 格式化完成！结果码: ") +
                       (info->resultCode ? QString::number(*info->resultCode) : QStringLiteral("null")));
                // The forced listing clears the known sizes and asks the device again, after
                // formatRefreshDelay.
                QTimer::singleShot(formatRefreshDelay, this, [self] {
                    if (self)
                        detach(self->listFiles(true));
                });
            } else if (info->progress == -1) {
                addLog(QStringLiteral("❌ 格式化失败: ") + info->message.value_or(QStringLiteral("null")));
                if (info->errorCode == 0x3008 && showFormatErrorDialog)
                    showFormatErrorDialog();
            }
        } else if (event.isModeChanged()) {
            const auto info = event.modeChangeInfo();
            if (!info)
                return;
            currentMode = info->mode;
            addLog(QStringLiteral("🔄 模式已切换: ") + info->modeName.value_or(QStringLiteral("null")));
        }
    } catch (const std::exception& e) {
        vemora::log.w(QStringLiteral("[NativeConsoleState] event not handled further: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        redraw();
}

void NativeConsoleState::handleConnected(const std::optional<QVariantMap>& data)
{
    // Must be set before the calls at the end of this method: getCurrentMode and getDeviceUUID run
    // at once up to their first wait, and both turn back while connected is false.
    connected = true;
    addLog(QStringLiteral("✅ 设备连接成功"));
    if (data) {
        const QVariantMap& d = *data;
        // Each pair only when its number is present; a value of the wrong kind
        // ends here, keeping what was read before it.
        if (const auto v = intOrNone(d, QStringLiteral("uid"))) {
            // The number is stored before its hex text is read, so a uidHex of the wrong kind
            // still leaves uid set. The exception then goes to handleEvent and skips the rest of
            // this method, including the two requests at its end.
            uid = v;
            uidHex = textOrNone(d, QStringLiteral("uidHex"));
            addLog(QStringLiteral("📱 UID: ") + QString::number(*v) + QStringLiteral(" (") + orNull(uidHex) + QLatin1Char(')'));
        }
        if (const auto v = intOrNone(d, QStringLiteral("pid"))) {
            pid = v;
            pidHex = textOrNone(d, QStringLiteral("pidHex"));
            addLog(QStringLiteral("🏷️ PID: ") + QString::number(*v) + QStringLiteral(" (") + orNull(pidHex) + QLatin1Char(')'));
        }
        if (const auto v = intOrNone(d, QStringLiteral("vid"))) {
            vid = v;
            vidHex = textOrNone(d, QStringLiteral("vidHex"));
            addLog(QStringLiteral("🏭 VID: ") + QString::number(*v) + QStringLiteral(" (") + orNull(vidHex) + QLatin1Char(')'));
        }
        if (const auto v = textOrNone(d, QStringLiteral("versionName"))) {
            versionName = v;
            versionCode = intOrNone(d, QStringLiteral("versionCode"));
            addLog(QStringLiteral("💾 固件: ") + *v + QStringLiteral(" (") + orNull(versionCode) + QLatin1Char(')'));
        }
        if (const auto v = intOrNone(d, QStringLiteral("sdkType"))) {
            sdkType = v;
            addLog(QStringLiteral("📦 SDK类型: ") + QString::number(*v));
        }
        // Unlike the values above, these three are assigned without a check, so a missing key sets
        // them to none.
        btEnabled = boolOrNone(d, QStringLiteral("btEnabled"));
        musicEnabled = boolOrNone(d, QStringLiteral("musicEnabled"));
        fmEnabled = boolOrNone(d, QStringLiteral("fmEnabled"));
        // The mode number is taken over only together with a mode name; if the name is there
        // without a number, currentMode becomes 0.
        if (const auto name = textOrNone(d, QStringLiteral("currentModeName"))) {
            currentMode = int(intOrNone(d, QStringLiteral("currentMode")).value_or(0));
            addLog(QStringLiteral("📊 当前模式: ") + *name);
        }
    }
    addLog(QStringLiteral("等待存储设备就绪..."));
    // Asks the device for its mode only when the event brought none, which saves a request in the
    // other case.
    if (!data || isNone(data->value(QStringLiteral("currentMode"))))
        detach(getCurrentMode());
    detach(getDeviceUUID());
}

// Drops what was learned about the connected device, so the next device does not appear with its
// ids, firmware or storage figures. The scan results in foundDevices stay.
void NativeConsoleState::resetAfterDisconnect()
{
    connected = false;
    selectedDevice.reset();
    files.clear();
    uuid.reset();
    vid.reset();
    pid.reset();
    uid.reset();
    vidHex.reset();
    pidHex.reset();
    uidHex.reset();
    versionName.reset();
    versionCode.reset();
    sdkType.reset();
    btEnabled.reset();
    musicEnabled.reset();
    fmEnabled.reset();
    totalSpaceText.reset();
    freeSpaceText.reset();
    totalSpaceKB.reset();
    freeSpaceKB.reset();
}

// ---------------------------------------------------------------- operations

QCoro::Task<bool> NativeConsoleState::checkAndRequestPermissions()
{
    QPointer<NativeConsoleState> self(this);
    addLog(QStringLiteral("检查蓝牙权限..."));
    try {
        // The callable is copied into the coroutine frame, so it stays alive during the wait even
        // if the member is reassigned or this object is destroyed.
        PermissionRequest request = permissionRequest;
        const bool granted = co_await request();
        if (!self)
            co_return false;
        if (granted) {
            addLog(QStringLiteral("✅ 蓝牙权限已授予"));
            co_return true;
        }
        addLog(QStringLiteral("❌ 蓝牙权限被拒绝"));
        if (showPermissionDialog)
            showPermissionDialog();
        co_return false;
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("权限检查失败: ") + errorText(e));
        // A refusal, an error and a destroyed console all give false, so the caller must test its
        // own pointer before it logs the result.
        co_return false;
    }
}

// Runs the checks in order: permission, then Bluetooth state, then an attempt to turn Bluetooth
// on. Each failed check logs its reason and returns, so scanning becomes true only once all of
// them have passed.
QCoro::Task<> NativeConsoleState::startScan()
{
    QPointer<NativeConsoleState> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    try {
        const bool permitted = co_await checkAndRequestPermissions();
        if (!self)
            co_return;
        if (!permitted) {
            addLog(QStringLiteral("未获得权限，无法扫描"));
            co_return;
        }
        const bool on = co_await bridge->isBluetoothEnabled();
        if (!self)
            co_return;
        if (on) {
            addLog(QStringLiteral("✅ 蓝牙已开启"));
        } else {
            addLog(QStringLiteral("⚠️ 蓝牙未开启，正在尝试开启..."));
            bool enabled = false;
            // This inner try separates a failed attempt to turn Bluetooth on, which offers the
            // Bluetooth dialog, from other errors, which the outer catch reports as a failed scan.
            try {
                enabled = co_await bridge->enableBluetooth();
            } catch (const std::exception& e) {
                if (!self)
                    co_return;
                addLog(QStringLiteral("❌ 开启蓝牙失败: ") + errorText(e));
                if (showBluetoothDialog)
                    showBluetoothDialog();
                co_return;
            }
            if (!self)
                co_return;
            if (!enabled) {
                addLog(QStringLiteral("❌ 无法开启蓝牙，请手动开启"));
                if (showBluetoothDialog)
                    showBluetoothDialog();
                co_return;
            }
            addLog(QStringLiteral("📶 蓝牙开启请求已发送，等待2秒..."));
            // A true result means just that the request was sent, so the state is read again after
            // enableWait before the scan is allowed.
            co_await QCoro::sleepFor(enableWait);
            if (!self)
                co_return;
            const bool nowOn = co_await bridge->isBluetoothEnabled();
            if (!self)
                co_return;
            if (!nowOn) {
                addLog(QStringLiteral("❌ 蓝牙仍未开启，请手动开启蓝牙"));
                if (showBluetoothDialog)
                    showBluetoothDialog();
                co_return;
            }
            addLog(QStringLiteral("✅ 蓝牙已开启"));
        }
        // The flag and the empty list are set before scan() is called, because device events may
        // arrive while it is awaited and must not be wiped afterwards.
        scanning = true;
        foundDevices.clear();
        redraw();
        addLog(QStringLiteral("开始扫描蓝牙设备..."));
        // Returning from here does not clear scanning; the scan-complete event, stopScan or the
        // catch below does.
        co_await bridge->scan();
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        addLog(QStringLiteral("扫描失败: ") + errorText(e));
        scanning = false;
        redraw();
    }
}

QCoro::Task<> NativeConsoleState::stopScan()
{
    QPointer<NativeConsoleState> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    try {
        co_await bridge->stopScan();
        if (!self)
            co_return;
        // Reached only when the bridge accepted the stop. After an error scanning keeps its value,
        // since the scan may still be running.
        scanning = false;
        addLog(QStringLiteral("已停止扫描"));
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("停止扫描失败: ") + errorText(e));
    }
}

// The device is taken by value, so the copy in the coroutine frame is unaffected when a new scan
// clears foundDevices. A normal return does not mark the device as connected; handleConnected does
// that when the event arrives.
QCoro::Task<> NativeConsoleState::connectDevice(BluetoothDeviceInfo device)
{
    QPointer<NativeConsoleState> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    addLog(QStringLiteral("正在连接设备: ") + device.id);
    selectedDevice = device;
    redraw();
    try {
        co_await bridge->connect(device.id);
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("连接失败: ") + errorText(e));
    }
}

QCoro::Task<> NativeConsoleState::disconnectDevice()
{
    QPointer<NativeConsoleState> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    addLog(QStringLiteral("正在断开设备..."));
    try {
        // Nothing is reset here. The state is cleared by resetAfterDisconnect when the
        // disconnected event arrives, which also covers a device that drops the link by itself.
        co_await bridge->disconnect();
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("断开失败: ") + errorText(e));
    }
}

QCoro::Task<> NativeConsoleState::getDeviceUUID()
{
    QPointer<NativeConsoleState> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    if (!requireConnected(QStringLiteral("❌ 设备未连接")))
        co_return;
    addLog(QStringLiteral("📡 正在获取设备UUID..."));
    try {
        const DeviceUUID result = co_await bridge->getDeviceUUID();
        if (!self)
            co_return;
        uuid = result.uuid;
        addLog(QStringLiteral("✅ 设备UUID: ") + result.uuid);
        addLog(QStringLiteral("   原始字节: ") + QString::number(result.uuidBytes.size()) + QStringLiteral(" bytes"));
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("❌ 获取UUID失败: ") + errorText(e));
    }
}

QCoro::Task<> NativeConsoleState::getCurrentMode()
{
    QPointer<NativeConsoleState> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    // Returns without a log line, unlike the reads that use requireConnected.
    if (!connected)
        co_return;
    addLog(QStringLiteral("📡 正在获取当前设备模式..."));
    try {
        const QVariantMap result = co_await bridge->getCurrentMode();
        if (!self)
            co_return;
        const auto mode = intOrNone(result, QStringLiteral("mode"));
        const auto name = textOrNone(result, QStringLiteral("modeName"));
        // Both values are required here. If one is missing, the exception is caught below, logged
        // as a warning, and currentMode keeps its old value.
        if (!mode || !name)
            throw ChannelFormatError("mode or modeName missing");
        currentMode = int(*mode);
        addLog(QStringLiteral("✅ 当前模式: ") + *name + QStringLiteral(" (mode=") + QString::number(*mode) + QLatin1Char(')'));
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("⚠️ 获取当前模式失败: ") + errorText(e));
    }
}

QCoro::Task<> NativeConsoleState::getStorageCapacity()
{
    QPointer<NativeConsoleState> self(this);
    if (!requireConnected(QStringLiteral("❌ 设备未连接")))
        co_return;
    readingCapacity = true;
    redraw();
    // The two reads run one after the other. Each catches and logs its own errors, so a failed
    // total still lets the free space be read and readingCapacity be cleared at the end.
    co_await getTotalSpace();
    if (self)
        co_await getFreeSpace();
    if (!self)
        co_return;
    readingCapacity = false;
    redraw();
}

QCoro::Task<> NativeConsoleState::getTotalSpace()
{
    QPointer<NativeConsoleState> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    if (!requireConnected(QStringLiteral("❌ 设备未连接")))
        co_return;
    addLog(QStringLiteral("📡 正在获取总存储容量..."));
    try {
        const StorageTotalSpace total = co_await bridge->getTotalSpace();
        if (!self)
            co_return;
        // The display text and the raw KB figure are set together, so they describe the same
        // reading; after an error both keep their earlier values.
        totalSpaceText = total.displayString();
        totalSpaceKB = total.totalSpaceKB;
        addLog(QStringLiteral("✅ 总容量: ") + *totalSpaceText);
        addLog(QStringLiteral("   原始值: ") + QString::number(total.totalSpaceKB) + QStringLiteral(" KB"));
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("❌ 获取总容量失败: ") + errorText(e));
    }
}

QCoro::Task<> NativeConsoleState::getFreeSpace()
{
    QPointer<NativeConsoleState> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    if (!requireConnected(QStringLiteral("❌ 设备未连接")))
        co_return;
    addLog(QStringLiteral("📡 正在获取剩余存储空间..."));
    try {
        const StorageFreeSpace free = co_await bridge->getFreeSpace();
        if (!self)
            co_return;
        freeSpaceText = free.displayString();
        freeSpaceKB = free.freeSpaceKB;
        addLog(QStringLiteral("✅ 剩余空间: ") + *freeSpaceText);
        addLog(QStringLiteral("   原始值: ") + QString::number(free.freeSpaceKB) + QStringLiteral(" KB"));
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("❌ 获取剩余空间失败: ") + errorText(e));
    }
}

QCoro::Task<> NativeConsoleState::listFiles(bool forceRefresh)
{
    QPointer<NativeConsoleState> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    addLog(QStringLiteral("列举文件") + (forceRefresh ? QStringLiteral("（强制刷新）") : QString()) + QStringLiteral("..."));
    // A forced refresh drops the sizes before the request, so old sizes are not shown beside a
    // list that is being reloaded.
    if (forceRefresh)
        fileSizes.clear();
    try {
        const QList<FileInfo> result = co_await bridge->listFiles(forceRefresh);
        if (!self)
            co_return;
        // An empty answer to a forced refresh means the list is still loading: files is left alone
        // and onFileListUpdated delivers the entries. Without force, an empty answer is taken as
        // it is and logged as 0 files.
        if (forceRefresh && result.isEmpty()) {
            addLog(QStringLiteral("正在从设备加载文件..."));
            co_return;
        }
        files = result;
        addLog(QStringLiteral("找到 ") + QString::number(files.size()) + QStringLiteral(" 个文件"));
        if (!files.isEmpty())
            detach(fetchFileSizes());
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("列举文件失败: ") + errorText(e));
    }
}

QCoro::Task<bool> NativeConsoleState::listFilesWithRefresh()
{
    QPointer<NativeConsoleState> self(this);
    // A second pull during a running one starts no new request and reports true at once.
    if (listingOnPull)
        co_return true;
    listingOnPull = true;
    redraw();
    bool ok = true;
    try {
        co_await listFiles(true);
    } catch (const std::exception& e) {
        ok = false;
        if (self)
            addLog(QStringLiteral("❌ 刷新文件列表失败: ") + errorText(e));
    }
    if (!self)
        co_return ok;
    listingOnPull = false;
    if (ok)
        emit fileListRefreshed();
    redraw();
    co_return ok;
}

QCoro::Task<> NativeConsoleState::fetchFileSizes()
{
    QPointer<NativeConsoleState> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    // One run at a time: a call made while another is waiting returns here and starts no second
    // request.
    if (files.isEmpty() || fetchingSizes)
        co_return;
    int count = 0;
    // Folders have no size to fetch. Three entries with one folder give a count of 2, and a list
    // of folders alone ends before fetchingSizes is set.
    for (const FileInfo& f : files)
        count += f.isFile ? 1 : 0;
    if (count == 0)
        co_return;
    fetchingSizes = true;
    addLog(QStringLiteral("开始获取文件大小: ") + QString::number(count) + QStringLiteral(" 个文件"));
    // The bridge may call this after the console is gone, hence the QPointer in place of this.
    std::function<void(int, int)> onProgress = [self](int done, int total) {
        if (self)
            self->addLog(QStringLiteral("获取文件大小: ") + QString::number(done) + QLatin1Char('/') + QString::number(total));
    };
    try {
        // A copy, because an event may replace files while the sizes are being read.
        const QList<FileInfo> asked = files;
        const auto sizes = co_await bridge->getFileSizes(asked, onProgress);
        if (!self)
            co_return;
        fileSizes = sizes;
        // Both the success and the error path must clear this flag, or later calls would return at
        // the check above.
        fetchingSizes = false;
        addLog(QStringLiteral("✅ 文件大小获取完成: ") + QString::number(sizes.size()) + QLatin1Char('/') + QString::number(count));
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        addLog(QStringLiteral("❌ 获取文件大小失败: ") + errorText(e));
        fetchingSizes = false;
    }
    redraw();
}

QCoro::Task<> NativeConsoleState::deleteFile(FileInfo file)
{
    QPointer<NativeConsoleState> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    addLog(QStringLiteral("正在删除: ") + file.name);
    try {
        co_await bridge->deleteFile(file.cluster, file.devIndex);
        if (self)
            addLog(QStringLiteral("删除请求已发送"));
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("❌ 删除失败: ") + errorText(e));
    }
}

QCoro::Task<> NativeConsoleState::formatStorage()
{
    QPointer<NativeConsoleState> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    if (!requireConnected(QStringLiteral("❌ 设备未连接，无法格式化")))
        co_return;
    // Copied into the frame like the permission request, so the callable outlives the wait for the
    // user's answer.
    std::function<QCoro::Task<std::optional<bool>>()> ask = confirmFormat;
    std::optional<bool> answer;
    if (ask)
        answer = co_await ask();
    if (!self)
        co_return;
    // Only an explicit yes goes on. A no, a dialog closed without an answer and an unset
    // confirmFormat all count as a cancel, so nothing is erased without consent.
    if (answer != true) {
        addLog(QStringLiteral("取消格式化"));
        co_return;
    }
    addLog(QStringLiteral("⚠️ 开始格式化，请勿断开连接..."));
    // Clears the 100 or -1 left by an earlier format before new progress events arrive.
    formatProgress = 0;
    try {
        co_await bridge->formatStorage();
        if (self)
            addLog(QStringLiteral("✅ 格式化请求已发送，等待完成..."));
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("❌ 格式化失败: ") + errorText(e));
    }
}

QCoro::Task<> NativeConsoleState::uploadFile()
{
    QPointer<NativeConsoleState> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    if (!requireConnected(QStringLiteral("❌ 设备未连接，无法上传")))
        co_return;
    try {
        addLog(QStringLiteral("选择文件..."));
        std::shared_ptr<FileSelector> selector = m_fileSelector;
        std::optional<QString> picked;
        try {
            picked = co_await selector->openFile(QString(), QList<FileTypeFilter>());
        } catch (const FileSelectorError&) {
            picked.reset();
        }
        if (!self)
            co_return;
        if (!picked || picked->isEmpty()) {
            addLog(QStringLiteral("取消选择"));
            co_return;
        }
        const QFileInfo file(*picked);
        if (!file.exists() || !file.isFile()) {
            addLog(QStringLiteral("❌ 文件不存在"));
            co_return;
        }
        // The size is shown in KB with one decimal, so 1536 bytes read "1.5 KB".
        addLog(QStringLiteral("✅ 已选择文件: ") + file.fileName() + QStringLiteral(" (") +
               QString::number(double(file.size()) / 1024.0, 'f', 1) + QStringLiteral(" KB)"));
        addLog(QStringLiteral("📤 开始上传..."));
        uploadProgress = 0;
        // The file goes out under its bare name while the bridge gets the absolute path. The end
        // of the upload is recognised in handleEvent, which then refreshes the list and the free
        // space.
        co_await bridge->uploadFile(file.absoluteFilePath(), file.fileName());
        if (self)
            addLog(QStringLiteral("✅ 上传请求已发送，等待完成..."));
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("❌ 上传失败: ") + errorText(e));
    }
}

// Not a coroutine itself: it fills in the steps and returns the task of runConsoleQuickTest, which
// decides when each step runs. The steps hold a plain this, so they may be called only while this
// object exists.
QCoro::Task<> NativeConsoleState::runQuickTest()
{
    ConsoleQuickTest test;
    test.startScan = [this] { return startScan(); };
    test.stopScan = [this] { return stopScan(); };
    test.connectFirst = [this]() -> std::optional<QCoro::Task<>> {
        // No task at all, as opposed to a finished one, tells the test that the scan found no
        // device to connect to.
        if (foundDevices.isEmpty())
            return std::nullopt;
        return connectDevice(foundDevices.first());
    };
    test.afterSettle = [this] { return listFiles(false); };
    return runConsoleQuickTest(this, &log, std::move(test), quickScanTime, quickSettleTime);
}

// The caller supplies the complaint so that the log names the refused action; on false it must
// return without calling the bridge.
bool NativeConsoleState::requireConnected(const QString& complaint)
{
    if (connected)
        return true;
    addLog(complaint);
    return false;
}

namespace native_console {

// Gives log lines the word "null" for a missing value, so an absent hex text reads "UID: 5
// (null)".
QString orNull(const std::optional<QString>& v)
{
    return v ? *v : QStringLiteral("null");
}

QString orNull(const std::optional<qint64>& v)
{
    return v ? QString::number(*v) : QStringLiteral("null");
}

} // namespace native_console

} // namespace vemora
