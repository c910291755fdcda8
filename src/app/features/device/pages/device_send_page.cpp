#include "features/device/pages/device_send_page.h"
#include "shared/widgets/svg_icon.h"

#include "features/auth/providers/auth_provider.h"
#include "features/device/models/device_binding_response.h"
#include "features/device/models/device_product_config.h"
#include "features/device/pages/device_scan_list.h"
#include "features/device/providers/device_binding_provider.h"
#include "features/device/services/device_connection.h"
#include "features/device/widgets/bluetooth_off_hint.h"
#include "features/device/widgets/bluetooth_permission_dialog.h"
#include "features/device/widgets/device_row.h"
#include "features/device/widgets/layout_items.h"
#include "features/device/widgets/scan_failed_view.h"
#include "features/device/widgets/transfer_progress_dialog.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/start_login.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/spinner.h"
#include "utils/logger.h"

#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <stdexcept>

namespace vemora {

using rcsp::BleAdapterState;
using rcsp::BleDevice;
using rcsp::JieliRcspService;
using rcsp::UdiskConnectionState;

namespace {

const QString kScanFailedMessage = QStringLiteral("长时间未发现设备，请点击重试");

bool isLinked(const JieliRcspService& link)
{
    return link.connectionState() == UdiskConnectionState::connected
        || link.connectionState() == UdiskConnectionState::ready;
}

// The file's size in KB, rounded up; throws when the file cannot be read.
qint64 fileSizeKb(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile() || !info.isReadable())
        throw std::runtime_error(QStringLiteral("无法读取文件长度: %1").arg(path).toStdString());
    return (info.size() + 1023) / 1024;
}

} // namespace

QString DeviceSendPage::formatDeviceCapacity(qint64 kb)
{
    if (kb < 1)
        return QStringLiteral("0KB");
    if (kb >= 1048576)
        return QString::number(double(kb) / 1024 / 1024, 'f', 1) + QStringLiteral("GB");
    if (kb < 1024)
        return QString::number(kb) + QStringLiteral("KB");
    return QString::number(double(kb) / 1024, 'f', 1) + QStringLiteral("MB");
}

DeviceSendPage::DeviceSendPage(AppRouter& router, QString filePath, QString fileName, QWidget* parent)
    : QWidget(parent), m_router(&router), m_filePath(std::move(filePath)), m_fileName(std::move(fileName))
{
    setObjectName(QStringLiteral("DeviceSendPage"));
    setAutoFillBackground(true);
    Container& container = router.container();
    m_toasts = container.read(toastServiceProvider);
    auto connection = container.read(deviceConnectionProvider);
    m_rcspService = connection->shared();
    m_timing = std::make_unique<DevicePageTiming>(connection->timing());
    m_progress = new TransferProgressValues(this);
    m_scanFallbackTimer.setSingleShot(true);
    m_scanFallbackTimer.setInterval(m_timing->scanFallback);
    connect(&m_scanFallbackTimer, &QTimer::timeout, this, &DeviceSendPage::onScanFallback);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPointer<DeviceSendPage> self(this);
    layout->addWidget(new AppBar(QStringLiteral("发送设备"), [self] {
        if (self && self->m_router)
            self->m_router->remove(self);
    }));
    m_stack = new QStackedWidget;
    layout->addWidget(m_stack, 1);
    m_hint = new BluetoothOffHint(router);
    m_stack->addWidget(m_hint);
    m_failed = new ScanFailedView(kScanFailedMessage, [self] {
        if (self) {
            auto scan = self->startScan();
            Q_UNUSED(scan);
        }
    }, buildFileCard());
    m_stack->addWidget(m_failed);

    m_listView = new QWidget;
    auto* listLayout = new QVBoxLayout(m_listView);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAccessibleName(QStringLiteral("发送设备"));
    scroll->setFocusPolicy(Qt::NoFocus); // its entries take the keyboard; it follows them
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 16, 16, 16);
    bodyLayout->setSpacing(12);
    bodyLayout->addWidget(buildFileCard());
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("scanStatus"));
    m_status->setProperty("textRole", QStringLiteral("subdued"));
    bodyLayout->addWidget(m_status);
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(12);
    bodyLayout->addLayout(m_cards);
    m_spinner = new Spinner(36, 3.0);
    m_spinner->setObjectName(QStringLiteral("scanSpinner"));
    bodyLayout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    bodyLayout->addStretch();
    scroll->setWidget(body);
    applyAppScrollBehavior(scroll);
    listLayout->addWidget(scroll, 1);
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(16, 8, 16, 16);
    m_sendButton = new QPushButton(QStringLiteral("发送到设备"));
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setMinimumHeight(44);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    connect(m_sendButton, &QPushButton::clicked, this, [self] {
        if (self) {
            auto send = self->sendFile();
            Q_UNUSED(send);
        }
    });
    footer->addWidget(m_sendButton);
    listLayout->addLayout(footer);
    m_stack->addWidget(m_listView);
    render();

    if (!container.read(isAuthenticatedProvider)->state()) {
        QTimer::singleShot(0, this, [self] {
            if (!self || !self->isShown())
                return;
            QPointer<AppRouter> router = self->m_router;
            router->remove(self);
            if (router)
                startLogin(*router);
        });
        return;
    }
    m_bindings = container.read(deviceBindingProvider);
    m_lifecycleSubscription = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                      [this](Qt::ApplicationState state) {
                                          if (state == Qt::ApplicationActive && m_bluetoothOff) {
                                              auto again = startFlow();
                                              Q_UNUSED(again);
                                          }
                                      });
    m_adapterSubscription = connect(m_rcspService.data(), &JieliRcspService::adapterStateChanged, this,
                                    [this](BleAdapterState state) {
                                        if (state == BleAdapterState::on && m_bluetoothOff && isShown()) {
                                            auto again = startFlow();
                                            Q_UNUSED(again);
                                        }
                                    });
    QTimer::singleShot(0, this, [self] {
        if (self && self->isShown()) {
            auto flow = self->startFlow();
            Q_UNUSED(flow);
        }
    });
}

DeviceSendPage::~DeviceSendPage() { closeDown(); }

void DeviceSendPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Taken off the stack: let go of the link now, before a page opened next
    // starts its own scan on it.
    if (!isShown())
        closeDown();
}

void DeviceSendPage::closeDown()
{
    if (m_closed)
        return;
    m_closed = true;
    disconnect(m_lifecycleSubscription);
    disconnect(m_adapterSubscription);
    m_scanFallbackTimer.stop();
    ++m_scanGeneration;
    if (m_rcspService) {
        // Only this page's own scan is stopped.
        if (m_scanning) {
            auto stop = m_rcspService->stopScan();
            Q_UNUSED(stop);
        }
        if (m_rcspService->isFileTransferring()) {
            auto cancel = m_rcspService->cancelFileTransfer();
            Q_UNUSED(cancel);
        }
    }
    // The link stays connected: whoever uses it next clears it first.
}

bool DeviceSendPage::isShown() const { return m_router && m_router->isOnStack(this); }

QWidget* DeviceSendPage::buildFileCard()
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("fileCard"));
    card->setProperty("deviceCard", true);
    card->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->addWidget(new SvgIconView(QStringLiteral(":/assets/svgs/ic_nav_music.svg"), 22));
    auto* name = new QLabel(m_fileName);
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("fileName"));
    name->setWordWrap(true);
    QFont font = name->font();
    font.setPixelSize(15);
    font.setWeight(QFont::Medium);
    name->setFont(font);
    layout->addWidget(name, 1);
    return card;
}

QCoro::Task<> DeviceSendPage::startFlow()
{
    QPointer<DeviceSendPage> self(this);
    QPointer<JieliRcspService> link = m_rcspService;
    if (!link)
        co_return;
    if (isLinked(*link))
        co_await link->disconnect();
    if (!self || !link)
        co_return;
    const BleAdapterState state = co_await link->ble()->getAdapterState();
    if (!self || !link)
        co_return;
    if (state == BleAdapterState::unauthorized) {
        if (isShown())
            co_await showBluetoothPermissionDialog(this);
        co_return;
    }
    if (state == BleAdapterState::off) {
        if (isShown()) {
            m_bluetoothOff = true;
            render();
        }
        co_return;
    }
    const auto permission = co_await link->ensureScanPermissions();
    if (!self)
        co_return;
    if (permission != rcsp::BlePermissionStatus::granted) {
        if (isShown())
            co_await showBluetoothPermissionDialog(this);
        co_return;
    }
    if (isShown()) {
        m_bluetoothOff = false;
        render();
    }
    auto scan = startScan();
    Q_UNUSED(scan);
}

QCoro::Task<> DeviceSendPage::startScan()
{
    if (m_scanning || m_sending || !m_rcspService)
        co_return;
    QPointer<DeviceSendPage> self(this);
    QPointer<JieliRcspService> link = m_rcspService;
    const int generation = ++m_scanGeneration;
    m_scanning = true;
    m_scanFailed = false;
    m_devices.clear();
    m_selectedDeviceId.reset();
    render();
    co_await link->stopScan();
    if (!self || !link || generation != m_scanGeneration)
        co_return;
    cancelScanFallbackTimer();
    m_scanFallbackTimer.start();
    std::function<bool()> keepGoing = [&] { return self && isShown() && generation == m_scanGeneration; };
    std::function<void()> onNewDevice = [this] {
        cancelScanFallbackTimer();
        render();
    };
    co_await collectScannedDevices(*link, m_devices, keepGoing, onNewDevice);
    if (!self || generation != m_scanGeneration)
        co_return;
    cancelScanFallbackTimer();
    if (isShown()) {
        m_scanning = false;
        render();
    }
}

void DeviceSendPage::cancelScanFallbackTimer() { m_scanFallbackTimer.stop(); }

void DeviceSendPage::onScanFallback()
{
    if (!isShown() || !m_scanning || !m_devices.isEmpty())
        return;
    m_scanning = false;
    m_scanFailed = true;
    render();
    if (m_rcspService) {
        auto stop = m_rcspService->stopScan();
        Q_UNUSED(stop);
    }
}

void DeviceSendPage::toggleSelection(const QString& id)
{
    if (m_selectedDeviceId == id)
        m_selectedDeviceId.reset();
    else
        m_selectedDeviceId = id;
    render();
}

void DeviceSendPage::setProgressStatus(const QString& status)
{
    if (m_progress)
        m_progress->setStatus(status);
}

QCoro::Task<> DeviceSendPage::sendFile()
{
    if (!m_selectedDeviceId || m_sending || !m_rcspService)
        co_return;
    const auto found = std::find_if(m_devices.cbegin(), m_devices.cend(),
                                    [&](const BleDevice& d) { return d.id == *m_selectedDeviceId; });
    if (found == m_devices.cend())
        co_return;
    const BleDevice device = *found;
    QPointer<DeviceSendPage> self(this);
    QPointer<JieliRcspService> link = m_rcspService;
    auto toasts = m_toasts;
    auto bindings = m_bindings;
    // Released with the page: a send that outlives it stops writing them.
    QPointer<TransferProgressValues> progress = m_progress;
    const QString filePath = m_filePath;
    const QString fileName = m_fileName;
    const DevicePageTiming timing = *m_timing;
    // Each step that touches the page first checks that it is still shown.
    auto shown = [&] { return self && isShown(); };
    auto stopSending = [&] {
        if (shown()) {
            m_sending = false;
            render();
        }
    };

    m_sending = true;
    ++m_scanGeneration; // the running scan's reader lets go
    m_scanning = false;
    cancelScanFallbackTimer();
    render();
    co_await link->stopScan();
    if (!shown() || !link) {
        if (self)
            m_sending = false;
        co_return;
    }
    m_progress->setFileName(fileName);
    m_progress->setStatus(QStringLiteral("正在连接设备..."));
    m_progress->setPercent(0);
    showProgressDialog();

    try {
        // A link left ready by an earlier attempt is reused only when it holds
        // the chosen box; connect() disconnects another one first.
        const auto connectedDevice = link->ble()->connectedDevice();
        const bool readyOnChosen = link->connectionState() == UdiskConnectionState::ready && connectedDevice
            && connectedDevice->id == device.id;
        if (!readyOnChosen) {
            const auto connected = co_await link->connect(device, true);
            if (!link)
                throw std::runtime_error("设备连接已释放");
            if (connected.isErr()) {
                if (shown())
                    dismissDialog();
                toasts->show(QStringLiteral("连接设备失败，请重试"));
                stopSending();
                co_return;
            }
        }
        if (shown())
            setProgressStatus(QStringLiteral("正在绑定设备..."));
        co_await ensureDeviceBound(device, link, bindings, toasts);
        if (!link)
            throw std::runtime_error("设备连接已释放");

        if (shown())
            setProgressStatus(QStringLiteral("正在获取存储信息..."));
        co_await link->getStorageDevices();
        if (link && !link->selectedStorage()) {
            co_await QCoro::sleepFor(timing.storageReread);
            if (link)
                co_await link->getStorageDevices();
        }
        if (!link)
            throw std::runtime_error("设备连接已释放");
        co_await link->cleanTempFiles();
        if (!link)
            throw std::runtime_error("设备连接已释放");
        if (!link->selectedStorage()) {
            if (shown())
                dismissDialog();
            toasts->show(QStringLiteral("未找到存储设备"));
            stopSending();
            co_return;
        }

        if (shown())
            setProgressStatus(QStringLiteral("正在检查存储空间..."));
        const qint64 sizeKb = fileSizeKb(filePath);
        const auto total = co_await link->getTotalSpace();
        if (!link)
            throw std::runtime_error("设备连接已释放");
        const auto free = co_await link->getFreeSpace();
        if (!link)
            throw std::runtime_error("设备连接已释放");
        const qint64 totalKb = total.isOk() ? total.value() : -1;
        const qint64 freeKb = free.isOk() ? free.value() : -1;
        if (totalKb >= 0 && totalKb < sizeKb) {
            if (shown())
                dismissDialog();
            toasts->show(QStringLiteral("文件大小不能超过") + formatDeviceCapacity(totalKb));
            stopSending();
            co_return;
        }
        if (freeKb >= 0 && freeKb < sizeKb) {
            if (shown()) {
                dismissDialog();
                auto dialog = showStorageFullDialog();
                Q_UNUSED(dialog);
            }
            stopSending();
            co_return;
        }

        if (shown())
            setProgressStatus(QStringLiteral("数据正在传输中，请不要中断"));
        auto onProgress = [progress](const rcsp::TransferProgress& p) {
            if (progress)
                progress->setPercent(p.percent());
        };
        const auto uploaded = co_await link->uploadFile(filePath, onProgress, fileName);
        if (shown())
            dismissDialog();
        if (uploaded.isOk()) {
            toasts->show(QStringLiteral("发送成功"));
            if (link)
                co_await link->disconnect();
            if (shown())
                m_router->remove(this);
        } else {
            toasts->show(QStringLiteral("传输失败: ") + uploaded.error().message());
            stopSending();
        }
    } catch (const std::exception& e) {
        if (shown())
            dismissDialog();
        toasts->show(QStringLiteral("发送失败: ") + QString::fromUtf8(e.what()));
        stopSending();
    }
}

QCoro::Task<> DeviceSendPage::ensureDeviceBound(BleDevice device, QPointer<JieliRcspService> link,
                                                std::shared_ptr<DeviceBindingNotifier> bindings,
                                                std::shared_ptr<ToastService> toasts)
{
    if (!link || !bindings)
        co_return;
    try {
        const QString key = deviceKeyOf(device);
        const std::optional<rcsp::DeviceInfo> info = link->deviceInfo();
        const QString uuid = compactUuid(info ? info->uuid : std::nullopt);
        const QList<DeviceBindingResponse> list = co_await bindings->waitForBindings();
        const bool bound = std::any_of(list.cbegin(), list.cend(), [&](const DeviceBindingResponse& b) {
            return (!uuid.isEmpty() && b.deviceUuid == uuid) || b.deviceMac == key;
        });
        if (bound)
            co_return;
        const int vid = info ? info->vid : device.vid.value_or(0);
        const int pid = info ? info->pid : device.pid.value_or(0);
        const int uid = info ? info->uid : 0;
        const QString version = info ? info->version.value_or(QString()) : QString();
        const auto created = co_await bindings->createBinding(key, device.name, uuid, version, pid, uid, vid);
        if (created)
            toasts->show(QStringLiteral("已自动绑定设备"));
    } catch (const std::exception& e) {
        log.w(QStringLiteral("自动绑定设备失败: ") + QString::fromUtf8(e.what()));
    }
}

void DeviceSendPage::showProgressDialog()
{
    if (m_progressDialogShown)
        return;
    m_progressDialogShown = true;
    QPointer<DeviceSendPage> self(this);
    m_progressDialog = TransferProgressDialog::open(this, m_progress, [self] {
        if (self)
            self->m_progressDialogShown = false;
    });
}

void DeviceSendPage::dismissDialog()
{
    if (!isShown() || !m_progressDialogShown)
        return;
    m_progressDialogShown = false;
    if (m_progressDialog && !m_progressDialog->isFinished())
        m_progressDialog->finish({});
}

QCoro::Task<> DeviceSendPage::showStorageFullDialog()
{
    QPointer<DeviceSendPage> self(this);
    const auto answer = co_await ConfirmDialog::show(this, QStringLiteral("U盘内存不足，请先删除旧文件"),
                                                     QStringLiteral("去设备管理"));
    if (answer != std::optional<bool>(true) || !self || !isShown() || !m_rcspService)
        co_return;
    JieliRcspService* link = m_rcspService;
    QVariantMap extra;
    extra.insert(QStringLiteral("rcspService"), QVariant::fromValue(RcspServicePointer(link)));
    if (const auto connected = link->ble()->connectedDevice())
        extra.insert(QStringLiteral("deviceDisplayName"), connected->name);
    const auto& info = link->deviceInfo();
    extra.insert(QStringLiteral("vid"), info ? info->vid : 0);
    extra.insert(QStringLiteral("pid"), info ? info->pid : 0);
    m_router->replace(this, QStringLiteral("deviceManage"), RouteArgs{extra, {}, {}});
}

void DeviceSendPage::render()
{
    if (m_bluetoothOff) {
        m_stack->setCurrentWidget(m_hint);
        return;
    }
    if (m_scanFailed) {
        m_stack->setCurrentWidget(m_failed);
        return;
    }
    m_stack->setCurrentWidget(m_listView);
    m_status->setText(m_scanning ? QStringLiteral("正在搜索设备……")
                                 : QStringLiteral("搜索完成，找到 %1 个设备").arg(m_devices.size()));
    discardLayoutItems(m_cards);
    QPointer<DeviceSendPage> self(this);
    for (const BleDevice& device : std::as_const(m_devices)) {
        std::optional<DeviceBindingResponse> binding;
        if (m_bindings)
            binding = m_bindings->findByMac(deviceKeyOf(device));
        const DeviceProductConfig model = binding ? DeviceProductConfig::getByVidPid(binding->vid, binding->pid)
                                                  : DeviceProductConfig::getByVidPid(device.vid.value_or(0),
                                                                                     device.pid.value_or(0));
        const QString title = binding ? binding->displayName() : device.name;
        auto* card = new SelectableDeviceCard(model.buildIcon(devicePixelRatioF()), title, model.name,
                                              m_selectedDeviceId == device.id);
        card->setProperty("deviceId", device.id);
        const QString id = device.id;
        // The checked state, which a click and assistive technology's toggle both change.
        connect(card, &QAbstractButton::toggled, this, [self, id](bool on) {
            if (self && on != (self->m_selectedDeviceId == id))
                self->toggleSelection(id);
        });
        m_cards->addWidget(card);
        card->show();
    }
    m_spinner->setVisible(m_scanning && m_devices.isEmpty());
    m_sendButton->setEnabled(m_selectedDeviceId.has_value() && !m_sending);
}

} // namespace vemora
