#include "features/device/pages/scan_bind_page.h"

#include "features/device/models/device_binding_response.h"
#include "features/device/models/device_product_config.h"
#include "features/device/models/scan_bind_result.h"
#include "features/device/providers/device_bind_flow.h"
#include "features/device/providers/device_scan_session.h"
#include "features/device/widgets/bluetooth_off_hint.h"
#include "features/device/widgets/bluetooth_permission_dialog.h"
#include "features/device/widgets/device_row.h"
#include "features/device/widgets/layout_items.h"
#include "features/device/widgets/scan_failed_view.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/page_guard.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/spinner.h"
#include "utils/logger.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vemora {

using rcsp::BleAdapterState;
using rcsp::BleDevice;
using rcsp::JieliRcspService;
using rcsp::UdiskConnectionState;

namespace {

const QString kScanFailedMessage = QStringLiteral("长时间未发现设备，请点击重试");

// Stops the scan, disconnects and disposes a page's own link once nothing
// uses it any more; the last handle deletes it.
QCoro::Task<> releaseLink(std::shared_ptr<JieliRcspService> link)
{
    co_await link->stopScan();
    co_await link->dispose();
}

} // namespace

ScanBindPage::ScanBindPage(AppRouter& router, QSet<QString> boundDeviceIds, QWidget* parent)
    : QWidget(parent), m_router(&router), m_boundDeviceIds(std::move(boundDeviceIds))
{
    setObjectName(QStringLiteral("ScanBindPage"));
    setAutoFillBackground(true);
    Container& container = router.container();
    m_toasts = container.read(toastServiceProvider);
    auto connection = container.read(deviceConnectionProvider);
    m_link = std::shared_ptr<JieliRcspService>(connection->createLink().release(),
                                               [](JieliRcspService* link) { link->deleteLater(); });
    m_scan = new DeviceScanSession(connection->timing().scanFallback, this);
    m_scan->setActive([this] { return isShown(); });
    connect(m_scan, &DeviceScanSession::changed, this, &ScanBindPage::render);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPointer<ScanBindPage> self(this);
    layout->addWidget(new AppBar(QStringLiteral("搜索设备"), [self] {
        if (self && self->m_router)
            self->m_router->remove(self);
    }));
    m_stack = new QStackedWidget;
    layout->addWidget(m_stack, 1);
    m_hint = new BluetoothOffHint(router);
    m_stack->addWidget(m_hint);
    m_failed = new ScanFailedView(kScanFailedMessage, [self] {
        if (self) {
            detach(self->startScan());
        }
    });
    m_stack->addWidget(m_failed);

    m_listView = new QWidget;
    auto* listLayout = new QVBoxLayout(m_listView);
    listLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setAccessibleName(QStringLiteral("搜索设备"));
    scroll->setFocusPolicy(Qt::NoFocus); // its entries take the keyboard; it follows them
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 16, 16, 16);
    bodyLayout->setSpacing(12);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("scanStatus"));
    m_status->setProperty("textRole", QStringLiteral("subdued"));
    bodyLayout->addWidget(m_status);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(12);
    bodyLayout->addLayout(m_rows);
    m_spinner = new Spinner(36, 3.0);
    m_spinner->setObjectName(QStringLiteral("scanSpinner"));
    bodyLayout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    bodyLayout->addStretch();
    scroll->setWidget(body);
    applyAppScrollBehavior(scroll);
    listLayout->addWidget(scroll);
    m_stack->addWidget(m_listView);

    m_adapterSubscription = connect(m_link.get(), &JieliRcspService::adapterStateChanged, this,
                                    [this](BleAdapterState state) {
                                        if (state == BleAdapterState::on && m_bluetoothOff && isShown()) {
                                            detach(checkAndScan());
                                        }
                                    });
    render();
    QTimer::singleShot(0, this, [self] {
        if (self && self->isShown()) {
            detach(self->checkAndScan());
        }
    });
}

ScanBindPage::~ScanBindPage()
{
    disconnect(m_adapterSubscription);
    m_scan->abandon();
    // A bind still running keeps using the link and releases it when it ends.
    if (!m_binding) {
        detach(releaseLink(m_link));
    }
}

bool ScanBindPage::isShown() const { return pageShown(this, m_router); }

bool ScanBindPage::isTimeoutMessage(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("timeout")) || lower.contains(QLatin1String("timed out"))
        || text.contains(QStringLiteral("超时"));
}

QCoro::Task<> ScanBindPage::checkAndScan()
{
    QPointer<ScanBindPage> self(this);
    auto link = m_link;
    const BleAdapterState state = co_await link->ble()->getAdapterState();
    if (!self)
        co_return;
    if (state == BleAdapterState::unauthorized) {
        if (isShown())
            co_await showBluetoothPermissionDialog(this);
        co_return;
    }
    if (state == BleAdapterState::off) {
        if (isShown()) {
            m_bluetoothOff = true;
            m_scan->clear();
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
    if (isShown() && m_bluetoothOff) {
        m_bluetoothOff = false;
        render();
    }
    detach(startScan());
}

QCoro::Task<> ScanBindPage::startScan()
{
    if (m_binding)
        return []() -> QCoro::Task<> { co_return; }();
    return m_scan->start(m_link);
}

QCoro::Task<> ScanBindPage::bindDevice(BleDevice device)
{
    if (m_binding)
        co_return;
    m_binding = true;
    render();
    QPointer<ScanBindPage> self(this);
    auto link = m_link;
    const std::chrono::milliseconds settle = m_router->container().read(deviceConnectionProvider)->timing().afterDisconnect;
    const DeviceIdentityRead read = co_await readDeviceIdentity(link, device, m_toasts, settle);
    if (self && isShown()) {
        if (read.result)
            m_router->remove(this, std::any(*read.result));
        else
            showBindFailureToast(read.error);
    }
    QPointer<JieliRcspService> used(link.get());
    co_await disconnectIfLinked(used);
    if (self) {
        m_binding = false;
        render();
    } else {
        // The page closed during the bind: nothing uses the link any more.
        co_await releaseLink(link);
    }
}

void ScanBindPage::showBindFailureToast(const QString& text)
{
    if (isTimeoutMessage(text))
        m_toasts->show(QStringLiteral("连接超时，请确认设备已开机且未被其他手机连接"), std::chrono::milliseconds(4000));
    else
        m_toasts->show(QStringLiteral("连接失败，请确认设备已开机且未被其他手机连接"));
}

QWidget* ScanBindPage::buildRow(const BleDevice& device)
{
    const DeviceProductConfig model = DeviceProductConfig::getByVidPid(device.vid.value_or(0), device.pid.value_or(0));
    QWidget* trailing = nullptr;
    if (m_boundDeviceIds.contains(deviceKeyOf(device))) {
        auto* bound = new QLabel(QStringLiteral("已绑定"));
        bound->setObjectName(QStringLiteral("boundTag"));
        bound->setProperty("boundTag", true);
        trailing = bound;
    } else {
        auto* bind = new QPushButton(QStringLiteral("绑定"));
        bind->setObjectName(QStringLiteral("bindButton"));
        bind->setAccessibleName(QStringLiteral("绑定 ") + device.name);
        bind->setCursor(Qt::PointingHandCursor);
        QPointer<ScanBindPage> self(this);
        connect(bind, &QPushButton::clicked, this, [self, device] {
            if (self) {
                detach(self->bindDevice(device));
            }
        });
        trailing = bind;
    }
    auto* row = new DeviceRow(model.buildIcon(devicePixelRatioF()), device.name, model.name, trailing);
    row->setProperty("deviceId", device.id);
    return row;
}

void ScanBindPage::render()
{
    if (m_bluetoothOff) {
        m_stack->setCurrentWidget(m_hint);
        return;
    }
    if (m_scan->hasFailed()) {
        m_stack->setCurrentWidget(m_failed);
        return;
    }
    m_stack->setCurrentWidget(m_listView);
    m_status->setText(m_scan->isScanning() ? QStringLiteral("正在搜索设备……") : QStringLiteral("搜索完成"));
    discardLayoutItems(m_rows);
    for (const BleDevice& device : m_scan->devices())
        m_rows->addWidget(buildRow(device));
    for (int i = 0; i < m_rows->count(); ++i)
        m_rows->itemAt(i)->widget()->show();
    m_spinner->setVisible(m_scan->isScanning() && m_scan->devices().isEmpty());
}

} // namespace vemora
