/*
 * Runs a scan-then-bind flow on one private link. A zero timer starts checkAndScan(), which tests
 * Bluetooth and then starts the DeviceScanSession; its changed signal leads to render(), which
 * rebuilds the rows, and a row's button leads to bindDevice(). m_binding locks the page during a
 * bind: no second bind or scan starts. It also decides who releases the link, the destructor or
 * the bind that is still running.
 */
#include "features/device/pages/scan_bind_page.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"

#include "features/device/models/device_binding_response.h"
#include "features/device/models/device_product_config.h"
#include "features/device/models/scan_bind_result.h"
#include "features/device/providers/device_bind_flow.h"
#include "features/device/providers/device_scan_session.h"
#include "features/device/widgets/bluetooth_permission_dialog.h"
#include "features/device/widgets/device_page_parts.h"
#include "features/device/widgets/device_row.h"
#include "features/device/widgets/layout_items.h"
#include "features/device/widgets/scan_stage.h"
#include "shared/core/router/app_router.h"
#include "shared/services/toast_service.h"
#include "utils/logger.h"

#include <QCoro/QCoroTimer>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemora {

using rcsp::BleAdapterState;
using rcsp::BleDevice;
using rcsp::JieliRcspService;

namespace {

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
    // The deleter is deleteLater because the last handle may be dropped inside a coroutine or a
    // slot of the link itself; deletion then waits for the event loop.
    m_link = std::shared_ptr<JieliRcspService>(connection->createLink().release(),
                                               [](JieliRcspService* link) { link->deleteLater(); });
    m_scan = new DeviceScanSession(connection->timing().scanFallback, this);
    m_scan->setActive([this] { return isShown(); });
    connect(m_scan, &DeviceScanSession::changed, this, &ScanBindPage::render);

    QPointer<ScanBindPage> self(this);
    m_stage = new ScanStage(router, QStringLiteral("搜索设备"), [self] {
        if (self) {
            auto scan = self->startScan();
            Q_UNUSED(scan);
        }
    });
    addBarAndStack(this, &router, QStringLiteral("搜索设备"), m_stage);

    // Acts only on a switch to on while the page shows Bluetooth as off, so a scan already running
    // is not restarted by a repeated state signal.
    m_adapterSubscription = connect(m_link.get(), &JieliRcspService::adapterStateChanged, this,
                                    [this](BleAdapterState state) {
                                        if (state == BleAdapterState::on && m_bluetoothOff && isShown()) {
                                            auto again = checkAndScan();
                                            Q_UNUSED(again);
                                        }
                                    });
    render();
    // The first check waits for the event loop, after the constructor has returned, because
    // isShown() asks the router about this page.
    QTimer::singleShot(0, this, [self] {
        if (self && self->isShown()) {
            auto first = self->checkAndScan();
            Q_UNUSED(first);
        }
    });
}

ScanBindPage::~ScanBindPage()
{
    // The link can outlive the page, so its signal is cut before the members that the handler
    // reads are destroyed.
    disconnect(m_adapterSubscription);
    m_scan->abandon();
    // A bind still running keeps using the link and releases it when it ends.
    if (!m_binding) {
        // releaseLink() takes its handle by value, so the link lives until both awaits are done,
        // even though m_link goes away with the page.
        auto release = releaseLink(m_link);
        Q_UNUSED(release);
    }
}

bool ScanBindPage::isShown() const { return pageShown(this, m_router); }

bool ScanBindPage::isTimeoutMessage(const QString& text)
{
    // Only the English words need folding: "Connection Timed Out" becomes "connection timed out"
    // and matches the second test.
    const QString lower = text.toLower();
    return lower.contains(QLatin1String("timeout")) || lower.contains(QLatin1String("timed out"))
        || text.contains(QStringLiteral("超时"));
}

QCoro::Task<> ScanBindPage::checkAndScan()
{
    QPointer<ScanBindPage> self(this);
    auto link = m_link;
    std::function<bool()> shown = [this] { return isShown(); };
    std::function<void()> showOff = [this] {
        m_scan->clear();
        render();
    };
    std::function<void()> redraw = [this] { render(); };
    // m_bluetoothOff goes in by address, and this call is the one place on the page that lets it
    // change. A result of false ends here without a scan.
    const bool ready =
        co_await checkBluetoothOrShowOff(QPointer<QWidget>(this), link.get(), shown, &m_bluetoothOff, showOff, redraw);
    if (!ready)
        co_return;
    auto scan = startScan();
    Q_UNUSED(scan);
}

QCoro::Task<> ScanBindPage::startScan()
{
    // This is a plain function that hands on the session's task, so the busy case has to return a
    // task that is already finished.
    if (m_binding)
        return []() -> QCoro::Task<> { co_return; }();
    return m_scan->start(m_link);
}

// The device is taken by value because the render() below discards the row whose button supplied
// it, while this coroutine still needs it after suspending.
QCoro::Task<> ScanBindPage::bindDevice(BleDevice device)
{
    if (m_binding)
        co_return;
    // Set before the first await, so a second click during the connection returns at the guard
    // above.
    m_binding = true;
    render();
    QPointer<ScanBindPage> self(this);
    // This handle keeps the link alive across the awaits if the page is closed in the meantime.
    auto link = m_link;
    const std::chrono::milliseconds settle = m_router->container().read(deviceConnectionProvider)->timing().afterDisconnect;
    const DeviceIdentityRead read = co_await readDeviceIdentity(link, device, m_toasts, settle);
    // The page may have closed, or been covered, while the identity was read; then neither a
    // result nor a toast is delivered.
    if (self && isShown()) {
        if (read.result)
            m_router->remove(this, std::any(*read.result));
        else
            showBindFailureToast(read.error);
    }
    // The link served only to read the identity, so it is disconnected after success and failure
    // alike.
    QPointer<JieliRcspService> used(link.get());
    co_await disconnectIfLinked(used);
    // Tested again because remove() and the await above both give the page a chance to be deleted.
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
    // A device that reports no vid or pid is looked up with 0 in that place, for example (0, 5)
    // when only pid 5 is known.
    const DeviceProductConfig model = DeviceProductConfig::getByVidPid(device.vid.value_or(0), device.pid.value_or(0));
    QWidget* trailing = nullptr;
    // A device that is already bound gets a label in place of the button, so it stays visible but
    // cannot be bound again from this list.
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
            if (self)
                vemora::detach(self->bindDevice(device));
        });
        trailing = bind;
    }
    auto* row = new DeviceRow(model.buildIcon(devicePixelRatioF()), device.name, model.name, trailing);
    row->setProperty("deviceId", device.id);
    return row;
}

void ScanBindPage::render()
{
    // When showFor() returns false, the status text and the rows are left as they are.
    if (!m_stage->showFor(m_bluetoothOff, bluetoothAdapterMissing(m_link.get()), *m_scan))
        return;
    m_stage->status()->setText(m_scan->isScanning() ? QStringLiteral("正在搜索设备……") : QStringLiteral("搜索完成"));
    QVBoxLayout* rows = m_stage->rows();
    discardLayoutItems(rows);
    for (const BleDevice& device : m_scan->devices())
        rows->addWidget(buildRow(device));
    // Widgets added under a parent that is already visible are not shown at once, so each row is
    // shown here.
    for (int i = 0; i < rows->count(); ++i)
        rows->itemAt(i)->widget()->show();
}

} // namespace vemora
