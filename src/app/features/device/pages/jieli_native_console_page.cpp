/*
 * Draws a test console for a box's USB storage from a single state object. The constructor creates
 * that state, gives it the dialogs it may ask for and connects its change signal to a refresh;
 * buildCards then reads the state's fields to decide which cards to show and what they say.
 * Buttons work in the other direction, starting the state's coroutines detached, and the outcome
 * returns as changed state. Button callbacks hold a guarded page pointer, since an operation or a
 * click may outlast the widgets that were built for it.
 */
#include "features/device/pages/jieli_native_console_page.h"

#include "features/device/providers/rcsp_console_state.h"
#include "features/device/widgets/console_widgets.h"
#include "features/device/widgets/pull_refresh_list.h"
#include "shared/core/detached_task.h"
#include "shared/providers/container.h"
#include "shared/services/file_selector_provider.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/blur_dialog.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/dialog_parts.h"
#include "shared/widgets/spinner.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vemora {

using namespace udisk;
using namespace std::chrono_literals;
using native_console::orNull;
namespace c = console;

namespace {

// What the file list's pull gestures run: plain coroutines, so the state's
// guard lives in their own frames.
QCoro::Task<bool> refreshFromPull(QPointer<NativeConsoleState> state)
{
    // The state may be gone by the time a pull is handled; that counts as a refresh that did not
    // succeed.
    if (!state)
        co_return false;
    co_return co_await state->listFilesWithRefresh();
}

// Returns the dialog's own answer type, so a page that has vanished looks like a question nobody
// answered and not like consent to erase the storage.
QCoro::Task<std::optional<bool>> confirmFormatOn(QPointer<QWidget> page)
{
    if (!page)
        co_return std::nullopt;
    // The texts are named locals, so they live in the coroutine's frame for as long as the dialog
    // is open, even if it only refers to them.
    const QString text = QStringLiteral("格式化将删除U盘中的所有数据，且无法恢复！\n\n确定要继续吗？");
    const QString confirm = QStringLiteral("确定格式化");
    const QString title = QStringLiteral("⚠ 警告");
    const std::optional<QString> cancel = QStringLiteral("取消");
    co_return co_await ConfirmDialog::show(page, text, confirm, title, cancel);
}

} // namespace

// The quick-test callback given to the base class reads m_state, which is set only in the body
// below, so it must not be called while the base is being constructed.
JieliNativeConsolePage::JieliNativeConsolePage(Container& container, AppRouter* router, QWidget* parent)
    : ConsoleFrame(router, QStringLiteral("JieliNativeConsolePage"), QStringLiteral("蓝牙U盘测试"),
                   [this] { detach(m_state->runQuickTest()); }, parent),
      m_container(container)
{
    // Owned by the page as its child, so callbacks that may run later reach it through guarded
    // pointers.
    m_state = new NativeConsoleState(container.read(jieliNativeServiceProvider), container.read(fileSelectorProvider),
                                     this);
    QPointer<JieliNativeConsolePage> self(this);
    // The lambda is not a coroutine. A lambda coroutine keeps its captures in the lambda object,
    // which could be gone after a wait; this one passes the guard by value into the frame of a
    // plain coroutine.
    m_state->confirmFormat = [self]() -> QCoro::Task<std::optional<bool>> { return confirmFormatOn(self.data()); };
    m_state->showFormatErrorDialog = [self] { if (self) self->showFormatErrorDialog(); };
    m_state->showBluetoothDialog = [self] { if (self) self->showBluetoothDialog(); };
    m_state->showPermissionDialog = [self] { if (self) self->showPermissionDialog(); };

    // The controller belongs to the page, not to the list, because the list widget is made anew
    // with the storage card while the pull callbacks and the footer have to carry on.
    m_pull = new PullRefreshController(this);
    QPointer<NativeConsoleState> state(m_state);
    m_pull->setOnRefresh([state]() -> QCoro::Task<bool> { return refreshFromPull(state); });
    // Every file is listed at once, so a pull-up finds no more.
    QPointer<PullRefreshController> pull(m_pull);
    // There is nothing to wait for, so after setting the footer it returns a task that has already
    // finished. The inner lambda captures nothing and can therefore be a coroutine and a temporary
    // at once.
    m_pull->setOnLoadMore([pull]() -> QCoro::Task<> {
        if (pull)
            pull->setFooter(PullRefreshController::Footer::noMore);
        return []() -> QCoro::Task<> { co_return; }();
    });
    // A new listing takes back the "no more" footer that an earlier pull-up left behind.
    connect(m_state, &NativeConsoleState::fileListRefreshed, m_pull,
            [this] { m_pull->setFooter(PullRefreshController::Footer::idle); });
    connect(m_state, &NativeConsoleState::changed, this, &JieliNativeConsolePage::scheduleRefresh);
    // The log is attached before the first entry is written.
    attachLog(&m_state->log);
    m_state->addLog(QStringLiteral("页面初始化完成"));
    // Stays last, so that whatever it builds finds the state, its dialog hooks and the pull
    // controller in place.
    refreshNow();
}

// The cards follow the progress of a test: the note and the scan card are there from the start,
// the details need a selected device, and the last two need a connection.
void JieliNativeConsolePage::buildCards(QVBoxLayout* column)
{
    column->addWidget(buildNoteSection());
    column->addWidget(buildScanSection());
    // This test is also what allows buildDeviceDetailSection to read selectedDevice without
    // checking it.
    if (m_state->selectedDevice)
        column->addWidget(buildDeviceDetailSection());
    if (m_state->connected) {
        column->addWidget(buildAuthInfoSection());
        column->addWidget(buildStorageSection());
    }
}

// ---------------------------------------------------------------- dialogs

void JieliNativeConsolePage::showFormatErrorDialog()
{
    using c::dialogLine;
    // Reached through the hook the constructor gave to the state. The callback that fills the
    // dialog captures nothing, so it depends on neither the page nor the state.
    c::showInfoDialog(this, QStringLiteral("formatErrorDialog"), QStringLiteral("ⓘ 格式化不可用"), 330, 340, [](QVBoxLayout* l) {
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
        // Lets the long command break over several lines instead of forcing the dialog wider.
        command->setWordWrap(true);
        v->addWidget(command);
        l->addWidget(box);
    }, {{QStringLiteral("知道了"), QStringLiteral("formatErrorDialogButton0")}});
}

void JieliNativeConsolePage::showBluetoothDialog()
{
    // Also called by the state through a hook; it only informs, and nothing here retries the scan
    // afterwards.
    c::showInfoDialog(this, QStringLiteral("bluetoothDialog"), QStringLiteral("蓝牙未开启"), 330, 340, [](QVBoxLayout* l) {
        l->addWidget(c::dialogLine(QStringLiteral("请在系统设置中开启蓝牙后重试。")));
    }, {{QStringLiteral("确定"), QStringLiteral("bluetoothDialogButton0")}});
}

void JieliNativeConsolePage::showPermissionDialog()
{
    c::showInfoDialog(this, QStringLiteral("permissionDialog"), QStringLiteral("需要蓝牙权限"), 330, 340, [](QVBoxLayout* l) {
        l->addWidget(c::dialogLine(QStringLiteral("此功能需要蓝牙扫描和连接权限才能正常工作。\n\n请在设置中授予权限。")));
    }, {{QStringLiteral("取消"), QStringLiteral("permissionDialogButton0")},
        {QStringLiteral("去设置"), QStringLiteral("permissionDialogButton1")}});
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

// Translates the state's devices into plain entries for the shared scan card, which therefore
// needs no knowledge of this state class. The entries are snapshots and are made again on each
// build.
QWidget* JieliNativeConsolePage::buildScanSection()
{
    NativeConsoleState* s = m_state;
    QPointer<JieliNativeConsolePage> self(this);
    QList<c::ScanEntry> entries;
    for (const BluetoothDeviceInfo& device : s->foundDevices) {
        // Compared by id, because the selected device is held apart from the list and its other
        // fields may differ.
        const bool selected = s->selectedDevice && s->selectedDevice->id == device.id;
        // The state has one connected flag for all devices, so it is credited to the selected one
        // alone: with A selected and connected, B's entry says neither. A missing name or signal
        // strength gets a placeholder text.
        entries.append({device.id, device.name.value_or(QStringLiteral("未知设备")),
                        device.rssi ? QString::number(*device.rssi) : QStringLiteral("N/A"), selected,
                        s->connected && selected,
                        [self, device] {
                            // The callback holds a copy of the device, so a click connects to what
                            // the row showed even if the list has changed since.
                            if (self)
                                detach(self->m_state->connectDevice(device));
                        },
                        [self] { if (self) detach(self->m_state->disconnectDevice()); }});
    }
    return c::scanCard(
        s->scanning, [self] { if (self) detach(self->m_state->startScan()); },
        [self] { if (self) detach(self->m_state->stopScan()); }, entries, c::ListLook::plain);
}

// Must be called only while a device is selected, since selectedDevice is dereferenced without a
// test; buildCards sees to that.
QWidget* JieliNativeConsolePage::buildDeviceDetailSection()
{
    NativeConsoleState* s = m_state;
    auto* card = c::card(QStringLiteral("deviceCard"));
    auto* l = c::cardLayout(card);
    l->addLayout(c::titleRow(QStringLiteral("ℹ"), QStringLiteral("设备详情")));
    l->addWidget(c::infoRow(QStringLiteral("设备名称"), s->selectedDevice->name.value_or(QStringLiteral("未知"))));
    l->addWidget(c::infoRow(QStringLiteral("MAC地址"), s->selectedDevice->id));
    // A reading of -60 is shown as "-60 dBm".
    l->addWidget(c::infoRow(QStringLiteral("信号强度"),
                            (s->selectedDevice->rssi ? QString::number(*s->selectedDevice->rssi) : QStringLiteral("N/A")) +
                                QStringLiteral(" dBm")));
    l->addWidget(c::infoRow(QStringLiteral("连接状态"), s->connected ? QStringLiteral("已连接") : QStringLiteral("未连接"),
                            s->connected ? QStringLiteral("green") : QStringLiteral("red")));
    return card;
}

// Each value on this card may still be unknown. Depending on the row, a gap is filled with a
// placeholder, shown as off, or leaves the row out.
QWidget* JieliNativeConsolePage::buildAuthInfoSection()
{
    NativeConsoleState* s = m_state;
    QPointer<JieliNativeConsolePage> self(this);
    auto* card = c::card(QStringLiteral("authCard"));
    auto* l = c::cardLayout(card);
    auto* title = c::titleRow(QString(), QStringLiteral("认证信息"));
    title->addWidget(c::badge(QStringLiteral("✓"), QStringLiteral("已认证"), QStringLiteral("teal")));
    l->addLayout(title);
    auto* block = new QFrame;
    block->setProperty("consoleTint", QStringLiteral("grey"));
    auto* b = new QVBoxLayout(block);
    // The hex text and the number come as separate optionals and are handled apart: a missing text
    // shows as unknown, while a missing number drops the part in brackets. A number of 10 adds
    // "(10)" after the chip.
    auto idRow = [b](const QString& label, const std::optional<QString>& hexText, const std::optional<qint64>& number) {
        auto* h = new QHBoxLayout;
        auto* name = new QLabel(label);
        name->setTextFormat(Qt::PlainText);
        name->setMinimumWidth(110);
        h->addWidget(name);
        auto* chip = c::monoChip(hexText.value_or(QStringLiteral("未知")));
        // The object name is built from the visible label, so rewording a label also renames the
        // chip for anything that looks it up or styles it by name.
        chip->setObjectName(QStringLiteral("id_") + label);
        h->addWidget(chip);
        if (number)
            h->addWidget(new QLabel(QLatin1Char('(') + QString::number(*number) + QLatin1Char(')')));
        h->addStretch(1);
        b->addLayout(h);
    };
    idRow(QStringLiteral("VID (厂商ID)"), s->vidHex, s->vid);
    idRow(QStringLiteral("PID (产品ID)"), s->pidHex, s->pid);
    idRow(QStringLiteral("UID (设备ID)"), s->uidHex, s->uid);
    auto* uuidRow = new QHBoxLayout;
    uuidRow->addWidget(new QLabel(QStringLiteral("UUID")));
    // The UUID is not assumed to arrive with the connection: until the state has one, the row
    // offers a button to fetch it, and afterwards the value with a way to copy it.
    if (!s->uuid) {
        auto* none = new QLabel(QStringLiteral("未获取"));
        none->setObjectName(QStringLiteral("uuidMissing"));
        uuidRow->addWidget(none, 1);
        auto* fetch = new QToolButton;
        fetch->setObjectName(QStringLiteral("fetchUuidButton"));
        fetch->setText(QStringLiteral("⤓"));
        fetch->setAccessibleName(QStringLiteral("获取 UUID"));
        fetch->setToolTip(QStringLiteral("获取 UUID"));
        connect(fetch, &QToolButton::clicked, this, [self] { if (self) detach(self->m_state->getDeviceUUID()); });
        uuidRow->addWidget(fetch);
    } else {
        // The toast service is looked up when the copy happens, not when the card is built, and
        // only if the page still exists.
        c::addCopyableUuid(uuidRow, *s->uuid, [self] {
            if (self)
                self->m_container.read(toastServiceProvider)->show(QStringLiteral("UUID 已复制"), 1s);
        });
    }
    b->addLayout(uuidRow);
    l->addWidget(block);

    if (s->sdkType)
        l->addWidget(c::infoRow(QStringLiteral("SDK类型"), QString::number(*s->sdkType)));
    // The name takes priority and carries the code in brackets: "1.2" with code 12 gives "1.2
    // (12)". Without a name, a code above 0 gets a row of its own; a code of 0 or none at all
    // gives no row.
    if (s->versionName && !s->versionName->isEmpty())
        l->addWidget(c::infoRow(QStringLiteral("固件版本"), *s->versionName + QStringLiteral(" (") + orNull(s->versionCode) + QLatin1Char(')')));
    else if (s->versionCode && *s->versionCode > 0)
        l->addWidget(c::infoRow(QStringLiteral("固件版本号"), QString::number(*s->versionCode)));
    l->addWidget(c::infoRow(QStringLiteral("当前模式"), DeviceMode::getName(s->currentMode)));
    // A flag that has not been reported counts as off, so a red cross can mean either "no" or "not
    // known yet".
    auto flag = [l](const QString& label, const std::optional<bool>& on) {
        const bool yes = on.value_or(false);
        l->addWidget(c::infoRow(label, yes ? QStringLiteral("✓") : QStringLiteral("✗"),
                                yes ? QStringLiteral("green") : QStringLiteral("red")));
    };
    flag(QStringLiteral("蓝牙功能"), s->btEnabled);
    flag(QStringLiteral("音乐功能"), s->musicEnabled);
    flag(QStringLiteral("FM功能"), s->fmEnabled);
    // A fixed row, not read from the state like the three flags above it.
    l->addWidget(c::infoRow(QStringLiteral("支持USB"), QStringLiteral("✓"), QStringLiteral("green")));
    return card;
}

// Only reached while connected. It puts the storage actions, the capacity, the running progress
// and the file list into one card, which is rebuilt as a whole.
QWidget* JieliNativeConsolePage::buildStorageSection()
{
    NativeConsoleState* s = m_state;
    QPointer<JieliNativeConsolePage> self(this);
    auto* card = c::card(QStringLiteral("storageCard"));
    auto* l = c::cardLayout(card);
    auto* header = c::titleRow(QString(), QStringLiteral("存储操作"));
    // Stays empty while a capacity read is running, so the button has no action and cannot start a
    // second read.
    std::function<void()> capacity;
    if (!s->readingCapacity)
        capacity = [self] { if (self) detach(self->m_state->getStorageCapacity()); };
    header->addWidget(c::smallButton(QStringLiteral("capacityButton"), QStringLiteral("blue"), QStringLiteral("⟳"),
                                     QStringLiteral("获取容量"), capacity));
    header->addWidget(c::smallButton(QStringLiteral("uploadButton"), QStringLiteral("teal"), QStringLiteral("⤒"),
                                     QStringLiteral("上传"), [self] { if (self) detach(self->m_state->uploadFile()); }));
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
                                  QStringLiteral("格式化"), [self] { if (self) detach(self->m_state->formatStorage()); }));
    v->addLayout(row);
    // The used share needs both figures; with either one missing there is no text, rather than one
    // worked out from a guess.
    std::optional<QString> used;
    if (s->totalSpaceKB && s->freeSpaceKB)
        used = rcsp_console::usedText(*s->totalSpaceKB, *s->freeSpaceKB);
    c::addCapacity(v, s->totalSpaceText, s->freeSpaceText, used);
    l->addWidget(box);
    // Both ends are left out, so the bar is there only during the work: 45 shows it, while 0 (not
    // started) and 100 (done) hide it.
    if (s->uploadProgress > 0 && s->uploadProgress < 100)
        l->addWidget(c::progressBlock(QStringLiteral("uploadProgress"), QStringLiteral("上传进度"), s->uploadProgress));
    // Tested separately from the upload, so the two bars do not exclude each other.
    if (s->formatProgress > 0 && s->formatProgress < 100)
        l->addWidget(c::progressBlock(QStringLiteral("formatProgress"), QStringLiteral("格式化进度"), s->formatProgress));

    auto* browserHead = c::titleRow(QString(), QStringLiteral("文件浏览"));
    // The index counts the items titleRow has already put into the row, so a change to that helper
    // can move the spinner.
    if (s->listingOnPull)
        browserHead->insertWidget(2, new Spinner(16, 2.0));
    // Same rule as for the capacity button: no action while a listing runs, so a click cannot
    // start another beside it.
    std::function<void()> refresh;
    if (!s->listingOnPull)
        refresh = [self] { if (self) detach(self->m_state->listFiles(true)); };
    browserHead->addWidget(c::smallButton(QStringLiteral("browserRefreshButton"), QStringLiteral("amber"),
                                          QStringLiteral("⟳"), QStringLiteral("刷新"), refresh));
    l->addLayout(browserHead);

    QList<c::FileEntry> entries;
    for (const FileInfo& entry : s->files) {
        // Sizes are stored by cluster and not by name. They are looked up separately from the
        // listing, so an entry may have none yet and is then passed on without one.
        const std::optional<QString> size = s->fileSizes.contains(entry.cluster)
                                                ? std::optional(s->fileSizes.value(entry.cluster).displayString())
                                                : std::nullopt;
        const QString folder = entry.name;
        // Files and folders differ in glyph and tint. The delete callback keeps its own copy of
        // the entry, so it acts on the row that was clicked even if the listing has changed by
        // then.
        entries.append({entry.name, entry.isFile, entry.cluster, entry.isFile ? QStringLiteral("≡") : QStringLiteral("▣"),
                        entry.isFile ? QStringLiteral("blue") : QStringLiteral("amber"),
                        c::fileDetail(entry.isFile, entry.cluster, size, s->fetchingSizes),
                        [self, entry] { if (self) detach(self->m_state->deleteFile(entry)); },
                        [self, folder] {
                            if (self)
                                self->m_state->addLog(QStringLiteral("进入文件夹: ") + folder);
                        }});
    }
    QScrollArea* area = c::fileList(entries, c::ListLook::plain);
    // Pulling up is offered only while there are files.
    auto* list = new PullRefreshList(area, m_pull, !s->files.isEmpty());
    list->setObjectName(QStringLiteral("filePullList"));
    // With a fixed height a long listing scrolls inside the card instead of stretching the page.
    list->setFixedHeight(200);
    l->addWidget(list);
    return card;
}


} // namespace vemora
