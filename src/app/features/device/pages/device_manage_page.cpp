/*
 * Shows the audio files stored on a connected box and lets the user delete them, empty the
 * storage, or send more from picked works or local files. loadAll reads the name, space figures
 * and file list from the link into members, and render rebuilds the cards from those members, so a
 * changed member shows only after the next render. The user actions are coroutines that begin with
 * checkReady and, when they succeed, normally end in another load. A wait can outlast the page or
 * the link, so both are held through guarded pointers and tested again before use. Leaving the
 * page hands the link to a detached task that disconnects it.
 */
#include "features/device/pages/device_manage_page.h"

#include "features/device/models/device_product_config.h"
#include "features/device/providers/device_upload_batch.h"
#include "features/device/services/device_connection.h"
#include "features/device/widgets/bluetooth_off_hint.h"
#include "features/device/widgets/bluetooth_permission_dialog.h"
#include "features/device/widgets/device_page_parts.h"
#include "features/device/widgets/device_row.h"
#include "features/device/widgets/elided_label.h"
#include "features/device/widgets/layout_items.h"
#include "features/device/widgets/percent_ring.h"
#include "features/device/widgets/transfer_progress_dialog.h"
#include "features/profile/models/work.h"
#include "platform/file_selector.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/page_guard.h"
#include "shared/services/file_selector_provider.h"
#include "shared/services/toast_service.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/spinner.h"
#include "shared/widgets/svg_icon.h"
#include "utils/logger.h"

#include <QCoro/QCoroTimer>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace vemora {

using rcsp::BleAdapterState;
using rcsp::FileInfo;
using rcsp::JieliRcspService;
using rcsp::UdiskConnectionState;

// The 45 x 45 ring of the device card: a faint full track under an arc of the
// used share, the share in its centre.
class UsageRing : public QWidget {
public:
    // The share is fixed at construction and has no setter; a new value appears because render
    // builds a new card with a new ring.
    explicit UsageRing(int percent, QWidget* parent = nullptr) : QWidget(parent), m_percent(percent)
    {
        setObjectName(QStringLiteral("usageRing"));
        setFixedSize(45, 45);
        setAccessibleName(QStringLiteral("已用 %1%").arg(percent));
    }
    int percent() const { return m_percent; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const qreal stroke = 4.0;
        const QRectF ring = paintRingTrack(p, rect(), stroke);
        if (m_percent > 0) {
            p.setPen(ringArcPen(stroke));
            // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock.
            // The start of 90 * 16 is therefore twelve o'clock, and the negative span runs
            // clockwise: 25 percent gives 25 * 3.6 * 16 = 1440, a quarter turn. The cap at 100
            // keeps the arc to one full turn, while the text in the centre still gets the uncapped
            // number.
            p.drawArc(ring, 90 * 16, -int(std::lround(std::min(m_percent, 100) * 3.6 * 16)));
        }
        paintRingPercent(p, rect(), m_percent, 11, QFont::Medium);
    }

private:
    int m_percent = 0;
};

namespace {

const QString kNotReady = QStringLiteral("设备未连接，请返回重新连接");

} // namespace

// Both figures are in KB and the result is rounded to the nearest whole percent: 1000 total with
// 250 free gives 75. The result is not clamped here.
int DeviceManagePage::usedPercent(qint64 totalKb, qint64 freeKb)
{
    // A total of zero means there is no usable reading yet; it counts as 0 percent used and avoids
    // a division by zero.
    if (totalKb <= 0)
        return 0;
    return int(std::lround(double(totalKb - freeKb) / double(totalKb) * 100.0));
}

// Builds the fixed frame once: the Bluetooth hint and the content are two pages of one stack, and
// the content holds the scrolling cards, the spinner and the bottom buttons. Only the cards are
// rebuilt later. Nothing is asked of the device here; the first load is queued at the end.
DeviceManagePage::DeviceManagePage(AppRouter& router, QPointer<JieliRcspService> link,
                                   std::optional<QString> deviceDisplayName, int vid, int pid, QWidget* parent)
    : QWidget(parent), m_router(&router), m_link(std::move(link)), m_deviceDisplayName(std::move(deviceDisplayName)),
      m_vid(vid), m_pid(pid)
{
    setObjectName(QStringLiteral("DeviceManagePage"));
    setAutoFillBackground(true);
    Container& container = router.container();
    // Kept as a shared pointer so that coroutines can copy it and still report a result after the
    // page is gone.
    m_toasts = container.read(toastServiceProvider);
    const DevicePageTiming& timing = container.read(deviceConnectionProvider)->timing();
    m_downloadLimit = timing.workDownloadLimit;
    m_afterCancel = timing.afterCancel;

    QPointer<DeviceManagePage> self(this);
    m_stack = addBarAndStack(this, &router, QStringLiteral("音频管理"));
    m_hint = new BluetoothOffHint(router);
    m_stack->addWidget(m_hint);

    m_content = new QWidget;
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    auto* scroll = plainScrollArea(QStringLiteral("音频管理"));
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(16, 16, 16, 16);
    bodyLayout->setSpacing(0);
    m_cards = new QVBoxLayout;
    m_cards->setSpacing(16);
    bodyLayout->addLayout(m_cards);
    bodyLayout->addStretch();
    scroll->setWidget(body);
    applyAppScrollBehavior(scroll);
    m_paginator = new Paginator(scroll);
    // Refreshing passes false so that the cards stay in place; a load with the spinner would hide
    // the very paginator being pulled.
    m_paginator->setOnRefresh([self]() -> QCoro::Task<> {
        if (self)
            co_await self->loadAll(false);
    });
    contentLayout->addWidget(m_paginator, 1);
    // A full load shows only a centred spinner in place of the cards.
    m_loadingView = spinnerView();
    m_loadingView->setObjectName(QStringLiteral("manageLoading"));
    contentLayout->addWidget(m_loadingView, 1);
    contentLayout->addWidget(buildBottomButtons());
    m_stack->addWidget(m_content);
    render();

    // Recovers from the Bluetooth hint without a tap: when the adapter comes on, the page loads
    // again. The test of m_bluetoothOff keeps an "on" report from starting a load while the cards
    // are already showing, and isShown keeps a covered page from talking to the device.
    if (m_link) {
        m_adapterSubscription = connect(m_link.data(), &JieliRcspService::adapterStateChanged, this,
                                        [this](BleAdapterState state) {
                                            if (state == BleAdapterState::on && m_bluetoothOff && isShown()) {
                                                detach(loadAll());
                                            }
                                        });
    }
    // Queued for the event loop, so the load begins after the constructor has returned and its
    // caller can place the page.
    QTimer::singleShot(0, this, [self] {
        if (self) {
            detach(self->loadAll());
        }
    });
}

DeviceManagePage::~DeviceManagePage()
{
    disconnect(m_adapterSubscription);
    // Runs on without the page; it holds the link, not the page.
    detach(disconnectOnExit(m_link, m_afterCancel));
}

TransferProgressValues* DeviceManagePage::progressValues() const { return m_progress; }

bool DeviceManagePage::isShown() const { return pageShown(this, m_router); }

// Rebuilds the cards on a theme change. Qt can deliver these events while the constructor is still
// at work, which is why render tests its widgets first.
void DeviceManagePage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Icons are tinted when built: build them again in the new theme's colours.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        render();
}

// Works from its parameters alone, because it is started by the destructor and goes on after the
// page has been destroyed. The link and the pause are passed by value for the same reason.
QCoro::Task<> DeviceManagePage::disconnectOnExit(QPointer<JieliRcspService> link, std::chrono::milliseconds settle)
{
    try {
        if (!link)
            co_return;
        // Only a link that is connected or ready is taken down; in other states there is nothing
        // for the exit to undo.
        const auto state = link->connectionState();
        if (state != UdiskConnectionState::connected && state != UdiskConnectionState::ready)
            co_return;
        // A running transfer is cancelled first and given the settle time before the disconnect,
        // so the two commands do not follow each other directly. The link is tested again
        // afterwards, since it may have been destroyed during either wait.
        if (link->isFileTransferring()) {
            co_await link->cancelFileTransfer();
            co_await QCoro::sleepFor(settle);
        }
        if (link)
            co_await link->disconnect();
    } catch (const std::exception& e) {
        // The task is detached, so no caller is there to handle a failure; it is logged and ends
        // here.
        log.d(QStringLiteral("退出音频管理页断开设备失败: ") + QString::fromUtf8(e.what()));
    }
}

// Runs one step after another: Bluetooth check, storage choice, temporary files, name, space, file
// list, then render. After each wait on the link, self and link are tested before members are
// touched. With showLoading false the existing cards stay visible until the final render replaces
// them.
QCoro::Task<> DeviceManagePage::loadAll(bool showLoading)
{
    QPointer<DeviceManagePage> self(this);
    QPointer<JieliRcspService> link = m_link;
    auto toasts = m_toasts;
    if (!link)
        co_return;
    if (showLoading) {
        m_isLoading = true;
        render();
    }
    std::function<bool()> shown = [this] { return isShown(); };
    std::function<void()> endLoading = [this] {
        m_isLoading = false;
        render();
    };
    std::function<void()> redraw = [this] { render(); };
    // The flag is passed by address and no code here assigns it directly, so this check is what
    // switches render between the hint and the content. When it yields false, the load stops
    // before any storage command is sent.
    const bool ready = co_await checkBluetoothOrShowOff(QPointer<QWidget>(this), link, shown, &m_bluetoothOff,
                                                        endLoading, redraw, endLoading);
    if (!ready)
        co_return;

    // The selection lives in the link, so a later load skips this query. A successful reply is not
    // enough: if no storage is selected after it, the space and list requests would have no
    // target, and the load stops with a toast.
    if (!link->selectedStorage()) {
        const auto storage = co_await link->getStorageDevices();
        if (!self || !link)
            co_return;
        if (storage.isErr() || !link->selectedStorage()) {
            if (isShown()) {
                toasts->show(QStringLiteral("设备存储未就绪，请返回后重试"));
                m_isLoading = false;
                render();
            }
            co_return;
        }
    }

    // Comes before the space and list requests so that both describe the storage after the
    // clean-up.
    const int removed = co_await link->cleanTempFiles();
    if (!self || !link)
        co_return;
    if (removed > 0 && isShown())
        toasts->show(QStringLiteral("已清理 %1 个残留临时文件").arg(removed));

    // The first name there is: the one handed over, the connected box's, the storage's.
    QString name;
    // An empty name handed over counts as missing and falls through to the next source.
    if (m_deviceDisplayName && !m_deviceDisplayName->isEmpty())
        name = *m_deviceDisplayName;
    if (name.isEmpty()) {
        if (const auto connected = link->ble()->connectedDevice())
            name = connected->name;
    }
    if (name.isEmpty() && link->selectedStorage())
        name = link->selectedStorage()->name;
    m_deviceName = name.isEmpty() ? QStringLiteral("Lumbix") : name;

    const auto total = co_await link->getTotalSpace();
    if (!self || !link)
        co_return;
    // A failed space reading keeps the previous figure and shows no message, so the ring may show
    // the last known share. Free space below is treated the same way.
    if (total.isOk())
        m_totalSpace = total.value();
    const auto free = co_await link->getFreeSpace();
    if (!self || !link)
        co_return;
    if (free.isOk())
        m_freeSpace = free.value();

    const auto listed = co_await link->listFiles();
    if (!self || !link)
        co_return;
    // On failure m_files keeps the earlier list, and only a toast tells the user. Which toast
    // depends on the error text containing the word for timeout, so rewording that message in the
    // service changes the choice made here.
    if (listed.isOk()) {
        m_files = link->currentFiles();
    } else {
        toasts->show(listed.error().message().contains(QStringLiteral("超时"))
                         ? QStringLiteral("获取音频列表超时，请下拉重试")
                         : QStringLiteral("获取音频列表失败，请稍后重试"));
    }
    if (isShown())
        m_isLoading = false;
    render();
}

// Gate for the four user actions, called before their first wait. Bluetooth is tested first so
// that the toast names the cause instead of a general "not connected". A link that is merely
// connected does not pass; it must be ready. The answer holds only for that moment, so later steps
// test the link again.
bool DeviceManagePage::checkReady()
{
    if (m_bluetoothOff) {
        m_toasts->show(bluetoothOffToast(bluetoothAdapterMissing(m_link.data())));
        return false;
    }
    if (m_link && m_link->connectionState() == UdiskConnectionState::ready)
        return true;
    m_toasts->show(kNotReady);
    return false;
}

// Takes the file by value, because a render during the dialog or the deletion destroys the row
// that started it and may follow a new m_files.
QCoro::Task<> DeviceManagePage::deleteFile(FileInfo file)
{
    if (!checkReady())
        co_return;
    QPointer<DeviceManagePage> self(this);
    QPointer<JieliRcspService> link = m_link;
    auto toasts = m_toasts;
    const QString message = QStringLiteral("确定删除「") + file.name + QStringLiteral("」？");
    const std::optional<QString> cancelText = QStringLiteral("取消");
    const auto answer =
        co_await ConfirmDialog::show(this, message, QStringLiteral("删除"), QStringLiteral("提示"), cancelText);
    // The answer is optional: closing the dialog without choosing gives no value and the cancel
    // button gives false. Comparing with an engaged true lets only the explicit confirmation
    // through.
    if (answer != std::optional<bool>(true) || !self || !link)
        co_return;
    const auto deleted = co_await link->deleteFile(file);
    if (deleted.isErr()) {
        toasts->show(QStringLiteral("删除失败: ") + deleted.error().message());
        co_return;
    }
    // The toast does not need the page, so the result is reported even if the user has left; only
    // the reload depends on self.
    toasts->show(QStringLiteral("删除成功"));
    if (self)
        co_await loadAll();
}

// Clears the whole storage, not just the listed audio, so it goes ahead only on an explicit
// confirmation. It follows the same steps as deleteFile, with an extra toast before the wait.
QCoro::Task<> DeviceManagePage::formatStorage()
{
    if (!checkReady())
        co_return;
    QPointer<DeviceManagePage> self(this);
    QPointer<JieliRcspService> link = m_link;
    auto toasts = m_toasts;
    const std::optional<QString> cancelText = QStringLiteral("取消");
    const auto answer = co_await ConfirmDialog::show(this, QStringLiteral("将清空设备中所有文件，且无法恢复！"),
                                                     QStringLiteral("确认清理"), QStringLiteral("提示"), cancelText);
    if (answer != std::optional<bool>(true) || !self || !link)
        co_return;
    toasts->show(QStringLiteral("正在清理..."));
    const auto formatted = co_await link->formatStorage();
    if (formatted.isErr()) {
        toasts->show(QStringLiteral("清理失败: ") + formatted.error().message());
        co_return;
    }
    toasts->show(QStringLiteral("清理完成"));
    if (self)
        co_await loadAll();
}

// Gives an upload a fresh set of progress values, so that figures from an earlier run do not carry
// over. The old object is removed with deleteLater because a dialog may still be using it in the
// current event. The new one is a child of the page, and callers hold it in a QPointer that turns
// null when the page goes. A covered page gets the values but no dialog.
TransferProgressValues* DeviceManagePage::openProgressDialog()
{
    if (m_progress)
        m_progress->deleteLater();
    m_progress = new TransferProgressValues(this);
    if (isShown())
        TransferProgressDialog::open(this, m_progress, {});
    return m_progress;
}

void DeviceManagePage::closeProgressDialogs()
{
    // Every dialog layer over this page, from the top down.
    QWidget* host = OverlayDialog::hostFor(this);
    // Ends only because finish takes the dialog off the top of the host. It closes any overlay
    // found there, so a message dialog must be opened after this call, not before.
    while (OverlayDialog* dialog = OverlayDialog::topmost(host))
        dialog->finish({});
}

// Opens the page for choosing works, reads the free space again, then hands the whole list to the
// uploader. The upload needs the link but not the page: if the user leaves, the closing toast
// still appears, while the dialogs and the reload are skipped.
QCoro::Task<> DeviceManagePage::addAudio()
{
    if (!checkReady() || !m_router)
        co_return;
    QPointer<DeviceManagePage> self(this);
    QPointer<JieliRcspService> link = m_link;
    auto toasts = m_toasts;
    const std::chrono::milliseconds limit = m_downloadLimit;
    QPointer<AppRouter> router = m_router;
    const std::any picked = co_await router->push(QStringLiteral("selectWorks"));
    // The pointer form of any_cast gives null, not an exception, when the chooser returned nothing
    // or another type. Leaving without a choice therefore ends quietly in the test below.
    const QList<Work>* works = std::any_cast<QList<Work>>(&picked);
    if (!self || !link || !works || works->isEmpty())
        co_return;
    const QList<Work> chosen = *works;
    const auto free = co_await link->getFreeSpace();
    if (!self || !link)
        co_return;
    // A failed reading is passed on as "unknown"; sending 0 instead would look like a full device.
    const std::optional<qint64> freeKb = free.isOk() ? std::optional<qint64>(free.value()) : std::nullopt;
    QPointer<TransferProgressValues> progress = openProgressDialog();

    const DeviceUploadOutcome outcome = co_await uploadWorksToDevice(link, chosen, freeKb, progress, limit);
    // Full storage has its own dialog in place of the summary toast. The progress dialog is closed
    // first, since closeProgressDialogs would otherwise take the new dialog away as well.
    if (outcome.storageFull) {
        if (self && isShown()) {
            closeProgressDialogs();
            co_await showStorageFullDialog();
        }
        co_return;
    }
    if (self && isShown())
        closeProgressDialogs();
    toasts->show(outcome.summary());
    // Reloads only over a link that is still ready, and without the spinner, so the old cards stay
    // until the new list arrives.
    if (self && isShown() && link && link->connectionState() == UdiskConnectionState::ready)
        co_await loadAll(false);
}

// Returns an empty list alike for a cancelled dialog, a failed one and a choice with no suitable
// file, so the caller needs a single test.
QCoro::Task<QStringList> DeviceManagePage::pickFromFilePicker()
{
    std::shared_ptr<FileSelector> selector = m_router->container().read(fileSelectorProvider);
    // The dialog's type filter is exact about letter case on some systems.
    const QList<FileTypeFilter> filters{FileTypeFilter{
        QStringLiteral("音频"),
        {QStringLiteral("mp3"), QStringLiteral("wav"), QStringLiteral("MP3"), QStringLiteral("WAV")}}};
    std::optional<QStringList> picked;
    try {
        picked = co_await selector->openFiles(QStringLiteral("选择音频"), filters);
    } catch (const std::exception& e) {
        log.w(QStringLiteral("选择音频失败: ") + QString::fromUtf8(e.what()));
    }
    QStringList kept;
    if (picked) {
        for (const QString& path : std::as_const(*picked)) {
            // Checks the ending again without regard to case. A file named "A.Mp3" is kept
            // although the filter lists only "mp3" and "MP3", and a file of another type is
            // dropped without a message.
            const QString lower = path.toLower();
            if (lower.endsWith(QLatin1String(".mp3")) || lower.endsWith(QLatin1String(".wav")))
                kept.append(path);
        }
    }
    co_return kept;
}

// Checks the size of the whole selection before anything is sent, first against the capacity and
// then against the free space, so an import that cannot fit is refused as a whole.
QCoro::Task<> DeviceManagePage::importLocalFile()
{
    if (!checkReady())
        co_return;
    QPointer<DeviceManagePage> self(this);
    QPointer<JieliRcspService> link = m_link;
    auto toasts = m_toasts;
    const QStringList files = co_await pickFromFilePicker();
    if (!self || !link || files.isEmpty())
        co_return;

    const auto total = co_await link->getTotalSpace();
    if (!self || !link)
        co_return;
    if (total.isOk())
        m_totalSpace = total.value();
    // If the reading just failed, this is the figure from an earlier load. A value of 0 means none
    // is known, and the capacity check below is skipped.
    const qint64 totalKb = m_totalSpace;
    const auto free = co_await link->getFreeSpace();
    if (!self || !link)
        co_return;
    // An unreadable free space is unknown, not zero: its check is skipped.
    std::optional<qint64> freeKb;
    if (free.isOk()) {
        m_freeSpace = free.value();
        freeKb = m_freeSpace;
    }
    render();

    qint64 needed = 0;
    // Summed in KB to match the unit of the device's space figures.
    for (const QString& path : files)
        needed += sizeInKb(QFileInfo(path).size());
    // Capacity is tested first because deleting old files cannot help here. With 1000 KB in total
    // and 200 free, a selection of 1200 stops at this test, one of 600 stops at the next with the
    // storage full dialog, and one of exactly 200 passes both.
    if (totalKb > 0 && totalKb < needed) {
        if (isShown())
            co_await ConfirmDialog::show(this, QStringLiteral("选择的音频总大小超过设备容量，请减少选择或选择更小的音频"),
                                         QStringLiteral("知道了"));
        co_return;
    }
    if (freeKb && *freeKb < needed) {
        if (isShown())
            co_await showStorageFullDialog();
        co_return;
    }

    QPointer<TransferProgressValues> progress = openProgressDialog();
    const DeviceUploadOutcome outcome = co_await uploadLocalFilesToDevice(link, files, progress);
    if (self && isShown())
        closeProgressDialogs();
    toasts->show(outcome.summary());
    if (self && isShown() && link && link->connectionState() == UdiskConnectionState::ready)
        co_await loadAll(false);
}

QCoro::Task<> DeviceManagePage::showStorageFullDialog()
{
    // Advice to delete old files makes sense only when the last listing held something; with an
    // empty list the user is told to choose less.
    const QString message = m_files.isEmpty() ? QStringLiteral("设备空间不足，请减少选择或选择更小的音频")
                                              : QStringLiteral("U盘内存不足，请先删除旧文件");
    co_await ConfirmDialog::show(this, message, QStringLiteral("知道了"));
}

// Shows one of three states: the Bluetooth hint, the spinner, or the cards. The hint wins over the
// spinner. The cards are thrown away and built anew from the members, so no pointer to a widget
// inside them may be kept across a call.
void DeviceManagePage::render()
{
    // A style or palette event can arrive before the constructor has made these widgets.
    if (!m_stack || !m_paginator)
        return;
    if (m_bluetoothOff) {
        m_hint->setAdapterMissing(bluetoothAdapterMissing(m_link.data()));
        m_stack->setCurrentWidget(m_hint);
        return;
    }
    m_stack->setCurrentWidget(m_content);
    m_loadingView->setVisible(m_isLoading);
    m_paginator->setVisible(!m_isLoading);
    discardLayoutItems(m_cards, true);
    if (m_isLoading)
        return;
    QWidget* card = buildDeviceCard();
    QWidget* list = buildAudioList();
    QWidget* clean = buildCleanButton();
    m_cards->addWidget(card);
    m_cards->addWidget(list);
    m_cards->addWidget(clean, 0, Qt::AlignHCenter);
    // Widgets added under a parent that is already visible start out hidden, so they are shown
    // here and appear in the same pass.
    for (QWidget* w : {card, list, clean})
        w->show();
}

QWidget* DeviceManagePage::buildDeviceCard()
{
    // The product name and icon come from the vid and pid given to the constructor, while
    // m_deviceName is the name loadAll settled on; the row shows both.
    const DeviceProductConfig model = DeviceProductConfig::getByVidPid(m_vid, m_pid);
    auto* ring = new UsageRing(usedPercent());
    m_deviceCard = new DeviceRow(model.buildIcon(devicePixelRatioF()), m_deviceName, model.name, ring);
    m_deviceCard->setObjectName(QStringLiteral("deviceCard"));
    return m_deviceCard;
}

QWidget* DeviceManagePage::buildAudioList()
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("audioListCard"));
    card->setProperty("deviceCard", true);
    card->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("音频列表"));
    title->setObjectName(QStringLiteral("audioListTitle"));
    QFont font = title->font();
    font.setPixelSize(16);
    font.setWeight(QFont::Medium);
    title->setFont(font);
    layout->addWidget(title);
    bool any = false;
    for (const FileInfo& file : std::as_const(m_files)) {
        // The listing can hold entries that are not files. They get no row, and a list made up
        // only of such entries still shows the empty text.
        if (!file.isFile)
            continue;
        layout->addWidget(buildAudioItem(file));
        any = true;
    }
    if (!any) {
        auto* empty = new QLabel(QStringLiteral("暂无音频文件"));
        empty->setObjectName(QStringLiteral("audioListEmpty"));
        empty->setProperty("textRole", QStringLiteral("subdued"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setMinimumHeight(60);
        layout->addWidget(empty);
    }
    return card;
}

QWidget* DeviceManagePage::buildAudioItem(const FileInfo& file)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("audioItem"));
    row->setProperty("fileName", file.name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    layout->setSpacing(8);
    auto* name = new ElidedLabel(file.name);
    name->setObjectName(QStringLiteral("audioName"));
    layout->addWidget(name, 1);
    auto* remove = new QToolButton;
    remove->setObjectName(QStringLiteral("deleteAudioButton"));
    remove->setText(QStringLiteral("删除"));
    remove->setAccessibleName(QStringLiteral("删除 ") + file.name);
    remove->setProperty("deviceAction", true);
    remove->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    remove->setIcon(QIcon(renderSvgIcon(QStringLiteral(":/assets/svgs/ic_audio_delete.svg"), QSize(16, 16),
                                        AppTheme::current().colors.onSurface, devicePixelRatioF())));
    remove->setIconSize(QSize(16, 16));
    remove->setAutoRaise(true);
    remove->setFocusPolicy(Qt::StrongFocus);
    remove->setCursor(Qt::PointingHandCursor);
    QPointer<DeviceManagePage> self(this);
    // Captures a copy of the file, since m_files can be replaced by a later load while this row
    // still exists.
    connect(remove, &QToolButton::clicked, this, [self, file] {
        if (self) {
            detach(self->deleteFile(file));
        }
    });
    layout->addWidget(remove);
    return row;
}

QWidget* DeviceManagePage::buildCleanButton()
{
    auto* button = new QToolButton;
    button->setObjectName(QStringLiteral("cleanButton"));
    button->setText(QStringLiteral("一键清理内存"));
    button->setAccessibleName(QStringLiteral("一键清理内存"));
    button->setProperty("deviceAction", true);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(QIcon(renderSvgIcon(QStringLiteral(":/assets/svgs/ic_clean.svg"), QSize(18, 18),
                                        AppTheme::current().colors.onSurfaceVariant, devicePixelRatioF())));
    button->setIconSize(QSize(18, 18));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setCursor(Qt::PointingHandCursor);
    QPointer<DeviceManagePage> self(this);
    connect(button, &QToolButton::clicked, this, [self] {
        if (self) {
            // Despite the mild label, this starts the formatting of the storage; the confirmation
            // inside formatStorage is the only step in between.
            detach(self->formatStorage());
        }
    });
    return button;
}

// Called once by the constructor and placed outside m_cards, so the buttons survive each render
// and stay visible under the spinner. They are not disabled when the device is away; the
// checkReady call in each action answers the tap with a toast instead.
QWidget* DeviceManagePage::buildBottomButtons()
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("manageButtons"));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 8, 16, 16);
    layout->setSpacing(12);
    auto* add = new QPushButton(QStringLiteral("添加音频"));
    add->setObjectName(QStringLiteral("addAudioButton"));
    auto* import = new QPushButton(QStringLiteral("本地导入"));
    import->setObjectName(QStringLiteral("importButton"));
    import->setProperty("buttonStyle", QStringLiteral("secondary"));
    QPointer<DeviceManagePage> self(this);
    for (QPushButton* button : {add, import}) {
        button->setMinimumHeight(44);
        button->setCursor(Qt::PointingHandCursor);
        layout->addWidget(button, 1);
    }
    connect(add, &QPushButton::clicked, this, [self] {
        if (self) {
            detach(self->addAudio());
        }
    });
    connect(import, &QPushButton::clicked, this, [self] {
        if (self) {
            detach(self->importLocalFile());
        }
    });
    return bar;
}

} // namespace vemora
