#include "features/device/pages/jieli_native_console_page.h"

#include "features/device/widgets/console_log_panel.h"
#include "features/device/widgets/console_widgets.h"
#include "features/device/widgets/layout_items.h"
#include "features/device/widgets/pull_refresh_list.h"
#include "platform/file_selector.h"
#include "shared/core/router/app_router.h"
#include "shared/providers/container.h"
#include "shared/services/file_selector_provider.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/blur_dialog.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/dialog_parts.h"
#include "shared/widgets/spinner.h"
#include "utils/logger.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

namespace vemora {

using namespace udisk;
using namespace std::chrono_literals;
namespace c = console;

namespace {

void detach(QCoro::Task<> task)
{
    [](QCoro::Task<> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task));
}

// What the file list's pull gestures run: plain coroutines, so the page's
// guard lives in their own frames.
QCoro::Task<bool> refreshFromPull(QPointer<JieliNativeConsolePage> page)
{
    if (!page)
        co_return false;
    co_return co_await page->listFilesWithRefresh();
}

QCoro::Task<> loadMoreFromPull(QPointer<JieliNativeConsolePage> page)
{
    if (page)
        co_await page->loadMoreFiles();
}

// The text form of what an operation raised.
QString errorText(const std::exception& e)
{
    if (const auto* b = dynamic_cast<const BluetoothException*>(&e))
        return b->toString();
    return QString::fromUtf8(e.what());
}

QString orNull(const std::optional<QString>& v)
{
    return v ? *v : QStringLiteral("null");
}
QString orNull(const std::optional<qint64>& v)
{
    return v ? QString::number(*v) : QStringLiteral("null");
}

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
    if (v.typeId() != QMetaType::Bool)
        throw ChannelFormatError(("not a yes/no: " + key).toStdString());
    return v.toBool();
}

// The desktop has no permission service.
QCoro::Task<bool> noPermissionService()
{
    throw PlatformChannelError(QStringLiteral("MissingPluginException"),
                               QStringLiteral("No implementation found for the permission request on this platform"));
    co_return false;
}

} // namespace

JieliNativeConsolePage::JieliNativeConsolePage(Container& container, AppRouter* router, QWidget* parent)
    : QWidget(parent), m_container(container), m_router(router), m_bridge(container.read(jieliNativeServiceProvider))
{
    setObjectName(QStringLiteral("JieliNativeConsolePage"));
    setAutoFillBackground(true);
    m_pull = new PullRefreshController(this);
    {
        QPointer<JieliNativeConsolePage> page(this);
        m_pull->setOnRefresh([page]() -> QCoro::Task<bool> { return refreshFromPull(page); });
        m_pull->setOnLoadMore([page]() -> QCoro::Task<> { return loadMoreFromPull(page); });
    }
    permissionRequest = noPermissionService;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPointer<JieliNativeConsolePage> self(this);
    auto* bar = new AppBar(QStringLiteral("蓝牙U盘测试"), [self] {
        if (self && self->m_router)
            self->m_router->remove(self);
    });
    console::addAppBarAction(bar, QStringLiteral("quickTestButton"), QStringLiteral("▶"), QStringLiteral("快速测试"),
                             [self] { if (self) detach(self->runQuickTest()); });
    console::addAppBarAction(bar, QStringLiteral("clearLogButton"), QStringLiteral("✕"), QStringLiteral("清空日志"),
                             [self] { if (self) self->m_log.clear(); });
    layout->addWidget(bar);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("consoleScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_cards = new QWidget;
    m_cardsLayout = new QVBoxLayout(m_cards);
    m_cardsLayout->setContentsMargins(16, 16, 16, 16);
    m_cardsLayout->setSpacing(16);
    m_scroll->setWidget(m_cards);
    layout->addWidget(m_scroll, 1);
    m_logPanel = new ConsoleLogPanel(&m_log);
    layout->addWidget(m_logPanel);

    JieliNativeEventStream* stream = m_bridge->eventStream();
    connect(stream, &JieliNativeEventStream::event, this, &JieliNativeConsolePage::handleEvent);
    connect(stream, &JieliNativeEventStream::error, this,
            [this](const QString& error) { addLog(QStringLiteral("事件流错误: ") + error); });
    connect(&m_log, &ConsoleLog::changed, this, &JieliNativeConsolePage::redraw);
    addLog(QStringLiteral("页面初始化完成"));
    refreshNow();
}

JieliNativeConsolePage::~JieliNativeConsolePage()
{
    disconnect(m_bridge->eventStream(), nullptr, this, nullptr);
    if (connected) {
        detach([](std::shared_ptr<JieliNativeService> b) -> QCoro::Task<> {
            try {
                co_await b->disconnect();
            } catch (const std::exception&) {
            }
        }(m_bridge));
    }
}

void JieliNativeConsolePage::redraw()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        if (m_refreshQueued)
            refreshNow();
    });
}

void JieliNativeConsolePage::refreshNow()
{
    m_refreshQueued = false;
    QString focusName;
    if (QWidget* focus = QApplication::focusWidget(); focus && m_cards->isAncestorOf(focus))
        focusName = focus->objectName();
    const int scroll = m_scroll->verticalScrollBar()->value();
    setUpdatesEnabled(false);
    discardLayoutItems(m_cardsLayout, true);
    m_cardsLayout->addWidget(buildNoteSection());
    m_cardsLayout->addWidget(buildScanSection());
    if (selectedDevice)
        m_cardsLayout->addWidget(buildDeviceDetailSection());
    if (connected) {
        m_cardsLayout->addWidget(buildAuthInfoSection());
        m_cardsLayout->addWidget(buildStorageSection());
    }
    m_cardsLayout->addStretch(1);
    setUpdatesEnabled(true);
    if (!focusName.isEmpty())
        if (auto* w = m_cards->findChild<QWidget*>(focusName); w && w->isEnabled())
            w->setFocus();
    // The rebuilt column is laid out on the next turn; keep where it was scrolled to.
    m_scroll->verticalScrollBar()->setValue(scroll);
    QPointer<QScrollArea> area(m_scroll);
    QTimer::singleShot(0, m_scroll, [area, scroll] {
        if (area)
            area->verticalScrollBar()->setValue(scroll);
    });
}

// ---------------------------------------------------------------- events

void JieliNativeConsolePage::handleEvent(const JieliNativeEvent& event)
{
    addLog(QStringLiteral("事件: ") + event.type);
    QPointer<JieliNativeConsolePage> self(this);
    try {
        if (event.isDeviceFound()) {
            const auto device = event.deviceInfo();
            if (!device)
                return;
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
            if (info->progress == 100 || info->message.value_or(QString()).contains(QStringLiteral("发送完成"))) {
                addLog(QStringLiteral("✅ 上传完成，刷新文件列表..."));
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
            QList<FileInfo> read;
            for (const QVariant& item : raw.toList()) {
                if (item.typeId() != QMetaType::QVariantMap)
                    throw ChannelFormatError("a file is not a map");
                read.append(FileInfo::fromMap(item.toMap()));
            }
            files = read;
            fileSizes.clear();
            addLog(QStringLiteral("✅ 文件列表已更新: ") + QString::number(files.size()) + QStringLiteral(" 个文件"));
            if (!files.isEmpty())
                detach(fetchFileSizes());
        } else if (event.type == QLatin1String("onStorageReady")) {
            if (!event.data)
                return;
            const auto name = textOrNone(*event.data, QStringLiteral("name"));
            addLog(QStringLiteral("✅ 存储设备就绪: ") + name.value_or(QStringLiteral("未知")));
            detach(listFiles(false));
        } else if (event.type == QLatin1String("onFileDeleted")) {
            addLog(QStringLiteral("✅ 文件已删除"));
            detach(listFiles(false));
            detach(getFreeSpace());
        } else if (event.isFormatProgress()) {
            const auto info = event.formatProgressInfo();
            if (!info)
                return;
            formatProgress = info->progress;
            addLog(QStringLiteral("📊 ") + info->message.value_or(QStringLiteral("null")));
            if (info->progress == 100) {
                addLog(QStringLiteral("✅ 格式化完成！结果码: ") +
                       (info->resultCode ? QString::number(*info->resultCode) : QStringLiteral("null")));
                QTimer::singleShot(formatRefreshDelay, this, [self] {
                    if (self)
                        detach(self->listFiles(true));
                });
            } else if (info->progress == -1) {
                addLog(QStringLiteral("❌ 格式化失败: ") + info->message.value_or(QStringLiteral("null")));
                if (info->errorCode == 0x3008)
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
        log.w(QStringLiteral("[JieliNativeConsolePage] event not handled further: ") + QString::fromUtf8(e.what()));
    }
    if (self)
        redraw();
}

void JieliNativeConsolePage::handleConnected(const std::optional<QVariantMap>& data)
{
    connected = true;
    addLog(QStringLiteral("✅ 设备连接成功"));
    if (data) {
        const QVariantMap& d = *data;
        // Each pair only when its number is present; a value of the wrong kind
        // ends here, keeping what was read before it.
        if (const auto v = intOrNone(d, QStringLiteral("uid"))) {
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
        btEnabled = boolOrNone(d, QStringLiteral("btEnabled"));
        musicEnabled = boolOrNone(d, QStringLiteral("musicEnabled"));
        fmEnabled = boolOrNone(d, QStringLiteral("fmEnabled"));
        if (const auto name = textOrNone(d, QStringLiteral("currentModeName"))) {
            currentMode = int(intOrNone(d, QStringLiteral("currentMode")).value_or(0));
            addLog(QStringLiteral("📊 当前模式: ") + *name);
        }
    }
    addLog(QStringLiteral("等待存储设备就绪..."));
    if (!data || isNone(data->value(QStringLiteral("currentMode"))))
        detach(getCurrentMode());
    detach(getDeviceUUID());
}

void JieliNativeConsolePage::resetAfterDisconnect()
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

QCoro::Task<bool> JieliNativeConsolePage::checkAndRequestPermissions()
{
    QPointer<JieliNativeConsolePage> self(this);
    addLog(QStringLiteral("检查蓝牙权限..."));
    try {
        PermissionRequest request = permissionRequest;
        const bool granted = co_await request();
        if (!self)
            co_return false;
        if (granted) {
            addLog(QStringLiteral("✅ 蓝牙权限已授予"));
            co_return true;
        }
        addLog(QStringLiteral("❌ 蓝牙权限被拒绝"));
        showPermissionDialog();
        co_return false;
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("权限检查失败: ") + errorText(e));
        co_return false;
    }
}

QCoro::Task<> JieliNativeConsolePage::startScan()
{
    QPointer<JieliNativeConsolePage> self(this);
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
            try {
                enabled = co_await bridge->enableBluetooth();
            } catch (const std::exception& e) {
                if (!self)
                    co_return;
                addLog(QStringLiteral("❌ 开启蓝牙失败: ") + errorText(e));
                showBluetoothDialog();
                co_return;
            }
            if (!self)
                co_return;
            if (!enabled) {
                addLog(QStringLiteral("❌ 无法开启蓝牙，请手动开启"));
                showBluetoothDialog();
                co_return;
            }
            addLog(QStringLiteral("📶 蓝牙开启请求已发送，等待2秒..."));
            co_await QCoro::sleepFor(enableWait);
            if (!self)
                co_return;
            const bool nowOn = co_await bridge->isBluetoothEnabled();
            if (!self)
                co_return;
            if (!nowOn) {
                addLog(QStringLiteral("❌ 蓝牙仍未开启，请手动开启蓝牙"));
                showBluetoothDialog();
                co_return;
            }
            addLog(QStringLiteral("✅ 蓝牙已开启"));
        }
        scanning = true;
        foundDevices.clear();
        redraw();
        addLog(QStringLiteral("开始扫描蓝牙设备..."));
        co_await bridge->scan();
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        addLog(QStringLiteral("扫描失败: ") + errorText(e));
        scanning = false;
        redraw();
    }
}

QCoro::Task<> JieliNativeConsolePage::stopScan()
{
    QPointer<JieliNativeConsolePage> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    try {
        co_await bridge->stopScan();
        if (!self)
            co_return;
        scanning = false;
        addLog(QStringLiteral("已停止扫描"));
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("停止扫描失败: ") + errorText(e));
    }
}

QCoro::Task<> JieliNativeConsolePage::connectDevice(BluetoothDeviceInfo device)
{
    QPointer<JieliNativeConsolePage> self(this);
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

QCoro::Task<> JieliNativeConsolePage::disconnectDevice()
{
    QPointer<JieliNativeConsolePage> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    addLog(QStringLiteral("正在断开设备..."));
    try {
        co_await bridge->disconnect();
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("断开失败: ") + errorText(e));
    }
}

QCoro::Task<> JieliNativeConsolePage::getDeviceUUID()
{
    QPointer<JieliNativeConsolePage> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    if (!connected) {
        addLog(QStringLiteral("❌ 设备未连接"));
        co_return;
    }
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

QCoro::Task<> JieliNativeConsolePage::getCurrentMode()
{
    QPointer<JieliNativeConsolePage> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    if (!connected)
        co_return;
    addLog(QStringLiteral("📡 正在获取当前设备模式..."));
    try {
        const QVariantMap result = co_await bridge->getCurrentMode();
        if (!self)
            co_return;
        const auto mode = intOrNone(result, QStringLiteral("mode"));
        const auto name = textOrNone(result, QStringLiteral("modeName"));
        if (!mode || !name)
            throw ChannelFormatError("mode or modeName missing");
        currentMode = int(*mode);
        addLog(QStringLiteral("✅ 当前模式: ") + *name + QStringLiteral(" (mode=") + QString::number(*mode) + QLatin1Char(')'));
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("⚠️ 获取当前模式失败: ") + errorText(e));
    }
}

QCoro::Task<> JieliNativeConsolePage::getStorageCapacity()
{
    QPointer<JieliNativeConsolePage> self(this);
    if (!connected) {
        addLog(QStringLiteral("❌ 设备未连接"));
        co_return;
    }
    readingCapacity = true;
    redraw();
    co_await getTotalSpace();
    if (self)
        co_await getFreeSpace();
    if (!self)
        co_return;
    readingCapacity = false;
    redraw();
}

QCoro::Task<> JieliNativeConsolePage::getTotalSpace()
{
    QPointer<JieliNativeConsolePage> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    if (!connected) {
        addLog(QStringLiteral("❌ 设备未连接"));
        co_return;
    }
    addLog(QStringLiteral("📡 正在获取总存储容量..."));
    try {
        const StorageTotalSpace total = co_await bridge->getTotalSpace();
        if (!self)
            co_return;
        totalSpaceText = total.displayString();
        totalSpaceKB = total.totalSpaceKB;
        addLog(QStringLiteral("✅ 总容量: ") + *totalSpaceText);
        addLog(QStringLiteral("   原始值: ") + QString::number(total.totalSpaceKB) + QStringLiteral(" KB"));
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("❌ 获取总容量失败: ") + errorText(e));
    }
}

QCoro::Task<> JieliNativeConsolePage::getFreeSpace()
{
    QPointer<JieliNativeConsolePage> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    if (!connected) {
        addLog(QStringLiteral("❌ 设备未连接"));
        co_return;
    }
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

QCoro::Task<> JieliNativeConsolePage::listFiles(bool forceRefresh)
{
    QPointer<JieliNativeConsolePage> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    addLog(QStringLiteral("列举文件") + (forceRefresh ? QStringLiteral("（强制刷新）") : QString()) + QStringLiteral("..."));
    if (forceRefresh)
        fileSizes.clear();
    try {
        const QList<FileInfo> result = co_await bridge->listFiles(forceRefresh);
        if (!self)
            co_return;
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

QCoro::Task<bool> JieliNativeConsolePage::listFilesWithRefresh()
{
    QPointer<JieliNativeConsolePage> self(this);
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
        m_pull->setFooter(PullRefreshController::Footer::idle); // a fresh list
    redraw();
    co_return ok;
}

QCoro::Task<> JieliNativeConsolePage::loadMoreFiles()
{
    m_pull->setFooter(PullRefreshController::Footer::noMore);
    co_return;
}

QCoro::Task<> JieliNativeConsolePage::fetchFileSizes()
{
    QPointer<JieliNativeConsolePage> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    if (files.isEmpty() || fetchingSizes)
        co_return;
    int count = 0;
    for (const FileInfo& f : files)
        count += f.isFile ? 1 : 0;
    if (count == 0)
        co_return;
    fetchingSizes = true;
    addLog(QStringLiteral("开始获取文件大小: ") + QString::number(count) + QStringLiteral(" 个文件"));
    std::function<void(int, int)> onProgress = [self](int done, int total) {
        if (self)
            self->addLog(QStringLiteral("获取文件大小: ") + QString::number(done) + QLatin1Char('/') + QString::number(total));
    };
    try {
        const QList<FileInfo> asked = files;
        const auto sizes = co_await bridge->getFileSizes(asked, onProgress);
        if (!self)
            co_return;
        fileSizes = sizes;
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

QCoro::Task<> JieliNativeConsolePage::deleteFile(FileInfo file)
{
    QPointer<JieliNativeConsolePage> self(this);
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

QCoro::Task<> JieliNativeConsolePage::formatStorage()
{
    QPointer<JieliNativeConsolePage> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    if (!connected) {
        addLog(QStringLiteral("❌ 设备未连接，无法格式化"));
        co_return;
    }
    const QString text = QStringLiteral("格式化将删除U盘中的所有数据，且无法恢复！\n\n确定要继续吗？");
    const QString confirm = QStringLiteral("确定格式化");
    const QString title = QStringLiteral("⚠ 警告");
    const std::optional<QString> cancel = QStringLiteral("取消");
    const std::optional<bool> answer = co_await ConfirmDialog::show(this, text, confirm, title, cancel);
    if (!self)
        co_return;
    if (answer != true) {
        addLog(QStringLiteral("取消格式化"));
        co_return;
    }
    addLog(QStringLiteral("⚠️ 开始格式化，请勿断开连接..."));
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

QCoro::Task<> JieliNativeConsolePage::uploadFile()
{
    QPointer<JieliNativeConsolePage> self(this);
    std::shared_ptr<JieliNativeService> bridge = m_bridge;
    if (!connected) {
        addLog(QStringLiteral("❌ 设备未连接，无法上传"));
        co_return;
    }
    try {
        addLog(QStringLiteral("选择文件..."));
        std::shared_ptr<FileSelector> selector = m_container.read(fileSelectorProvider);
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
        addLog(QStringLiteral("✅ 已选择文件: ") + file.fileName() + QStringLiteral(" (") +
               QString::number(double(file.size()) / 1024.0, 'f', 1) + QStringLiteral(" KB)"));
        addLog(QStringLiteral("📤 开始上传..."));
        uploadProgress = 0;
        co_await bridge->uploadFile(file.absoluteFilePath(), file.fileName());
        if (self)
            addLog(QStringLiteral("✅ 上传请求已发送，等待完成..."));
    } catch (const std::exception& e) {
        if (self)
            addLog(QStringLiteral("❌ 上传失败: ") + errorText(e));
    }
}

QCoro::Task<> JieliNativeConsolePage::runQuickTest()
{
    QPointer<JieliNativeConsolePage> self(this);
    addLog(QStringLiteral("========== 开始快速测试 =========="));
    co_await startScan();
    if (!self)
        co_return;
    co_await QCoro::sleepFor(quickScanTime);
    if (!self)
        co_return;
    co_await stopScan();
    if (!self)
        co_return;
    if (!foundDevices.isEmpty()) {
        const BluetoothDeviceInfo first = foundDevices.first();
        co_await connectDevice(first);
        if (!self)
            co_return;
        co_await QCoro::sleepFor(quickSettleTime);
        if (!self)
            co_return;
        co_await listFiles(false);
        if (!self)
            co_return;
    } else {
        addLog(QStringLiteral("未发现设备，测试终止"));
    }
    addLog(QStringLiteral("========== 快速测试完成 =========="));
}

// ---------------------------------------------------------------- dialogs

namespace {

// A blur dialog with a title, lines of text and buttons that close it.
void showInfoDialog(QWidget* page, const QString& objectName, const QString& title,
                    std::function<void(QVBoxLayout*)> body, QStringList buttons)
{
    auto task = showBlurDialog<bool>(page, [=](BlurDialog* dialog) -> QWidget* {
        QWidget* card = makeDialogCard(330);
        card->setObjectName(objectName);
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(20, 16, 20, 16);
        auto* heading = new QLabel(title);
        heading->setTextFormat(Qt::PlainText);
        heading->setProperty("consoleTitle", true);
        layout->addWidget(heading);
        auto* area = new QScrollArea;
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setMaximumHeight(340);
        auto* inner = new QWidget;
        auto* lines = new QVBoxLayout(inner);
        body(lines);
        area->setWidget(inner);
        layout->addWidget(area);
        auto* row = new QHBoxLayout;
        for (int i = 0; i < buttons.size(); ++i) {
            auto* b = makeDialogButton(buttons[i], i == buttons.size() - 1, objectName + QStringLiteral("Button") + QString::number(i));
            QObject::connect(b, &QPushButton::clicked, dialog, [dialog] { dialog->finish(true); });
            row->addWidget(b);
        }
        layout->addLayout(row);
        return card;
    });
    detach([](QCoro::Task<std::optional<bool>> t) -> QCoro::Task<> { co_await std::move(t); }(std::move(task)));
}

QLabel* dialogLine(const QString& text, bool bold = false)
{
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    if (bold)
        l->setProperty("consoleTitle", true);
    return l;
}

} // namespace

void JieliNativeConsolePage::showFormatErrorDialog()
{
    showInfoDialog(this, QStringLiteral("formatErrorDialog"), QStringLiteral("ⓘ 格式化不可用"), [](QVBoxLayout* l) {
        l->addWidget(dialogLine(QStringLiteral("设备不支持蓝牙格式化功能或当前状态不允许格式化。"), true));
        l->addWidget(dialogLine(QStringLiteral("可能的原因："), true));
        l->addWidget(dialogLine(QStringLiteral("• 设备正在播放音乐")));
        l->addWidget(dialogLine(QStringLiteral("• U盘被写保护")));
        l->addWidget(dialogLine(QStringLiteral("• 设备固件不支持此功能")));
        l->addWidget(dialogLine(QStringLiteral("建议的解决方法："), true));
        l->addWidget(dialogLine(QStringLiteral("1. 将U盘从设备中取出")));
        l->addWidget(dialogLine(QStringLiteral("2. 插入电脑")));
        l->addWidget(dialogLine(QStringLiteral("3. 使用电脑格式化为 FAT32 格式")));
        l->addWidget(dialogLine(QStringLiteral("4. 重新插入设备")));
        // The command is shown for reading only; nothing runs it.
        auto* box = new QFrame;
        box->setProperty("consoleTint", QStringLiteral("grey"));
        auto* v = new QVBoxLayout(box);
        v->addWidget(dialogLine(QStringLiteral("macOS 命令："), true));
        auto* command = c::monoChip(QStringLiteral("diskutil eraseDisk FAT32 \"UDISK\" MBRFormat /dev/disk4"));
        command->setObjectName(QStringLiteral("formatCommand"));
        command->setWordWrap(true);
        v->addWidget(command);
        l->addWidget(box);
    }, {QStringLiteral("知道了")});
}

void JieliNativeConsolePage::showBluetoothDialog()
{
    showInfoDialog(this, QStringLiteral("bluetoothDialog"), QStringLiteral("蓝牙未开启"), [](QVBoxLayout* l) {
        l->addWidget(dialogLine(QStringLiteral("请在系统设置中开启蓝牙后重试。")));
    }, {QStringLiteral("确定")});
}

void JieliNativeConsolePage::showPermissionDialog()
{
    showInfoDialog(this, QStringLiteral("permissionDialog"), QStringLiteral("需要蓝牙权限"), [](QVBoxLayout* l) {
        l->addWidget(dialogLine(QStringLiteral("此功能需要蓝牙扫描和连接权限才能正常工作。\n\n请在设置中授予权限。")));
    }, {QStringLiteral("取消"), QStringLiteral("去设置")});
}

// ---------------------------------------------------------------- cards

QWidget* JieliNativeConsolePage::buildNoteSection()
{
    auto* card = c::card(QStringLiteral("noteCard"));
    auto* row = new QHBoxLayout;
    row->addWidget(c::label(QStringLiteral("ℹ"), QStringLiteral("blue")));
    auto* text = new QLabel(QStringLiteral("使用杰理官方SDK实现，依赖 jl_bluetooth_rcsp 插件"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    c::cardLayout(card)->addLayout(row);
    return card;
}

QWidget* JieliNativeConsolePage::buildScanSection()
{
    QPointer<JieliNativeConsolePage> self(this);
    auto* card = c::card(QStringLiteral("scanCard"));
    auto* title = c::titleRow(QString(), QStringLiteral("设备扫描"));
    if (scanning) {
        title->addWidget(new Spinner(16, 2.0));
        title->addWidget(c::smallButton(QStringLiteral("stopScanButton"), QStringLiteral("amber"), QStringLiteral("■"),
                                        QStringLiteral("停止"), [self] { if (self) detach(self->stopScan()); }));
    } else {
        title->addWidget(c::smallButton(QStringLiteral("scanButton"), QStringLiteral("blue"), QString(),
                                        QStringLiteral("扫描"), [self] { if (self) detach(self->startScan()); }));
    }
    c::cardLayout(card)->addLayout(title);
    auto* box = new QScrollArea;
    box->setObjectName(QStringLiteral("deviceBox"));
    box->setFixedHeight(200);
    box->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* rows = new QVBoxLayout(inner);
    if (foundDevices.isEmpty()) {
        rows->addStretch(1);
        auto* empty = c::label(QStringLiteral("暂无设备"), QStringLiteral("grey"));
        empty->setAlignment(Qt::AlignCenter);
        rows->addWidget(empty);
        rows->addStretch(1);
    } else {
        for (const BluetoothDeviceInfo& device : foundDevices) {
            const bool selected = selectedDevice && selectedDevice->id == device.id;
            auto* row = new QFrame;
            row->setObjectName(QStringLiteral("deviceRow_") + device.id);
            row->setProperty("consoleRow", selected ? QStringLiteral("selected") : QStringLiteral("plain"));
            auto* h = new QHBoxLayout(row);
            auto* texts = new QVBoxLayout;
            auto* name = new QLabel(device.name.value_or(QStringLiteral("未知设备")));
            name->setTextFormat(Qt::PlainText);
            name->setObjectName(QStringLiteral("deviceName_") + device.id);
            name->setProperty("consoleTitle", true);
            texts->addWidget(name);
            auto* sub = new QLabel(device.id + QStringLiteral("\nRSSI: ") +
                                   (device.rssi ? QString::number(*device.rssi) : QStringLiteral("N/A")) + QStringLiteral(" dBm"));
            sub->setTextFormat(Qt::PlainText);
            sub->setProperty("textRole", QStringLiteral("subdued"));
            texts->addWidget(sub);
            h->addLayout(texts, 1);
            if (connected && selected)
                h->addWidget(c::smallButton(QStringLiteral("disconnectButton_") + device.id, QStringLiteral("red"), QString(),
                                            QStringLiteral("断开"), [self] { if (self) detach(self->disconnectDevice()); }));
            else
                h->addWidget(c::smallButton(QStringLiteral("connectButton_") + device.id, QStringLiteral("blue"), QString(),
                                            QStringLiteral("连接"), [self, device] {
                                                if (self)
                                                    detach(self->connectDevice(device));
                                            }));
            rows->addWidget(row);
        }
        rows->addStretch(1);
    }
    box->setWidget(inner);
    c::cardLayout(card)->addWidget(box);
    return card;
}

QWidget* JieliNativeConsolePage::buildDeviceDetailSection()
{
    auto* card = c::card(QStringLiteral("deviceCard"));
    auto* l = c::cardLayout(card);
    l->addLayout(c::titleRow(QStringLiteral("ℹ"), QStringLiteral("设备详情")));
    l->addWidget(c::infoRow(QStringLiteral("设备名称"), selectedDevice->name.value_or(QStringLiteral("未知"))));
    l->addWidget(c::infoRow(QStringLiteral("MAC地址"), selectedDevice->id));
    l->addWidget(c::infoRow(QStringLiteral("信号强度"),
                            (selectedDevice->rssi ? QString::number(*selectedDevice->rssi) : QStringLiteral("N/A")) +
                                QStringLiteral(" dBm")));
    l->addWidget(c::infoRow(QStringLiteral("连接状态"), connected ? QStringLiteral("已连接") : QStringLiteral("未连接"),
                            connected ? QStringLiteral("green") : QStringLiteral("red")));
    return card;
}

QWidget* JieliNativeConsolePage::buildAuthInfoSection()
{
    QPointer<JieliNativeConsolePage> self(this);
    auto* card = c::card(QStringLiteral("authCard"));
    auto* l = c::cardLayout(card);
    auto* title = c::titleRow(QString(), QStringLiteral("认证信息"));
    title->addWidget(c::badge(QStringLiteral("✓"), QStringLiteral("已认证"), QStringLiteral("teal")));
    l->addLayout(title);
    auto* block = new QFrame;
    block->setProperty("consoleTint", QStringLiteral("grey"));
    auto* b = new QVBoxLayout(block);
    auto idRow = [b](const QString& label, const std::optional<QString>& hexText, const std::optional<qint64>& number) {
        auto* h = new QHBoxLayout;
        auto* name = new QLabel(label);
        name->setTextFormat(Qt::PlainText);
        name->setMinimumWidth(110);
        h->addWidget(name);
        auto* chip = c::monoChip(hexText.value_or(QStringLiteral("未知")));
        chip->setObjectName(QStringLiteral("id_") + label);
        h->addWidget(chip);
        if (number)
            h->addWidget(new QLabel(QLatin1Char('(') + QString::number(*number) + QLatin1Char(')')));
        h->addStretch(1);
        b->addLayout(h);
    };
    idRow(QStringLiteral("VID (厂商ID)"), vidHex, vid);
    idRow(QStringLiteral("PID (产品ID)"), pidHex, pid);
    idRow(QStringLiteral("UID (设备ID)"), uidHex, uid);
    auto* uuidRow = new QHBoxLayout;
    uuidRow->addWidget(new QLabel(QStringLiteral("UUID")));
    if (!uuid) {
        auto* none = new QLabel(QStringLiteral("未获取"));
        none->setObjectName(QStringLiteral("uuidMissing"));
        uuidRow->addWidget(none, 1);
        auto* fetch = new QToolButton;
        fetch->setObjectName(QStringLiteral("fetchUuidButton"));
        fetch->setText(QStringLiteral("⤓"));
        fetch->setAccessibleName(QStringLiteral("获取 UUID"));
        fetch->setToolTip(QStringLiteral("获取 UUID"));
        connect(fetch, &QToolButton::clicked, this, [self] { if (self) detach(self->getDeviceUUID()); });
        uuidRow->addWidget(fetch);
    } else {
        auto* chip = c::monoChip(*uuid);
        chip->setObjectName(QStringLiteral("uuidChip"));
        chip->setWordWrap(true);
        uuidRow->addWidget(chip, 1);
        auto* copy = new QToolButton;
        copy->setObjectName(QStringLiteral("copyUuidButton"));
        copy->setText(QStringLiteral("复制"));
        copy->setAccessibleName(QStringLiteral("复制 UUID"));
        copy->setToolTip(QStringLiteral("复制 UUID"));
        const QString text = *uuid;
        connect(copy, &QToolButton::clicked, this, [self, text] {
            if (!self)
                return;
            QGuiApplication::clipboard()->setText(text);
            self->m_container.read(toastServiceProvider)->show(QStringLiteral("UUID 已复制"), 1s);
        });
        uuidRow->addWidget(copy);
    }
    b->addLayout(uuidRow);
    l->addWidget(block);

    if (sdkType)
        l->addWidget(c::infoRow(QStringLiteral("SDK类型"), QString::number(*sdkType)));
    if (versionName && !versionName->isEmpty())
        l->addWidget(c::infoRow(QStringLiteral("固件版本"), *versionName + QStringLiteral(" (") + orNull(versionCode) + QLatin1Char(')')));
    else if (versionCode && *versionCode > 0)
        l->addWidget(c::infoRow(QStringLiteral("固件版本号"), QString::number(*versionCode)));
    l->addWidget(c::infoRow(QStringLiteral("当前模式"), DeviceMode::getName(currentMode)));
    auto flag = [l](const QString& label, const std::optional<bool>& on) {
        const bool yes = on.value_or(false);
        l->addWidget(c::infoRow(label, yes ? QStringLiteral("✓") : QStringLiteral("✗"),
                                yes ? QStringLiteral("green") : QStringLiteral("red")));
    };
    flag(QStringLiteral("蓝牙功能"), btEnabled);
    flag(QStringLiteral("音乐功能"), musicEnabled);
    flag(QStringLiteral("FM功能"), fmEnabled);
    l->addWidget(c::infoRow(QStringLiteral("支持USB"), QStringLiteral("✓"), QStringLiteral("green")));
    return card;
}

QWidget* JieliNativeConsolePage::buildStorageSection()
{
    QPointer<JieliNativeConsolePage> self(this);
    auto* card = c::card(QStringLiteral("storageCard"));
    auto* l = c::cardLayout(card);
    auto* header = c::titleRow(QString(), QStringLiteral("存储操作"));
    std::function<void()> capacity;
    if (!readingCapacity)
        capacity = [self] { if (self) detach(self->getStorageCapacity()); };
    header->addWidget(c::smallButton(QStringLiteral("capacityButton"), QStringLiteral("blue"), QStringLiteral("⟳"),
                                     QStringLiteral("获取容量"), capacity));
    header->addWidget(c::smallButton(QStringLiteral("uploadButton"), QStringLiteral("teal"), QStringLiteral("⤒"),
                                     QStringLiteral("上传"), [self] { if (self) detach(self->uploadFile()); }));
    l->addLayout(header);

    auto* box = new QFrame;
    box->setProperty("consoleTint", QStringLiteral("teal"));
    auto* v = new QVBoxLayout(box);
    auto* row = new QHBoxLayout;
    auto* names = new QVBoxLayout;
    names->addWidget(new QLabel(QStringLiteral("当前存储: U盘")));
    names->addWidget(new QLabel(QStringLiteral("类型: USB存储")));
    row->addLayout(names, 1);
    row->addWidget(c::smallButton(QStringLiteral("formatButton"), QStringLiteral("red"), QString(),
                                  QStringLiteral("格式化"), [self] { if (self) detach(self->formatStorage()); }));
    v->addLayout(row);
    if (totalSpaceText || freeSpaceText) {
        auto* chips = new QHBoxLayout;
        if (totalSpaceText) {
            auto* chip = c::chip(QStringLiteral("总计: ") + *totalSpaceText, QStringLiteral("blue"));
            chip->setObjectName(QStringLiteral("totalChip"));
            chips->addWidget(chip);
        }
        if (freeSpaceText) {
            auto* chip = c::chip(QStringLiteral("剩余: ") + *freeSpaceText, QStringLiteral("teal"));
            chip->setObjectName(QStringLiteral("freeChip"));
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        v->addLayout(chips);
    }
    if (totalSpaceKB && freeSpaceKB) {
        const qint64 used = *totalSpaceKB - *freeSpaceKB;
        QString text = QStringLiteral("已用: ") + QString::number(double(used) / 1024.0, 'f', 2) + QStringLiteral(" MB");
        // A total of 0 KB gives no percentage.
        if (*totalSpaceKB > 0)
            text += QStringLiteral(" (") + QString::number(double(used) * 100.0 / double(*totalSpaceKB), 'f', 1) +
                    QStringLiteral("%)");
        auto* usedLabel = new QLabel(text);
        usedLabel->setTextFormat(Qt::PlainText);
        usedLabel->setObjectName(QStringLiteral("usedLabel"));
        v->addWidget(usedLabel);
    }
    l->addWidget(box);
    if (uploadProgress > 0 && uploadProgress < 100)
        l->addWidget(c::progressBlock(QStringLiteral("uploadProgress"), QStringLiteral("上传进度"), uploadProgress));
    if (formatProgress > 0 && formatProgress < 100)
        l->addWidget(c::progressBlock(QStringLiteral("formatProgress"), QStringLiteral("格式化进度"), formatProgress));

    auto* browserHead = c::titleRow(QString(), QStringLiteral("文件浏览"));
    if (listingOnPull)
        browserHead->insertWidget(2, new Spinner(16, 2.0));
    std::function<void()> refresh;
    if (!listingOnPull)
        refresh = [self] { if (self) detach(self->listFiles(true)); };
    browserHead->addWidget(c::smallButton(QStringLiteral("browserRefreshButton"), QStringLiteral("amber"),
                                          QStringLiteral("⟳"), QStringLiteral("刷新"), refresh));
    l->addLayout(browserHead);

    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("fileList"));
    area->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* rows = new QVBoxLayout(inner);
    rows->setSpacing(2);
    if (files.isEmpty()) {
        rows->addStretch(1);
        for (const QString& text : {QStringLiteral("暂无文件"), QStringLiteral("下拉刷新获取文件列表")}) {
            auto* label = new QLabel(text);
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            rows->addWidget(label);
        }
        rows->addStretch(1);
    } else {
        for (const FileInfo& entry : files) {
            auto* r = new QFrame;
            r->setProperty("consoleRow", QStringLiteral("plain"));
            auto* h = new QHBoxLayout(r);
            h->addWidget(c::chip(entry.isFile ? QStringLiteral("≡") : QStringLiteral("▣"),
                                 entry.isFile ? QStringLiteral("blue") : QStringLiteral("amber")));
            auto* texts = new QVBoxLayout;
            auto* name = new QLabel;
            name->setText(name->fontMetrics().elidedText(entry.name, Qt::ElideRight, 360));
            texts->addWidget(name);
            QString second;
            if (!entry.isFile)
                second = QStringLiteral("文件夹");
            else if (fileSizes.contains(entry.cluster))
                second = fileSizes.value(entry.cluster).displayString() + QStringLiteral(" (cluster: ") +
                         QString::number(entry.cluster) + QLatin1Char(')');
            else if (fetchingSizes)
                second = QStringLiteral("获取中...");
            else
                second = QStringLiteral("cluster: ") + QString::number(entry.cluster);
            auto* sub = new QLabel(second);
            sub->setTextFormat(Qt::PlainText);
            sub->setProperty("textRole", QStringLiteral("subdued"));
            texts->addWidget(sub);
            h->addLayout(texts, 1);
            if (entry.isFile) {
                auto* del = c::smallButton(QStringLiteral("deleteButton_") + QString::number(entry.cluster),
                                           QStringLiteral("red"), QStringLiteral("✕"), QString(),
                                           [self, entry] { if (self) detach(self->deleteFile(entry)); });
                del->setAccessibleName(QStringLiteral("删除 ") + entry.name);
                h->addWidget(del);
            } else {
                const QString folder = entry.name;
                auto* open = c::smallButton(QStringLiteral("openFolder_") + QString::number(entry.cluster),
                                            QStringLiteral("grey"), QString(), QStringLiteral("›"), [self, folder] {
                                                if (self)
                                                    self->addLog(QStringLiteral("进入文件夹: ") + folder);
                                            });
                open->setAccessibleName(QStringLiteral("打开 ") + entry.name);
                h->addWidget(open);
            }
            rows->addWidget(r);
        }
        rows->addStretch(1);
    }
    area->setWidget(inner);
    // Pulling up is offered only while there are files.
    auto* list = new PullRefreshList(area, m_pull, !files.isEmpty());
    list->setObjectName(QStringLiteral("filePullList"));
    list->setFixedHeight(200);
    l->addWidget(list);
    return card;
}

} // namespace vemora
