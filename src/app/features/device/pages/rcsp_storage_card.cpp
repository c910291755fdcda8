/*
 * Draws the storage card from the console state and connects its controls to the storage and batch
 * operations. The card object persists while build() returns a new widget tree each time, so the
 * pull controller and a pointer to the last file list are kept in members to carry over between
 * redraws. The constructor also installs two callbacks on the operations object, through which
 * that object can ask for a format confirmation or show the format error over the page. Whether a
 * control can act is decided from the state's flags at build time, so a change of state shows only
 * after the next build.
 */
#include "features/device/pages/rcsp_storage_card.h"
#include "shared/core/detached_task.h"

#include "features/device/providers/rcsp_batch_test.h"
#include "features/device/widgets/console_widgets.h"
#include "features/device/widgets/pull_refresh_list.h"
#include "platform/file_selector.h"
#include "shared/widgets/blur_dialog.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/dialog_parts.h"
#include "shared/widgets/spinner.h"
#include "utils/string_utils.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

namespace vemora {

using namespace rcsp;
namespace c = console;

namespace {

// What the browser's pull gestures run: plain coroutines, so the guard lives
// in their own frames.
QCoro::Task<bool> refreshFromPull(QPointer<RcspStorageOps> ops)
{
    // The guard is tested once, before the call, and ops is not touched after the await. The
    // result is true on every path, even when ops is already gone, so it says nothing about
    // whether the listing worked.
    if (ops)
        co_await ops->listFiles();
    co_return true;
}

QCoro::Task<> loadMoreFromPull(QPointer<RcspStorageOps> ops)
{
    if (ops)
        co_await ops->loadMoreFiles();
}

// A whole number above 0, or none.
std::optional<int> positiveNumber(const QString& text)
{
    bool ok = false;
    // Surrounding blanks are accepted, so " 12 " gives 12. Empty text, "0", "-3", "1.5" and a
    // number too large for int all give none.
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v <= 0)
        return std::nullopt;
    return v;
}

// A switch of the batch panel bound to the flag `field` of the state.
QCheckBox* stateSwitch(QPointer<RcspConsoleState> state, bool RcspConsoleState::*field, const QString& objectName,
                       const QString& accessibleName, bool enabled)
{
    // The state must exist when the switch is built, since it is read without a check; only the
    // later toggle allows for its being gone.
    auto* box = new QCheckBox;
    box->setObjectName(objectName);
    box->setAccessibleName(accessibleName);
    // Set before the signal is connected. The other way round, building a switch whose flag is on
    // would emit toggled, write the flag and ask for another redraw.
    box->setChecked((*state).*field);
    box->setEnabled(enabled);
    QObject::connect(box, &QCheckBox::toggled, box, [state, field](bool on) {
        if (!state)
            return;
        (*state).*field = on;
        // A redraw is needed because other parts of the panel depend on these flags: batchMode
        // shows or hides the rest, and batchDisconnect enables the wait field.
        state->redraw();
    });
    return box;
}

// A number field of the batch panel: keeps the typed `text` and, when it is a
// whole number above 0, the `number` of the state.
QLineEdit* stateNumberField(QPointer<RcspConsoleState> state, QString RcspConsoleState::*text,
                            int RcspConsoleState::*number, const QString& objectName, const QString& accessibleName,
                            int width, bool enabled)
{
    // The field is filled from the typed text, not from the number, so half-finished input
    // survives a redraw. With "10" stored, clearing the field keeps "" as the text and 10 as the
    // number; typing "5" then sets both.
    auto* field = new QLineEdit((*state).*text);
    field->setObjectName(objectName);
    field->setAccessibleName(accessibleName);
    field->setAlignment(Qt::AlignCenter);
    field->setFixedWidth(width);
    field->setEnabled(enabled);
    // textEdited fires only for the user's own editing, not for text set by code, so filling the
    // field never writes back to the state.
    QObject::connect(field, &QLineEdit::textEdited, field, [state, text, number](const QString& typed) {
        if (!state)
            return;
        (*state).*text = typed;
        if (const auto n = positiveNumber(typed))
            (*state).*number = *n;
        state->redraw();
    });
    return field;
}

// The card's confirmation, or none once the card is gone.
QCoro::Task<std::optional<bool>> confirmFromCard(QPointer<RcspStorageCard> card, QString storageName)
{
    // None means there was no card left to ask, which the caller can tell apart from a refusal.
    if (!card)
        co_return std::nullopt;
    co_return co_await card->confirmFormat(std::move(storageName));
}

} // namespace

// The page is both the owner of this object and the parent of its dialogs, so the card lasts
// across redraws, unlike the widgets it builds.
RcspStorageCard::RcspStorageCard(RcspConsoleState* state, RcspStorageOps* ops, RcspBatchTest* batch, QWidget* page)
    : QObject(page), m_state(state), m_ops(ops), m_batch(batch), m_page(page), m_pull(new PullRefreshController(this))
{
    // The handlers below are plain lambdas that return the task of a free function. A lambda that
    // was itself a coroutine would read its captures through the lambda object after each
    // suspension, and that object might be gone by then; function parameters are copied into the
    // coroutine frame instead.
    QPointer<RcspStorageOps> guard(ops);
    // The listing marks the refresh complete whatever its outcome.
    m_pull->setOnRefresh([guard]() -> QCoro::Task<bool> { return refreshFromPull(guard); });
    m_pull->setOnLoadMore([guard]() -> QCoro::Task<> { return loadMoreFromPull(guard); });
    QPointer<RcspStorageCard> self(this);
    // Both callbacks are single slots on ops, so a second card made over the same ops would take
    // them over from this one.
    ops->confirmFormat = [self](QString storageName) -> QCoro::Task<std::optional<bool>> {
        return confirmFromCard(self, std::move(storageName));
    };
    ops->showFormatErrorDialog = [self] {
        if (self)
            self->showFormatErrorDialog();
    };
}

// ---------------------------------------------------------------- the format dialogs

QCoro::Task<std::optional<bool>> RcspStorageCard::confirmFormat(QString storageName)
{
    // The texts are named locals, so they stay in the coroutine frame until the dialog has been
    // answered. The answer is passed on unchanged.
    const QString text = QStringLiteral("格式化将删除 ") + storageName + QStringLiteral(" 中的所有数据，且无法恢复！\n\n确定要继续吗？");
    const QString confirm = QStringLiteral("确定格式化");
    const QString title = QStringLiteral("⚠ 确认格式化");
    const std::optional<QString> cancel = QStringLiteral("取消");
    co_return co_await ConfirmDialog::show(m_page, text, confirm, title, cancel);
}

void RcspStorageCard::showFormatErrorDialog()
{
    // Without a page there is nothing to put the dialog over, so the call does nothing.
    if (!m_page)
        return;
    c::showInfoDialog(m_page, QStringLiteral("formatErrorDialog"), QStringLiteral("ⓘ 格式化不可用"), 320, 320, [](QVBoxLayout* lines) {
        auto add = [lines](const QString& text, bool bold = false, bool dim = false) {
            lines->addWidget(c::dialogLine(text, bold, dim));
        };
        add(QStringLiteral("设备不支持蓝牙格式化功能或当前状态不允许格式化。"), true);
        add(QStringLiteral("可能的原因："));
        add(QStringLiteral("• 设备固件不支持此功能"), false, true);
        add(QStringLiteral("• 存储设备正在被使用"), false, true);
        add(QStringLiteral("• 存储设备处于保护状态"), false, true);
        add(QStringLiteral("替代方案："));
        add(QStringLiteral("1. 将U盘从设备中取出"));
        add(QStringLiteral("2. 插入电脑"));
        add(QStringLiteral("3. 使用电脑格式化为 FAT32 格式"));
        add(QStringLiteral("4. 重新插入设备"));
    }, {{QStringLiteral("知道了"), QStringLiteral("formatErrorOk")}});
}

// ---------------------------------------------------------------- the card

QWidget* RcspStorageCard::build()
{
    RcspConsoleState* s = m_state;
    // Here and in buildBrowser, self guards the operations object, not the card.
    QPointer<RcspStorageOps> self(m_ops);
    auto* card = c::card(QStringLiteral("storageCard"));
    auto* l = c::cardLayout(card);

    auto* header = c::titleRow(QString(), QStringLiteral("存储操作"));
    header->addWidget(c::smallButton(QStringLiteral("getStorageButton"), QStringLiteral("blue"), QStringLiteral("⟳"),
                                     QStringLiteral("获取存储"), [self] { if (self) detach(self->getStorageDevices()); }));
    // The callback stays empty during an upload and during a batch run, since the batch does
    // uploads of its own and the two would compete for the link.
    std::function<void()> upload;
    if (!s->isUploading && !s->isBatchRunning)
        upload = [self] { if (self) detach(self->uploadFile()); };
    header->addWidget(c::smallButton(QStringLiteral("uploadButton"), QStringLiteral("teal"), QStringLiteral("⤒"),
                                     QStringLiteral("上传"), upload));
    l->addLayout(header);

    // The box with the capacity and format buttons appears only once a storage is selected, so
    // neither can be started from here without a target.
    const auto& selected = s->link->selectedStorage();
    if (selected) {
        auto* box = new QFrame;
        box->setObjectName(QStringLiteral("selectedStorageBox"));
        box->setProperty("consoleTint", QStringLiteral("teal"));
        auto* v = new QVBoxLayout(box);
        auto* row = new QHBoxLayout;
        row->addWidget(c::label(QStringLiteral("✓"), QStringLiteral("teal")));
        auto* names = new QVBoxLayout;
        auto* name = new QLabel(QStringLiteral("当前存储: ") + selected->name);
        name->setTextFormat(Qt::PlainText);
        name->setObjectName(QStringLiteral("currentStorageLabel"));
        name->setProperty("consoleTitle", true);
        names->addWidget(name);
        names->addWidget(new QLabel(QStringLiteral("类型: ") + rcsp_console::storageTypeText(selected->type)));
        row->addLayout(names, 1);
        // Left empty while a capacity query is running, so a second click cannot start another;
        // the format button below follows the same pattern with its own flag.
        std::function<void()> capacity;
        if (!s->isLoadingCapacity)
            capacity = [self] { if (self) detach(self->getStorageCapacity()); };
        row->addWidget(c::smallButton(QStringLiteral("capacityButton"), QStringLiteral("blue"), QStringLiteral("▤"),
                                      QStringLiteral("容量"), capacity));
        std::function<void()> format;
        if (!s->isFormatting)
            format = [self] { if (self) detach(self->formatStorage()); };
        row->addWidget(c::smallButton(QStringLiteral("formatButton"), QStringLiteral("red"), QString(),
                                      s->isFormatting ? QStringLiteral("格式化中...") : QStringLiteral("格式化"), format));
        v->addLayout(row);
        // The used figure needs both total and free space. If only one of them is known, it is
        // passed on alone and the used text stays none.
        std::optional<QString> used;
        if (s->totalSpace && s->freeSpace)
            used = rcsp_console::usedText(*s->totalSpace, *s->freeSpace);
        c::addCapacity(v, s->totalSpace ? std::optional(rcsp_console::capacityText(s->totalSpace)) : std::nullopt,
                       s->freeSpace ? std::optional(rcsp_console::capacityText(s->freeSpace)) : std::nullopt, used);
        l->addWidget(box);
    }

    if (s->isUploading)
        l->addWidget(c::progressBlock(QStringLiteral("uploadProgress"), QStringLiteral("上传进度"), s->uploadProgress));

    // The batch panel and the browser are added even when no storage is selected.
    l->addWidget(buildBatchPanel());
    l->addWidget(buildBrowser());
    return card;
}

QWidget* RcspStorageCard::buildBatchPanel()
{
    RcspConsoleState* s = m_state;
    QPointer<RcspStorageOps> self(m_ops);
    QPointer<RcspConsoleState> state(s);
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("batchPanel"));
    panel->setProperty("consoleTint", s->batchMode ? QStringLiteral("amber") : QStringLiteral("grey"));
    auto* v = new QVBoxLayout(panel);
    auto* head = new QHBoxLayout;
        auto* title = new QLabel(QStringLiteral("批量测试模式"));
    title->setProperty("consoleTitle", true);
    head->addWidget(title);
    head->addStretch(1);
    // Locked during a run: switching the mode off would hide the rest of the panel, and the stop
    // button with it.
    auto* mode = stateSwitch(state, &RcspConsoleState::batchMode, QStringLiteral("batchModeSwitch"),
                             QStringLiteral("批量测试模式"), !s->isBatchRunning);
    head->addWidget(mode);
    v->addLayout(head);
    if (!s->batchMode)
        return panel;

    // Spells out the steps of one round. For 10 rounds with a 5 second disconnect and deletion as
    // clean-up it reads 自动执行 10 次: 上传→断开(5s)→重连→删除; without the disconnect the middle part drops
    // out and leaves 上传→删除.
    QString summary = QStringLiteral("自动执行 ") + QString::number(s->batchCount) + QStringLiteral(" 次: 上传");
    if (s->batchDisconnect)
        summary += QStringLiteral("→断开(") + QString::number(s->batchWaitSeconds) + QStringLiteral("s)→重连");
    summary += QStringLiteral("→") + (s->batchUseFormat ? QStringLiteral("格式化") : QStringLiteral("删除"));
    auto* summaryLabel = new QLabel(summary);
    summaryLabel->setTextFormat(Qt::PlainText);
    summaryLabel->setObjectName(QStringLiteral("batchSummary"));
    v->addWidget(summaryLabel);

    // The inputs are locked while the test runs, so the round count, the wait and the clean-up
    // method cannot be changed from the panel halfway through.
    const bool idle = !s->isBatchRunning;
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QStringLiteral("次数:")));
    auto* count = stateNumberField(state, &RcspConsoleState::batchCountText, &RcspConsoleState::batchCount,
                                   QStringLiteral("batchCountField"), QStringLiteral("次数"), 70, idle);
    countRow->addWidget(count);
    countRow->addStretch(1);
    countRow->addWidget(s->batchUseFormat ? c::label(QStringLiteral("格式化"), QStringLiteral("red"))
                                          : c::label(QStringLiteral("删除"), QStringLiteral("teal")));
    auto* useFormat = stateSwitch(state, &RcspConsoleState::batchUseFormat, QStringLiteral("batchFormatSwitch"),
                                  QStringLiteral("清理方式: 格式化"), idle);
    countRow->addWidget(useFormat);
    v->addLayout(countRow);

    auto* waitRow = new QHBoxLayout;
    auto* disconnect = stateSwitch(state, &RcspConsoleState::batchDisconnect, QStringLiteral("batchDisconnectBox"),
                                   QStringLiteral("上传后断开，等待"), idle);
    waitRow->addWidget(disconnect);
    auto* before = new QLabel(QStringLiteral("上传后断开，等待"));
    before->setEnabled(s->batchDisconnect);
    waitRow->addWidget(before);
    // Editable only when the disconnect step is on and no test is running. Disabling the field
    // keeps its value for when the step is switched on again.
    auto* wait = stateNumberField(state, &RcspConsoleState::batchWaitText, &RcspConsoleState::batchWaitSeconds,
                                  QStringLiteral("batchWaitField"), QStringLiteral("等待秒数"), 60,
                                  s->batchDisconnect && idle);
    waitRow->addWidget(wait);
    auto* after = new QLabel(QStringLiteral("秒后重连"));
    after->setEnabled(s->batchDisconnect);
    waitRow->addWidget(after);
    waitRow->addStretch(1);
    v->addLayout(waitRow);

    RcspBatchTest* batch = m_batch;
    QPointer<RcspBatchTest> batchGuard(batch);
    // Start and stop take the same place, so only one of them is ever offered. Stopping is a plain
    // call, while starting runs a coroutine and is therefore detached. The round in the stop label
    // is fixed at build time and moves on only with a redraw.
    if (s->isBatchRunning)
        v->addWidget(c::smallButton(QStringLiteral("batchStopButton"), QStringLiteral("red"), QStringLiteral("■"),
                                    QStringLiteral("停止测试 (") + QString::number(s->batchRound) + QLatin1Char('/') +
                                        QString::number(s->batchCount) + QLatin1Char(')'),
                                    [batchGuard] { if (batchGuard) batchGuard->stopBatchTest(); }));
    else
        v->addWidget(c::smallButton(QStringLiteral("batchStartButton"), QStringLiteral("amber"), QStringLiteral("▶"),
                                    QStringLiteral("开始批量测试"),
                                    [batchGuard] { if (batchGuard) detach(batchGuard->startBatchTest()); }));

    // Depends on the round number and not on the running flag, so the figures can stay visible
    // after a test has ended.
    if (s->batchRound > 0) {
        auto* stats = new QHBoxLayout;
        stats->addWidget(c::statItem(QStringLiteral("轮次"),
                                     QString::number(s->batchRound) + QLatin1Char('/') + QString::number(s->batchCount),
                                     QStringLiteral("blue")));
        stats->addWidget(c::statItem(QStringLiteral("成功"), QString::number(s->batchSuccess), QStringLiteral("teal")));
        stats->addWidget(c::statItem(QStringLiteral("失败"), QString::number(s->batchFail), QStringLiteral("red")));
        // Without any measured time there is no speed, which also avoids dividing by zero. Bytes
        // become KB and milliseconds become seconds: 1048576 bytes in 4000 ms is 1024 KB over 4 s,
        // shown as 256.0 KB/s. The conversion to double keeps fractions, as integer division would
        // turn 1500 ms into 1 s.
        if (s->batchMillis > 0)
            stats->addWidget(c::statItem(QStringLiteral("速度"),
                                         QString::number(double(s->batchBytes) / 1024.0 / (double(s->batchMillis) / 1000.0), 'f', 1) +
                                             QStringLiteral(" KB/s"),
                                         QStringLiteral("amber")));
        v->addLayout(stats);
    }
    return panel;
}

QWidget* RcspStorageCard::buildBrowser()
{
    RcspConsoleState* s = m_state;
    QPointer<RcspStorageOps> self(m_ops);
    auto* browser = new QWidget;
    browser->setObjectName(QStringLiteral("fileBrowser"));
    auto* v = new QVBoxLayout(browser);
    v->setContentsMargins(0, 0, 0, 0);
    auto* head = c::titleRow(QString(), QStringLiteral("文件浏览"));
    // The index counts the items that titleRow has placed in the row, so a change to its layout
    // also moves the spinner.
    if (s->isLoadingFiles)
        head->insertWidget(2, new Spinner(16, 2.0));
    // The path lists cluster numbers from the root down. With just the root, or with an empty
    // path, there is nowhere to go back to and the button is left out.
    const QList<std::uint32_t> path = s->link->currentPath();
    if (path.size() > 1) {
        std::function<void()> back;
        if (!s->isLoadingFiles)
            back = [self] { if (self) detach(self->goBack()); };
        head->addWidget(c::smallButton(QStringLiteral("browserBackButton"), QStringLiteral("grey"), QStringLiteral("←"),
                                       QStringLiteral("返回"), back));
    }
    // Refresh, like back, has no callback while a listing is running, so these buttons cannot
    // start a second one over it.
    std::function<void()> refresh;
    if (!s->isLoadingFiles)
        refresh = [self] { if (self) detach(self->listFiles()); };
    head->addWidget(c::smallButton(QStringLiteral("browserRefreshButton"), QStringLiteral("amber"), QStringLiteral("⟳"),
                                   QStringLiteral("刷新"), refresh));
    v->addLayout(head);

    if (s->link->selectedStorage()) {
        QStringList parts;
        // Only cluster numbers are known here, so folders appear by number and 0 stands for the
        // root: 0, 18, 42 becomes 路径: /根目录/18/42.
        for (std::uint32_t cluster : path)
            parts << (cluster == 0 ? QStringLiteral("根目录") : QString::number(cluster));
        auto* line = new QLabel(QStringLiteral("路径: /") + parts.join(QLatin1Char('/')));
        line->setTextFormat(Qt::PlainText);
        line->setObjectName(QStringLiteral("pathLine"));
        line->setProperty("textRole", QStringLiteral("subdued"));
        v->addWidget(line);
    }

    QList<c::FileEntry> entries;
    for (const FileInfo& entry : s->files) {
        // The lookup asks contains first, because value() on a missing key would give 0 and make
        // an unknown size look like an empty file.
        const std::optional<QString> size = s->fileSizes.contains(entry.cluster)
                                                ? std::optional(rcsp_console::fileSizeText(s->fileSizes.value(entry.cluster)))
                                                : std::nullopt;
        // Each entry is captured by value, since a new listing may replace s->files before the
        // click. Both actions are handed over for files and folders alike, with isFile alongside
        // to tell them apart.
        entries.append({entry.name, entry.isFile, entry.cluster, rcsp_console::entryIcon(entry),
                        rcsp_console::entryTone(entry), c::fileDetail(entry.isFile, entry.cluster, size, s->isFetchingSizes),
                        [self, entry] { if (self) detach(self->deleteFile(entry)); },
                        [self, entry] { if (self) detach(self->enterFolder(entry)); }});
    }
    QScrollArea* area = c::fileList(entries, c::ListLook::padded);

    using Footer = PullRefreshController::Footer;
    // The controller outlives the redraw, so its footer has to be set again on each build. The
    // order of the tests decides: noMore and failed win over a running listing, and any other
    // loadMoreState falls through to loading or idle.
    m_pull->setFooter(s->loadMoreState == QLatin1String("noMore")   ? Footer::noMore
                      : s->loadMoreState == QLatin1String("failed") ? Footer::failed
                      : s->isLoadingFiles                            ? Footer::loading
                                                                     : Footer::idle);
    // Load-more is offered only while there are files.
    auto* list = new PullRefreshList(area, m_pull, !s->files.isEmpty());
    list->setObjectName(QStringLiteral("filePullList"));
    // A fixed height keeps the card the same size however many files there are; the list scrolls
    // inside it.
    list->setFixedHeight(320);
    v->addWidget(list);

    // A rebuild keeps the list where it was scrolled to.
    if (auto* old = qobject_cast<QScrollArea*>(m_lastBrowser.data())) {
        // Read right away, because the old list may be deleted before the timer fires. On the
        // first build there is no old list and this step is skipped.
        const int value = old->verticalScrollBar()->value();
        // Delayed to the next pass of the event loop, because a list that has not been laid out
        // yet has no scroll range and the bar would clamp the value to 0. With area as context,
        // the call is dropped if the list is deleted first.
        QTimer::singleShot(0, area, [area, value] {
            // Quietly: a restored position must not count as the user's pull-up.
            const QSignalBlocker quiet(area->verticalScrollBar());
            area->verticalScrollBar()->setValue(value);
        });
    }
    // Replaced only after the old position has been read, ready for the next build to read from.
    m_lastBrowser = area;
    return browser;
}

} // namespace vemora
