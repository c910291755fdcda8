/*
 * Ties one RCSP link, its state and the objects that run operations on it into a console page, and
 * turns that state into cards. Card buttons start detached coroutines on the operation objects;
 * the state's changed signal then schedules a refresh, and buildCards lays the cards out anew from
 * whatever the state holds. Link signals reach the log by a separate path. The cards built here
 * keep nothing themselves, so anything that must survive a redraw has to sit in the state. On
 * destruction the page stops listening and hands the link to a coroutine that closes it.
 */
#include "features/device/pages/jieli_rcsp_console_page.h"

#include "features/device/pages/rcsp_storage_card.h"
#include "features/device/providers/rcsp_batch_test.h"
#include "features/device/providers/rcsp_link_ops.h"
#include "features/device/providers/rcsp_storage_ops.h"
#include "features/device/widgets/console_widgets.h"
#include "platform/ble_radio.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/providers/container.h"
#include "shared/providers/global_providers.h"
#include "shared/services/file_selector_provider.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/spinner.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

namespace vemora {

using namespace rcsp;
using namespace std::chrono_literals;
namespace c = console;

namespace {

// Makes a new service on each call, so a page built without a link gets its own service object
// even though the radio comes from the shared plugin registry.
std::shared_ptr<JieliRcspService> hostLink(Container& container)
{
    auto registry = container.read(pluginRegistryProvider);
    return std::make_shared<JieliRcspService>(registry->get<BleRadio>(plugin_keys::bleCentral));
}

// Runs `task` to its end without anyone waiting for it.
// Stops the scan and disposes the link; the link is freed when this completes.
QCoro::Task<> closeLink(std::shared_ptr<JieliRcspService> link)
{
    // The scan is awaited before the dispose, so the link is not torn down under a running stop.
    // The shared pointer is taken by value and lives in the coroutine frame, which keeps the link
    // alive across both awaits after the page is gone.
    co_await link->stopScan();
    co_await link->dispose();
}

// Formats a number as upper-case hex padded to four digits: 1494 is 5d6, then 5D6, then 0x05D6.
// The prefix is added after toUpper so its x stays lower case. Values above FFFF keep all their
// digits, because the padding never cuts.
QString hex4(int value)
{
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

} // namespace

// The callback given to the frame reads m_link, which is set only in the body, so the frame must
// not call it while it is being constructed.
JieliRcspConsolePage::JieliRcspConsolePage(Container& container, AppRouter* router, std::shared_ptr<JieliRcspService> link,
                                           QWidget* parent)
    : ConsoleFrame(router, QStringLiteral("JieliRcspConsolePage"), QStringLiteral("RCSP 协议测试"),
                   [this] { detach(m_link->runQuickTest()); }, parent),
      m_container(container)
{
    if (!link)
        link = hostLink(container);
    // The order counts here: the state takes the link by move, so later code has to reach it
    // through m_state->link, and each following object is handed ones created above it.
    m_state = new RcspConsoleState(std::move(link), container.read(fileSelectorProvider), this);
    m_ops = new RcspStorageOps(m_state, this);
    m_link = new RcspLinkOps(m_state, m_ops, this);
    m_batch = new RcspBatchTest(m_state, m_ops, this);
    m_storage = new RcspStorageCard(m_state, m_ops, m_batch, this);

    attachLog(&m_state->log);
    // Every state of the link and every line of it goes to the log.
    JieliRcspService* l = m_state->link.get();
    // With the page as context, these connections also end when the page is destroyed, although
    // the link itself may live longer.
    connect(l, &JieliRcspService::connectionStateChanged, this, [this](UdiskConnectionState s) {
        m_state->addLog(QStringLiteral("连接状态: ") + rcsp_console::stateText(s));
    });
    connect(l, &JieliRcspService::logLine, this, [this](const QString& line) { m_state->addLog(line); });
    connect(m_state, &RcspConsoleState::changed, this, &JieliRcspConsolePage::scheduleRefresh);

    m_state->addLog(QStringLiteral("RCSP 测试页面已初始化（直接使用 RCSP 协议，不依赖原生 SDK）"));
    // The first draw waits until the objects above exist, since buildCards reads m_state and, for
    // a link that is ready already, m_storage.
    refreshNow();
}

JieliRcspConsolePage::~JieliRcspConsolePage()
{
    // Stop listening first, so nothing the link does from here reaches the page.
    disconnect(m_state->link.get(), nullptr, this, nullptr);
    // A destructor cannot wait for a coroutine, so the closing runs detached with its own share of
    // the link; the state may drop its share meanwhile.
    detach(closeLink(m_state->link));
}

void JieliRcspConsolePage::buildCards(QVBoxLayout* column)
{
    // The device card needs only a selection, so it stays up when the link is down. Identity and
    // storage need a ready link, and the identity card is left out as long as the link has no
    // device information. m_storage itself persists, while its build() makes new widgets each
    // time.
    column->addWidget(buildScanSection());
    if (m_state->selectedDevice)
        column->addWidget(buildDeviceDetailSection());
    if (m_state->isReady()) {
        if (QWidget* auth = buildAuthInfoSection())
            column->addWidget(auth);
        column->addWidget(m_storage->build());
    }
}

// ---------------------------------------------------------------- cards

QWidget* JieliRcspConsolePage::buildScanSection()
{
    // The callbacks hold a guarded pointer, so one that runs after the page is gone does nothing.
    QPointer<JieliRcspConsolePage> self(this);
    // Connected and ready are separate states, so testing for connected alone would show a fully
    // ready device as not linked. Only the selected row can combine this with its own flag to
    // appear connected.
    const bool linked = m_state->link->connectionState() == UdiskConnectionState::connected || m_state->isReady();
    QList<c::ScanEntry> entries;
    for (const BleDevice& device : m_state->devices) {
        const bool selected = m_state->selectedDevice && m_state->selectedDevice->id == device.id;
        // The device is captured by value, because the loop reference ends with this function and
        // the device list may change before the click.
        entries.append({device.id, device.name, QString::number(device.rssi), selected, selected && linked,
                        [self, device] {
                            if (self)
                                detach(self->m_link->connectDevice(device));
                        },
                        [self] { if (self) detach(self->m_link->disconnectDevice()); }});
    }
    return c::scanCard(
        m_state->isScanning, [self] { if (self) detach(self->m_link->startScan()); },
        [self] { if (self) detach(self->m_link->stopScan()); }, entries, c::ListLook::padded);
}

QWidget* JieliRcspConsolePage::buildDeviceDetailSection()
{
    // Needs a selected device; buildCards checks that before calling.
    const BleDevice& d = *m_state->selectedDevice;
    auto* card = c::card(QStringLiteral("deviceCard"));
    auto* l = c::cardLayout(card);
    l->addLayout(c::titleRow(QStringLiteral("ℹ"), QStringLiteral("设备详情")));
    l->addWidget(c::infoRow(QStringLiteral("设备名称"), d.name));
    l->addWidget(c::infoRow(QStringLiteral("MAC地址"), d.id));
    l->addWidget(c::infoRow(QStringLiteral("信号强度"), QString::number(d.rssi) + QStringLiteral(" dBm")));
    const UdiskConnectionState s = m_state->link->connectionState();
    // Every state other than ready and connected falls through to red.
    const QString tone = s == UdiskConnectionState::ready       ? QStringLiteral("teal")
                         : s == UdiskConnectionState::connected ? QStringLiteral("amber")
                                                                : QStringLiteral("red");
    l->addWidget(c::infoRow(QStringLiteral("连接状态"), rcsp_console::stateText(s), tone));
    return card;
}

QWidget* JieliRcspConsolePage::buildAuthInfoSection()
{
    // Null tells buildCards to leave the card out.
    const auto& info = m_state->link->deviceInfo();
    if (!info)
        return nullptr;
    QPointer<JieliRcspConsolePage> self(this);
    auto* card = c::card(QStringLiteral("authCard"));
    auto* l = c::cardLayout(card);
    auto* title = c::titleRow(QString(), QStringLiteral("认证信息"));
    title->addWidget(c::badge(QStringLiteral("✓"), QStringLiteral("已认证"), QStringLiteral("teal")));
    l->addLayout(title);

    // The secondary check.
    auto* checkRow = new QHBoxLayout;
    checkRow->addWidget(c::label(QStringLiteral("二次认证 (调试)")));
    checkRow->addStretch(1);
    auto* toggle = new QCheckBox;
    toggle->setObjectName(QStringLiteral("secondaryAuthSwitch"));
    toggle->setAccessibleName(QStringLiteral("二次认证 (调试)"));
    // Set before the signal is connected; otherwise each redraw with the check enabled would emit
    // toggled and run setSecondaryAuthEnabled again.
    toggle->setChecked(m_state->secondaryAuthEnabled);
    connect(toggle, &QCheckBox::toggled, this, [self](bool on) {
        if (self)
            self->m_link->setSecondaryAuthEnabled(on);
    });
    checkRow->addWidget(toggle);
    l->addLayout(checkRow);
    if (m_state->secondaryAuthEnabled) {
        auto* actionRow = new QHBoxLayout;
        // The result has three cases: none yet is amber, passed is teal, failed is red. It is
        // dereferenced only once it is known to be set.
        const QString tone = !m_state->secondaryAuthResult ? QStringLiteral("amber")
                             : *m_state->secondaryAuthResult ? QStringLiteral("teal")
                                                            : QStringLiteral("red");
        // While a check runs the button gets an empty callback, so no second one can be started
        // from it.
        if (m_state->isAuthenticating)
            actionRow->addWidget(c::smallButton(QStringLiteral("secondaryAuthButton"), tone, QString(),
                                                QStringLiteral("认证中..."), {}));
        else
            actionRow->addWidget(c::smallButton(QStringLiteral("secondaryAuthButton"), tone, QString(),
                                                QStringLiteral("执行认证"),
                                                [self] { if (self) detach(self->m_link->performSecondaryAuth()); }));
        // A stored result takes precedence over the spinner, which shows only while a check runs
        // with no result held.
        if (m_state->secondaryAuthResult)
            actionRow->addWidget(*m_state->secondaryAuthResult
                                     ? c::badge(QStringLiteral("✓"), QStringLiteral("认证成功"), QStringLiteral("teal"))
                                     : c::badge(QStringLiteral("✗"), QStringLiteral("认证失败"), QStringLiteral("red")));
        else if (m_state->isAuthenticating)
            actionRow->addWidget(new Spinner(16, 2.0));
        actionRow->addStretch(1);
        l->addLayout(actionRow);
        auto* hint = c::label(QStringLiteral("提示: 启用后连接设备时会自动执行二次认证"));
        hint->setProperty("textRole", QStringLiteral("subdued"));
        QFont f = hint->font();
        f.setItalic(true);
        hint->setFont(f);
        l->addWidget(hint);
    }

    // Identity.
    auto idRow = [](const QString& label, int value) {
        // One identity row shows the value twice, so 1494 reads 0x05D6 and then (1494). The chip's
        // object name is built from the label, so changing a label also changes the name the chip
        // is found by.
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        auto* name = new QLabel(label);
        name->setTextFormat(Qt::PlainText);
        name->setMinimumWidth(110);
        h->addWidget(name);
        auto* chip = c::monoChip(hex4(value));
        chip->setObjectName(QStringLiteral("id_") + label);
        h->addWidget(chip);
        auto* detail = new QLabel(QLatin1Char('(') + QString::number(value) + QLatin1Char(')'));
        detail->setTextFormat(Qt::PlainText);
        detail->setProperty("textRole", QStringLiteral("subdued"));
        h->addWidget(detail);
        h->addStretch(1);
        return row;
    };
    l->addWidget(idRow(QStringLiteral("VID (厂商ID)"), info->vid));
    l->addWidget(idRow(QStringLiteral("PID (产品ID)"), info->pid));
    l->addWidget(idRow(QStringLiteral("UID (设备ID)"), info->uid));
    if (info->uuid) {
        auto* row = new QHBoxLayout;
        row->addWidget(new QLabel(QStringLiteral("UUID")));
        c::addCopyableUuid(row, *info->uuid, [self] {
            if (self)
                self->m_container.read(toastServiceProvider)->show(QStringLiteral("UUID 已复制"), 1s);
        });
        l->addLayout(row);
    }

    l->addWidget(c::infoRow(QStringLiteral("SDK类型"), QString::number(info->sdkType)));
    // Text and code are shown together when there is text, such as 1.2.0 (120); without text a
    // code above 0 gets a row of its own, and with neither there is no version row.
    if (info->version && !info->version->isEmpty())
        l->addWidget(c::infoRow(QStringLiteral("固件版本"),
                                *info->version + QStringLiteral(" (") + QString::number(info->versionCode) + QLatin1Char(')')));
    else if (info->versionCode > 0)
        l->addWidget(c::infoRow(QStringLiteral("固件版本号"), QString::number(info->versionCode)));
    l->addWidget(c::infoRow(QStringLiteral("最大MTU"), QString::number(info->maxMtu) + QStringLiteral(" bytes")));
    l->addWidget(c::infoRow(QStringLiteral("仅BLE模式"), info->isBleOnly ? QStringLiteral("是") : QStringLiteral("否")));
    // Support is worked out from the link's storage list, not from the device information: a
    // storage that is listed but offline counts as absent and gets the red cross.
    auto hasOnline = [this](StorageType type) {
        for (const StorageDevice& d : m_state->link->storageDevices())
            if (d.online && d.type == type)
                return true;
        return false;
    };
    auto support = [&](const QString& label, StorageType type) {
        const bool yes = hasOnline(type);
        l->addWidget(c::infoRow(label, yes ? QStringLiteral("✓") : QStringLiteral("✗"),
                                yes ? QStringLiteral("teal") : QStringLiteral("red")));
    };
    support(QStringLiteral("支持USB"), StorageType::usb);
    support(QStringLiteral("支持SD卡"), StorageType::sdCard);
    support(QStringLiteral("支持Flash"), StorageType::flash);

    // The key: only whether it came and how long it is.
    QLabel* key = info->authKey ? c::label(QStringLiteral("认证密钥: ") + QString::number(info->authKey->size()) +
                                               QStringLiteral(" 字节"),
                                           QStringLiteral("teal"))
                                : c::label(QStringLiteral("⚠ 认证密钥: 未返回"), QStringLiteral("amber"));
    key->setObjectName(QStringLiteral("authKeyLabel"));
    l->addWidget(key);
    return card;
}

} // namespace vemora
