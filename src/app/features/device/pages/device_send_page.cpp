/*
 * Takes one file from scan to upload over a shared link. The constructor builds the view and
 * queues startFlow, which drops an old connection, checks Bluetooth and starts a scan; a picked
 * card and the send button then lead to sendFile. State changes end in render, which rebuilds the
 * cards from the scan session, the selection and the bindings. The page can be left or deleted
 * while a coroutine waits, so sendFile works on copies and guarded pointers and asks whether the
 * page is still shown before touching it. hideEvent and the destructor both wind things down
 * through closeDown.
 */
#include "features/device/pages/device_send_page.h"
#include "shared/core/router/page_guard.h"
#include "shared/widgets/svg_icon.h"

#include "features/auth/providers/auth_provider.h"
#include "features/device/models/device_binding_response.h"
#include "features/device/models/device_product_config.h"
#include "features/device/providers/device_scan_session.h"
#include "features/device/providers/device_bind_flow.h"
#include "features/device/providers/device_binding_provider.h"
#include "features/device/providers/device_send_flow.h"
#include "features/device/services/device_connection.h"
#include "features/device/widgets/bluetooth_permission_dialog.h"
#include "features/device/widgets/device_page_parts.h"
#include "features/device/widgets/device_row.h"
#include "features/device/widgets/layout_items.h"
#include "features/device/widgets/scan_stage.h"
#include "features/device/widgets/transfer_progress_dialog.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/start_login.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/overlay_dialog.h"
#include "utils/logger.h"

#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace vemora {

using rcsp::BleAdapterState;
using rcsp::BleDevice;
using rcsp::JieliRcspService;

// Picks the unit in steps of 1024, starting from KB: 512 stays "512KB", 1536 becomes "1.5MB" and
// 1572864 becomes "1.5GB". KB values stay whole, the larger units get one decimal.
QString DeviceSendPage::formatDeviceCapacity(qint64 kb)
{
    // Zero and negative sizes both read as "0KB".
    if (kb < 1)
        return QStringLiteral("0KB");
    if (kb >= 1048576)
        return QString::number(double(kb) / 1024 / 1024, 'f', 1) + QStringLiteral("GB");
    if (kb < 1024)
        return QString::number(kb) + QStringLiteral("KB");
    return QString::number(double(kb) / 1024, 'f', 1) + QStringLiteral("MB");
}

// The order matters: render reads m_scan, m_stage and m_sendButton, so all three must exist before
// its first call, and the stage takes over the footer that holds the button.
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
    m_scan = new DeviceScanSession(m_timing->scanFallback, this);
    m_scan->setActive([this] { return isShown(); });
    connect(m_scan, &DeviceScanSession::changed, this, &DeviceSendPage::render);

    QPointer<DeviceSendPage> self(this);
    auto* footer = new QVBoxLayout;
    footer->setContentsMargins(16, 8, 16, 16);
    m_sendButton = new QPushButton(QStringLiteral("发送到设备"));
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setMinimumHeight(44);
    m_sendButton->setCursor(Qt::PointingHandCursor);
    // The task is dropped, not awaited. A QCoro task starts at once and runs on without its
    // handle, so sendFile has to do its own lifetime checks.
    connect(m_sendButton, &QPushButton::clicked, this, [self] {
        if (self) {
            auto send = self->sendFile();
            Q_UNUSED(send);
        }
    });
    footer->addWidget(m_sendButton);
    m_stage = new ScanStage(
        router, QStringLiteral("发送设备"),
        [self] {
            if (self) {
                auto scan = self->startScan();
                Q_UNUSED(scan);
            }
        },
        [this] { return buildFileCard(); }, footer);
    addBarAndStack(this, &router, QStringLiteral("发送设备"), m_stage);
    // Runs before the sign-in check, so m_bindings is still null here and render has to cope with
    // that.
    render();

    // Without a sign-in the page gives way to the login. The early return leaves both
    // subscriptions empty and queues no startFlow, so such a page never touches Bluetooth;
    // disconnecting an empty connection later in closeDown does nothing.
    if (!container.read(isAuthenticatedProvider)->state()) {
        QTimer::singleShot(0, this, [self] {
            if (!self || !self->isShown())
                return;
            // Copied out of the page first, because removing the page may delete it together with
            // m_router.
            QPointer<AppRouter> router = self->m_router;
            router->remove(self);
            if (router)
                startLogin(*router);
        });
        return;
    }
    m_bindings = container.read(deviceBindingProvider);
    // Covers a user who leaves the app to switch Bluetooth on and comes back. The m_bluetoothOff
    // test keeps an ordinary window switch from restarting the flow and dropping the selection.
    m_lifecycleSubscription = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                      [this](Qt::ApplicationState state) {
                                          if (state == Qt::ApplicationActive && m_bluetoothOff) {
                                              auto again = startFlow();
                                              Q_UNUSED(again);
                                          }
                                      });
    // Covers Bluetooth being switched on while the page is in view. If this and the foreground
    // handler both start a flow, startScan ignores the later one once a scan is running.
    m_adapterSubscription = connect(m_rcspService.data(), &JieliRcspService::adapterStateChanged, this,
                                    [this](BleAdapterState state) {
                                        if (state == BleAdapterState::on && m_bluetoothOff && isShown()) {
                                            auto again = startFlow();
                                            Q_UNUSED(again);
                                        }
                                    });
    // Deferred to the event loop, so that isShown is asked after the constructor has returned and
    // the caller has had a chance to put the page on the stack.
    QTimer::singleShot(0, this, [self] {
        if (self && self->isShown()) {
            auto flow = self->startFlow();
            Q_UNUSED(flow);
        }
    });
}

DeviceSendPage::~DeviceSendPage() { closeDown(); }

// A hide that leaves isShown true changes nothing, so a scan or upload goes on.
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
    // Leaving the page usually runs this twice, once from hideEvent and once from the destructor;
    // the flag lets only the first call through.
    if (m_closed)
        return;
    m_closed = true;
    disconnect(m_lifecycleSubscription);
    disconnect(m_adapterSubscription);
    // Only this page's own scan is stopped.
    m_scan->close();
    // The cancel is started but not awaited, since neither a destructor nor an event handler can
    // wait for it. It asks the link, not this page, whether a transfer is running.
    if (m_rcspService) {
        if (m_rcspService->isFileTransferring()) {
            auto cancel = m_rcspService->cancelFileTransfer();
            Q_UNUSED(cancel);
        }
    }
    // The link stays connected: whoever uses it next clears it first.
}

bool DeviceSendPage::isShown() const { return pageShown(this, m_router); }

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
    // QLabel guesses the format by default, so a file name containing tags would be drawn as rich
    // text.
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

// Started by the constructor and again by the two Bluetooth handlers. Anything but a ready adapter
// ends it before the scan.
QCoro::Task<> DeviceSendPage::startFlow()
{
    QPointer<DeviceSendPage> self(this);
    QPointer<JieliRcspService> link = m_rcspService;
    if (!link)
        co_return;
    // The link is shared and may still hold a connection from its last user, so it is dropped
    // before the scan.
    if (isLinked(*link))
        co_await link->disconnect();
    // The wait above may have outlived the page or the link, so both are tested before any member
    // is read.
    if (!self || !link)
        co_return;
    // A named std::function rather than a lambda converted inside the co_await, for the GCC 12
    // reason given in device_scan_list.h.
    std::function<bool()> shown = [this] { return isShown(); };
    const BluetoothCheck check = co_await checkBluetooth(QPointer<QWidget>(this), link, shown);
    if (check == BluetoothCheck::off) {
        if (isShown()) {
            m_bluetoothOff = true;
            render();
        }
        co_return;
    }
    // Any other result ends the flow quietly and leaves m_bluetoothOff as it was.
    if (check != BluetoothCheck::ready)
        co_return;
    if (isShown()) {
        m_bluetoothOff = false;
        render();
    }
    auto scan = startScan();
    Q_UNUSED(scan);
}

// Not a coroutine itself: it checks the guards at once and passes on the session's task, so no
// frame of this page stays suspended during the scan.
QCoro::Task<> DeviceSendPage::startScan()
{
    // A scan may not start during a send, which stops scanning and then uses the same link to
    // connect. The refused call still owes its caller a task, so it returns one that has already
    // finished.
    if (m_scan->isScanning() || m_sending || !m_rcspService)
        return []() -> QCoro::Task<> { co_return; }();
    m_selectedDeviceId.reset();
    return m_scan->start(m_rcspService);
}

// At most one box is selected: choosing B while A is selected moves the selection to B, and
// choosing B again clears it.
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

// Needs a selected box that is still listed, a live link and no other send; otherwise it returns
// without a message. m_sending is set before the first co_await, so a second click is turned away
// at the top.
QCoro::Task<> DeviceSendPage::sendFile()
{
    if (!m_selectedDeviceId || m_sending || !m_rcspService)
        co_return;
    const QList<BleDevice>& devices = m_scan->devices();
    const auto found = std::find_if(devices.cbegin(), devices.cend(),
                                    [&](const BleDevice& d) { return d.id == *m_selectedDeviceId; });
    if (found == devices.cend())
        co_return;
    // Copied, as are the path, the name and the timing below, because the list and the page's
    // members may change or vanish while the send waits.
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
    // Safe to call after any wait: shown tests self first, so a deleted page is never written to.
    auto stopSending = [&] {
        if (shown()) {
            m_sending = false;
            render();
        }
    };

    m_sending = true;
    m_scan->abandon(); // the running scan's reader lets go
    render();
    co_await link->stopScan();
    // The page was left while the scan stopped. If it still exists the flag is cleared, so a later
    // send is not blocked, but nothing is drawn.
    if (!shown() || !link) {
        if (self)
            m_sending = false;
        co_return;
    }
    m_progress->setFileName(fileName);
    m_progress->setStatus(QStringLiteral("正在连接设备..."));
    // The values object is reused for each attempt, so a retry must not open with the percentage
    // of the last one.
    m_progress->setPercent(0);
    showProgressDialog();

    DeviceSendTiming sendTiming;
    sendTiming.storageReread = timing.storageReread;
    // The call gets guarded pointers, shared services and copies rather than the page, so it can
    // finish after the page is gone.
    const DeviceSendOutcome outcome =
        co_await sendFileToDevice(link, device, filePath, fileName, bindings, toasts, progress, sendTiming);
    using Kind = DeviceSendOutcome::Kind;
    // Removing the page comes last, after the dialog is closed and the link disconnected, because
    // the page may not survive it. The toast needs no page and appears even if the user has left.
    if (outcome.kind == Kind::sent) {
        if (shown())
            dismissDialog();
        toasts->show(QStringLiteral("发送成功"));
        if (link)
            co_await link->disconnect();
        if (shown())
            m_router->remove(this);
        co_return;
    }
    // This outcome keeps the link connected, because the dialog can hand it on to the manage page.
    // The dialog is not awaited, so the send button comes back while the question is still open.
    if (outcome.kind == Kind::storageFull) {
        if (shown()) {
            dismissDialog();
            auto dialog = showStorageFullDialog();
            Q_UNUSED(dialog);
        }
        stopSending();
        co_return;
    }
    if (shown())
        dismissDialog();
    switch (outcome.kind) {
    case Kind::connectFailed:
        toasts->show(QStringLiteral("连接设备失败，请重试"));
        break;
    case Kind::noStorage:
        toasts->show(QStringLiteral("未找到存储设备"));
        break;
    case Kind::tooLarge:
        // The limit in the message is the storage's total size: a totalKb of 2048 reads "2.0MB".
        toasts->show(QStringLiteral("文件大小不能超过") + formatDeviceCapacity(outcome.totalKb));
        break;
    case Kind::uploadFailed:
        toasts->show(QStringLiteral("传输失败: ") + outcome.message);
        break;
    default:
        toasts->show(QStringLiteral("发送失败: ") + outcome.message);
        break;
    }
    // The selection is kept, so after a failure the send button is enabled again and the user can
    // retry without choosing anew.
    stopSending();
}

void DeviceSendPage::showProgressDialog()
{
    if (m_progressDialogShown)
        return;
    m_progressDialogShown = true;
    QPointer<DeviceSendPage> self(this);
    // The callback clears the flag, which lets a later send open a new dialog.
    m_progressDialog = TransferProgressDialog::open(this, m_progress, [self] {
        if (self)
            self->m_progressDialogShown = false;
    });
}

void DeviceSendPage::dismissDialog()
{
    if (!isShown() || !m_progressDialogShown)
        return;
    // Cleared before finish, so a callback arriving during that call finds nothing left to change.
    // The dialog may also have ended or been deleted already, hence the two tests.
    m_progressDialogShown = false;
    if (m_progressDialog && !m_progressDialog->isFinished())
        m_progressDialog->finish({});
}

QCoro::Task<> DeviceSendPage::showStorageFullDialog()
{
    QPointer<DeviceSendPage> self(this);
    const auto answer = co_await ConfirmDialog::show(this, QStringLiteral("U盘内存不足，请先删除旧文件"),
                                                     QStringLiteral("去设备管理"));
    // A dismissed dialog (no value) and a refusal both stay on this page. self is tested before
    // isShown because the page may be gone by the time the user answers.
    if (answer != std::optional<bool>(true) || !self || !isShown() || !m_rcspService)
        co_return;
    JieliRcspService* link = m_rcspService;
    QVariantMap extra;
    extra.insert(QStringLiteral("rcspService"), QVariant::fromValue(RcspServicePointer(link)));
    // The name is left out when no box is connected, while unknown product ids go over as 0.
    if (const auto connected = link->ble()->connectedDevice())
        extra.insert(QStringLiteral("deviceDisplayName"), connected->name);
    const auto& info = link->deviceInfo();
    extra.insert(QStringLiteral("vid"), info ? info->vid : 0);
    extra.insert(QStringLiteral("pid"), info ? info->pid : 0);
    // Replacing this page leads to closeDown, which leaves the link connected for the page that
    // takes over.
    m_router->replace(this, QStringLiteral("deviceManage"), RouteArgs{extra, {}, {}});
}

void DeviceSendPage::render()
{
    // A false result means there are no cards to fill in, so the list and the button stay as they
    // are.
    if (!m_stage->showFor(m_bluetoothOff, bluetoothAdapterMissing(m_rcspService.data()), *m_scan))
        return;
    const QList<BleDevice>& devices = m_scan->devices();
    m_stage->status()->setText(m_scan->isScanning() ? QStringLiteral("正在搜索设备……")
                                                    : QStringLiteral("搜索完成，找到 %1 个设备").arg(devices.size()));
    QVBoxLayout* cards = m_stage->rows();
    // Cards are thrown away and built again on each pass, so their state comes from the page and
    // the session and must not be kept in the widgets.
    discardLayoutItems(cards);
    QPointer<DeviceSendPage> self(this);
    for (const BleDevice& device : devices) {
        // A box bound to the account shows the binding's name and product; any other shows what it
        // advertised, with 0 for a missing id.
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
        // A copy, because device refers into the session's list, which may change before the card
        // is clicked.
        const QString id = device.id;
        // The checked state, which a click and assistive technology's toggle both change.
        connect(card, &QAbstractButton::toggled, this, [self, id](bool on) {
            // Acts only when the card and the page disagree. Switching off the selected card gives
            // on = false against a selected id, so the selection is cleared; a signal that already
            // matches is ignored.
            if (self && on != (self->m_selectedDeviceId == id))
                self->toggleSelection(id);
        });
        cards->addWidget(card);
        card->show();
    }
    // A running scan does not disable the button, because sendFile stops the scan itself.
    m_sendButton->setEnabled(m_selectedDeviceId.has_value() && !m_sending);
}

} // namespace vemora
