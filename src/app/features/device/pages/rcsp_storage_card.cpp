#include "features/device/pages/rcsp_storage_card.h"

#include "features/device/providers/rcsp_batch_test.h"
#include "features/device/widgets/console_widgets.h"
#include "features/device/widgets/pull_refresh_list.h"
#include "platform/file_selector.h"
#include "shared/core/detached_task.h"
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

// What the browser's pull gestures run: plain coroutines, so the card's
// guard lives in their own frames.
QCoro::Task<bool> refreshFromPull(QPointer<RcspStorageCard> card)
{
    if (card)
        co_await card->listFiles();
    co_return true;
}

QCoro::Task<> loadMoreFromPull(QPointer<RcspStorageCard> card)
{
    if (card)
        co_await card->loadMoreFiles();
}

QString boolText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// A whole number above 0, or none.
std::optional<int> positiveNumber(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || v <= 0)
        return std::nullopt;
    return v;
}

} // namespace

RcspStorageCard::RcspStorageCard(RcspConsoleState* state, RcspBatchTest* batch, QWidget* page)
    : QObject(page), m_state(state), m_batch(batch), m_page(page), m_pull(new PullRefreshController(this))
{
    QPointer<RcspStorageCard> self(this);
    // The listing marks the refresh complete whatever its outcome.
    m_pull->setOnRefresh([self]() -> QCoro::Task<bool> { return refreshFromPull(self); });
    m_pull->setOnLoadMore([self]() -> QCoro::Task<> { return loadMoreFromPull(self); });
}

// ---------------------------------------------------------------- operations

QCoro::Task<> RcspStorageCard::getStorageDevices()
{
    QPointer<RcspConsoleState> s(m_state);
    if (!s->requireReady())
        co_return;
    s->addLog(QStringLiteral("📡 获取存储设备列表..."));
    std::shared_ptr<JieliRcspService> link = s->link;
    const auto result = co_await link->getStorageDevices();
    if (!s)
        co_return;
    if (result.isErr()) {
        s->addLog(QStringLiteral("❌ 获取存储设备失败: ") + result.error().message());
        co_return;
    }
    s->addLog(QStringLiteral("✅ 找到 ") + QString::number(result.value().size()) + QStringLiteral(" 个存储设备:"));
    for (const StorageDevice& d : result.value())
        s->addLog(rcsp_console::storageLine(d));
    if (const auto& selected = link->selectedStorage())
        s->addLog(QStringLiteral("📂 当前选中: ") + selected->name);
    s->redraw();
}

QCoro::Task<> RcspStorageCard::getTotalSpace()
{
    QPointer<RcspConsoleState> s(m_state);
    if (!s->requireReady())
        co_return;
    s->addLog(QStringLiteral("📡 正在获取总存储容量..."));
    std::shared_ptr<JieliRcspService> link = s->link;
    const auto result = co_await link->getTotalSpace();
    if (!s)
        co_return;
    if (result.isErr()) {
        s->addLog(QStringLiteral("❌ 获取总容量失败: ") + result.error().message());
        co_return;
    }
    s->totalSpace = result.value();
    s->addLog(QStringLiteral("✅ 总容量: ") + rcsp_console::capacityText(s->totalSpace));
    s->addLog(QStringLiteral("   原始值: ") + QString::number(result.value()) + QStringLiteral(" KB"));
}

QCoro::Task<> RcspStorageCard::getFreeSpace(bool silent)
{
    QPointer<RcspConsoleState> s(m_state);
    if (!s->isReady()) {
        if (!silent)
            s->addLog(QStringLiteral("❌ 设备未就绪"));
        co_return;
    }
    if (!silent)
        s->addLog(QStringLiteral("📡 正在获取剩余存储空间..."));
    std::shared_ptr<JieliRcspService> link = s->link;
    const auto result = co_await link->getFreeSpace();
    if (!s)
        co_return;
    if (result.isErr()) {
        if (!silent)
            s->addLog(QStringLiteral("❌ 获取剩余空间失败: ") + result.error().message());
        co_return;
    }
    s->freeSpace = result.value();
    s->redraw();
    if (!silent) {
        s->addLog(QStringLiteral("✅ 剩余空间: ") + rcsp_console::capacityText(s->freeSpace));
        s->addLog(QStringLiteral("   原始值: ") + QString::number(result.value()) + QStringLiteral(" KB"));
    }
}

QCoro::Task<> RcspStorageCard::getStorageCapacity()
{
    QPointer<RcspConsoleState> s(m_state);
    if (!s->requireReady())
        co_return;
    s->isLoadingCapacity = true;
    s->redraw();
    co_await getTotalSpace();
    if (s)
        co_await getFreeSpace();
    if (!s)
        co_return;
    s->isLoadingCapacity = false;
    s->redraw();
}

QCoro::Task<> RcspStorageCard::listFiles()
{
    QPointer<RcspConsoleState> s(m_state);
    if (!s->requireReady())
        co_return;
    std::shared_ptr<JieliRcspService> link = s->link;
    std::function<QCoro::Task<>()> read = [this] { return getStorageDevices(); };
    const bool haveStorage = co_await rcsp_console::ensureStorageSelected(s, link, read);
    if (!haveStorage)
        co_return;
    s->isLoadingFiles = true;
    s->addLog(QStringLiteral("📂 获取文件列表... (路径深度: ") + QString::number(link->currentPath().size()) +
              QLatin1Char(')'));
    s->fileSizes.clear();
    const auto result = co_await link->listFiles();
    if (!s)
        co_return;
    if (result.isErr()) {
        // A listing replaced by a newer one ends quietly.
        if (!result.error().message().contains(QStringLiteral("请求已被取消")))
            s->addLog(QStringLiteral("❌ 获取文件列表失败: ") + result.error().message());
    } else {
        const FileBrowseResult& page = result.value();
        s->files = page.files;
        s->addLog(QStringLiteral("✅ 找到 ") + QString::number(page.files.size()) +
                  QStringLiteral(" 个文件/文件夹 (isEnd=") + boolText(page.isEnd) + QStringLiteral(", hasMore=") +
                  boolText(!page.isEnd) + QLatin1Char(')'));
        for (const FileInfo& e : page.files)
            s->addLog(rcsp_console::entryLine(e));
        s->loadMoreState = page.isEnd ? QStringLiteral("noMore") : QStringLiteral("idle");
        bool anyFile = false;
        for (const FileInfo& e : page.files)
            anyFile = anyFile || e.isFile;
        if (anyFile)
            detach(fetchFileSizes());
    }
    s->isLoadingFiles = false;
    s->redraw();
}

QCoro::Task<> RcspStorageCard::loadMoreFiles()
{
    QPointer<RcspConsoleState> s(m_state);
    if (!s->requireReady())
        co_return;
    std::shared_ptr<JieliRcspService> link = s->link;
    if (link->isEnd()) {
        s->addLog(QStringLiteral("⚠️ 已加载所有文件"));
        s->loadMoreState = QStringLiteral("noMore");
        s->redraw();
        co_return;
    }
    s->isLoadingFiles = true;
    s->addLog(QStringLiteral("📂 加载更多文件..."));
    const auto more = co_await link->loadMore();
    if (!s)
        co_return;
    if (!more) {
        s->addLog(QStringLiteral("⚠️ 没有更多文件"));
        s->loadMoreState = QStringLiteral("noMore");
    } else if (more->isErr()) {
        if (more->error().message().contains(QStringLiteral("请求已被取消"))) {
            s->loadMoreState = QStringLiteral("idle");
        } else {
            s->addLog(QStringLiteral("❌ 加载更多失败: ") + more->error().message());
            s->loadMoreState = QStringLiteral("failed");
        }
    } else {
        const FileBrowseResult& page = more->value();
        s->files = link->currentFiles();
        s->addLog(QStringLiteral("✅ 加载了 ") + QString::number(page.files.size()) + QStringLiteral(" 个文件/文件夹 (总计: ") +
                  QString::number(s->files.size()) + QStringLiteral(", isEnd=") + boolText(page.isEnd) + QLatin1Char(')'));
        for (const FileInfo& e : page.files)
            s->addLog(rcsp_console::entryLine(e));
        s->loadMoreState = (!page.isEnd && !page.files.isEmpty()) ? QStringLiteral("idle") : QStringLiteral("noMore");
    }
    s->isLoadingFiles = false;
    s->redraw();
}

QCoro::Task<> RcspStorageCard::enterFolder(FileInfo folder)
{
    QPointer<RcspConsoleState> s(m_state);
    if (folder.isFile) {
        s->addLog(QStringLiteral("⚠️ 这是一个文件，不是文件夹"));
        co_return;
    }
    s->addLog(QStringLiteral("📂 进入文件夹: ") + folder.name);
    s->isLoadingFiles = true;
    s->redraw();
    std::shared_ptr<JieliRcspService> link = s->link;
    const auto result = co_await link->enterFolder(folder);
    if (!s)
        co_return;
    s->showFolder(result, QStringLiteral("❌ 进入文件夹失败: "));
}

QCoro::Task<> RcspStorageCard::goBack()
{
    QPointer<RcspConsoleState> s(m_state);
    std::shared_ptr<JieliRcspService> link = s->link;
    if (link->currentPath().size() <= 1) {
        s->addLog(QStringLiteral("⚠️ 已在根目录"));
        co_return;
    }
    s->addLog(QStringLiteral("📂 返回上级目录..."));
    s->isLoadingFiles = true;
    s->redraw();
    const auto result = co_await link->goBack();
    if (!s)
        co_return;
    s->showFolder(result, QStringLiteral("❌ 返回上级目录失败: "));
}

QCoro::Task<> RcspStorageCard::fetchFileSizes()
{
    QPointer<RcspConsoleState> s(m_state);
    if (!s->requireReady())
        co_return;
    QList<FileInfo> asked;
    for (const FileInfo& e : s->files)
        if (e.isFile)
            asked.append(e);
    if (asked.isEmpty()) {
        s->addLog(QStringLiteral("⚠️ 没有文件需要获取大小"));
        co_return;
    }
    s->isFetchingSizes = true;
    s->addLog(QStringLiteral("📏 正在获取 ") + QString::number(asked.size()) + QStringLiteral(" 个文件的大小..."));
    std::shared_ptr<JieliRcspService> link = s->link;
    const auto result = co_await link->getFileSizes(asked);
    if (!s)
        co_return;
    if (result.isErr()) {
        s->addLog(QStringLiteral("❌ 获取文件大小失败: ") + result.error().message());
    } else {
        const auto& sizes = result.value();
        for (auto it = sizes.begin(); it != sizes.end(); ++it)
            s->fileSizes.insert(it.key(), it.value());
        s->addLog(QStringLiteral("✅ 获取文件大小完成: ") + QString::number(sizes.size()) + QLatin1Char('/') +
                  QString::number(asked.size()) + QStringLiteral(" 个"));
        for (const FileInfo& e : asked)
            if (sizes.contains(e.cluster))
                s->addLog(QStringLiteral("  📄 ") + e.name + QStringLiteral(": ") +
                          rcsp_console::fileSizeText(sizes.value(e.cluster)));
    }
    s->isFetchingSizes = false;
    s->redraw();
}

QCoro::Task<> RcspStorageCard::deleteFile(FileInfo file)
{
    QPointer<RcspConsoleState> s(m_state);
    s->addLog(QStringLiteral("🗑️ 正在删除: ") + file.name);
    std::shared_ptr<JieliRcspService> link = s->link;
    const auto result = co_await link->deleteFile(file);
    if (!s)
        co_return;
    if (result.isErr()) {
        s->addLog(QStringLiteral("❌ 删除失败: ") + result.error().message());
        co_return;
    }
    s->addLog(QStringLiteral("✅ 文件已删除"));
    s->files.removeIf([&](const FileInfo& e) { return e.cluster == file.cluster; });
    s->redraw();
    detach(getFreeSpace(true));
}

QCoro::Task<std::optional<bool>> RcspStorageCard::confirmFormat(QString storageName)
{
    const QString text = QStringLiteral("格式化将删除 ") + storageName + QStringLiteral(" 中的所有数据，且无法恢复！\n\n确定要继续吗？");
    const QString confirm = QStringLiteral("确定格式化");
    const QString title = QStringLiteral("⚠ 确认格式化");
    const std::optional<QString> cancel = QStringLiteral("取消");
    co_return co_await ConfirmDialog::show(m_page, text, confirm, title, cancel);
}

void RcspStorageCard::showFormatErrorDialog()
{
    if (!m_page)
        return;
    auto task = showBlurDialog<bool>(m_page, [](BlurDialog* dialog) -> QWidget* {
        QWidget* card = makeDialogCard(320);
        card->setObjectName(QStringLiteral("formatErrorDialog"));
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(20, 16, 20, 16);
        auto* title = new QLabel(QStringLiteral("ⓘ 格式化不可用"));
        title->setProperty("consoleTitle", true);
        layout->addWidget(title);
        auto* area = new QScrollArea;
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setMaximumHeight(320);
        auto* body = new QWidget;
        auto* lines = new QVBoxLayout(body);
        auto add = [lines](const QString& text, bool bold = false, bool dim = false) {
            auto* l = new QLabel(text);
            l->setTextFormat(Qt::PlainText);
            l->setWordWrap(true);
            if (bold)
                l->setProperty("consoleTitle", true);
            if (dim)
                l->setProperty("textRole", QStringLiteral("subdued"));
            lines->addWidget(l);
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
        area->setWidget(body);
        layout->addWidget(area);
        auto* ok = makeDialogButton(QStringLiteral("知道了"), true, QStringLiteral("formatErrorOk"));
        QObject::connect(ok, &QPushButton::clicked, dialog, [dialog] { dialog->finish(true); });
        layout->addWidget(ok);
        return card;
    });
    detach(std::move(task));
}

QCoro::Task<> RcspStorageCard::formatStorage()
{
    QPointer<RcspConsoleState> s(m_state);
    QPointer<RcspStorageCard> self(this);
    if (!s->requireReady(QStringLiteral("❌ 设备未就绪，无法格式化")))
        co_return;
    std::shared_ptr<JieliRcspService> link = s->link;
    if (!link->selectedStorage()) {
        s->addLog(QStringLiteral("❌ 无存储设备可格式化"));
        co_return;
    }
    const QString name = link->selectedStorage()->name;
    const std::optional<bool> answer = co_await confirmFormat(name);
    if (!s || !self)
        co_return;
    if (answer != true) {
        s->addLog(QStringLiteral("取消格式化"));
        co_return;
    }
    s->isFormatting = true;
    s->redraw();
    s->addLog(QStringLiteral("⚠️ 开始格式化 ") + name + QStringLiteral("，请勿断开连接..."));
    const auto result = co_await link->formatStorage();
    if (!s || !self)
        co_return;
    if (result.isErr()) {
        s->addLog(QStringLiteral("❌ 格式化失败: ") + result.error().message());
        showFormatErrorDialog();
    } else {
        s->addLog(QStringLiteral("✅ 格式化成功！"));
        s->files.clear();
        s->totalSpace.reset();
        s->freeSpace.reset();
        QPointer<RcspStorageCard> card(this);
        QTimer::singleShot(refillDelay, this, [card] {
            if (!card)
                return;
            detach(card->getStorageCapacity());
            detach(card->listFiles());
        });
    }
    s->isFormatting = false;
    s->redraw();
}

QCoro::Task<> RcspStorageCard::uploadFile()
{
    QPointer<RcspConsoleState> s(m_state);
    if (!s->requireReady(QStringLiteral("❌ 设备未就绪，无法上传")))
        co_return;
    std::shared_ptr<JieliRcspService> link = s->link;
    std::function<QCoro::Task<>()> read = [this] { return getStorageDevices(); };
    const bool haveStorage = co_await rcsp_console::ensureStorageSelected(s, link, read);
    if (!haveStorage)
        co_return;
    s->addLog(QStringLiteral("选择文件..."));
    std::optional<QString> picked;
    std::shared_ptr<FileSelector> selector = s->fileSelector;
    try {
        picked = co_await selector->openFile(QString(), QList<FileTypeFilter>());
    } catch (const std::exception&) {
        picked.reset();
    }
    if (!s)
        co_return;
    if (!picked || picked->isEmpty()) {
        s->addLog(QStringLiteral("取消选择"));
        co_return;
    }
    const QFileInfo file(*picked);
    if (!file.exists() || !file.isFile()) {
        s->addLog(QStringLiteral("❌ 文件不存在"));
        co_return;
    }
    s->addLog(QStringLiteral("✅ 已选择文件: ") + file.fileName() + QStringLiteral(" (") +
              QString::number(double(file.size()) / 1024.0, 'f', 1) + QStringLiteral(" KB)"));
    s->addLog(QStringLiteral("📤 开始上传到: ") + (link->selectedStorage() ? link->selectedStorage()->name : QString()));
    s->isUploading = true;
    s->uploadProgress = 0;
    s->redraw();
    JieliRcspService::UploadProgress onProgress = [s](const TransferProgress& p) {
        if (!s)
            return;
        const int percent = p.percent();
        s->uploadProgress = percent;
        if (percent % 10 == 0)
            s->addLog(QStringLiteral("进度: ") + QString::number(percent) + QLatin1Char('%'));
        s->redraw();
    };
    const auto result = co_await link->uploadFile(file.absoluteFilePath(), onProgress, file.fileName());
    if (!s)
        co_return;
    if (result.isErr()) {
        s->addLog(QStringLiteral("❌ 上传失败: ") + result.error().message());
    } else {
        s->addLog(QStringLiteral("✅ 上传完成!"));
        detach(listFiles());
        detach(getFreeSpace(true));
    }
    s->isUploading = false;
    s->redraw();
}

// ---------------------------------------------------------------- the card

QWidget* RcspStorageCard::build()
{
    RcspConsoleState* s = m_state;
    QPointer<RcspStorageCard> self(this);
    auto* card = c::card(QStringLiteral("storageCard"));
    auto* l = c::cardLayout(card);

    auto* header = c::titleRow(QString(), QStringLiteral("存储操作"));
    header->addWidget(c::smallButton(QStringLiteral("getStorageButton"), QStringLiteral("blue"), QStringLiteral("⟳"),
                                     QStringLiteral("获取存储"), [self] { if (self) detach(self->getStorageDevices()); }));
    std::function<void()> upload;
    if (!s->isUploading && !s->isBatchRunning)
        upload = [self] { if (self) detach(self->uploadFile()); };
    header->addWidget(c::smallButton(QStringLiteral("uploadButton"), QStringLiteral("teal"), QStringLiteral("⤒"),
                                     QStringLiteral("上传"), upload));
    l->addLayout(header);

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
        if (s->totalSpace || s->freeSpace) {
            auto* chips = new QHBoxLayout;
            if (s->totalSpace) {
                auto* chip = c::chip(QStringLiteral("总计: ") + rcsp_console::capacityText(s->totalSpace), QStringLiteral("blue"));
                chip->setObjectName(QStringLiteral("totalChip"));
                chips->addWidget(chip);
            }
            if (s->freeSpace) {
                auto* chip = c::chip(QStringLiteral("剩余: ") + rcsp_console::capacityText(s->freeSpace), QStringLiteral("teal"));
                chip->setObjectName(QStringLiteral("freeChip"));
                chips->addWidget(chip);
            }
            chips->addStretch(1);
            v->addLayout(chips);
            if (s->totalSpace && s->freeSpace) {
                auto* used = new QLabel(rcsp_console::usedText(*s->totalSpace, *s->freeSpace));
                used->setTextFormat(Qt::PlainText);
                used->setObjectName(QStringLiteral("usedLabel"));
                v->addWidget(used);
            }
        }
        l->addWidget(box);
    }

    if (s->isUploading)
        l->addWidget(c::progressBlock(QStringLiteral("uploadProgress"), QStringLiteral("上传进度"), s->uploadProgress));

    l->addWidget(buildBatchPanel());
    l->addWidget(buildBrowser());
    return card;
}

QWidget* RcspStorageCard::buildBatchPanel()
{
    RcspConsoleState* s = m_state;
    QPointer<RcspStorageCard> self(this);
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
    auto* mode = new QCheckBox;
    mode->setObjectName(QStringLiteral("batchModeSwitch"));
    mode->setAccessibleName(QStringLiteral("批量测试模式"));
    mode->setChecked(s->batchMode);
    mode->setEnabled(!s->isBatchRunning);
    QObject::connect(mode, &QCheckBox::toggled, mode, [state](bool on) {
        if (!state)
            return;
        state->batchMode = on;
        state->redraw();
    });
    head->addWidget(mode);
    v->addLayout(head);
    if (!s->batchMode)
        return panel;

    QString summary = QStringLiteral("自动执行 ") + QString::number(s->batchCount) + QStringLiteral(" 次: 上传");
    if (s->batchDisconnect)
        summary += QStringLiteral("→断开(") + QString::number(s->batchWaitSeconds) + QStringLiteral("s)→重连");
    summary += QStringLiteral("→") + (s->batchUseFormat ? QStringLiteral("格式化") : QStringLiteral("删除"));
    auto* summaryLabel = new QLabel(summary);
    summaryLabel->setTextFormat(Qt::PlainText);
    summaryLabel->setObjectName(QStringLiteral("batchSummary"));
    v->addWidget(summaryLabel);

    const bool idle = !s->isBatchRunning;
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(QStringLiteral("次数:")));
    auto* count = new QLineEdit(s->batchCountText);
    count->setObjectName(QStringLiteral("batchCountField"));
    count->setAccessibleName(QStringLiteral("次数"));
    count->setAlignment(Qt::AlignCenter);
    count->setFixedWidth(70);
    count->setEnabled(idle);
    QObject::connect(count, &QLineEdit::textEdited, count, [state](const QString& text) {
        if (!state)
            return;
        state->batchCountText = text;
        if (const auto n = positiveNumber(text))
            state->batchCount = *n;
        state->redraw();
    });
    countRow->addWidget(count);
    countRow->addStretch(1);
    countRow->addWidget(s->batchUseFormat ? c::label(QStringLiteral("格式化"), QStringLiteral("red"))
                                          : c::label(QStringLiteral("删除"), QStringLiteral("teal")));
    auto* useFormat = new QCheckBox;
    useFormat->setObjectName(QStringLiteral("batchFormatSwitch"));
    useFormat->setAccessibleName(QStringLiteral("清理方式: 格式化"));
    useFormat->setChecked(s->batchUseFormat);
    useFormat->setEnabled(idle);
    QObject::connect(useFormat, &QCheckBox::toggled, useFormat, [state](bool on) {
        if (!state)
            return;
        state->batchUseFormat = on;
        state->redraw();
    });
    countRow->addWidget(useFormat);
    v->addLayout(countRow);

    auto* waitRow = new QHBoxLayout;
    auto* disconnect = new QCheckBox;
    disconnect->setObjectName(QStringLiteral("batchDisconnectBox"));
    disconnect->setAccessibleName(QStringLiteral("上传后断开，等待"));
    disconnect->setChecked(s->batchDisconnect);
    disconnect->setEnabled(idle);
    QObject::connect(disconnect, &QCheckBox::toggled, disconnect, [state](bool on) {
        if (!state)
            return;
        state->batchDisconnect = on;
        state->redraw();
    });
    waitRow->addWidget(disconnect);
    auto* before = new QLabel(QStringLiteral("上传后断开，等待"));
    before->setEnabled(s->batchDisconnect);
    waitRow->addWidget(before);
    auto* wait = new QLineEdit(s->batchWaitText);
    wait->setObjectName(QStringLiteral("batchWaitField"));
    wait->setAccessibleName(QStringLiteral("等待秒数"));
    wait->setAlignment(Qt::AlignCenter);
    wait->setFixedWidth(60);
    wait->setEnabled(s->batchDisconnect && idle);
    QObject::connect(wait, &QLineEdit::textEdited, wait, [state](const QString& text) {
        if (!state)
            return;
        state->batchWaitText = text;
        if (const auto n = positiveNumber(text))
            state->batchWaitSeconds = *n;
        state->redraw();
    });
    waitRow->addWidget(wait);
    auto* after = new QLabel(QStringLiteral("秒后重连"));
    after->setEnabled(s->batchDisconnect);
    waitRow->addWidget(after);
    waitRow->addStretch(1);
    v->addLayout(waitRow);

    RcspBatchTest* batch = m_batch;
    QPointer<RcspBatchTest> batchGuard(batch);
    if (s->isBatchRunning)
        v->addWidget(c::smallButton(QStringLiteral("batchStopButton"), QStringLiteral("red"), QStringLiteral("■"),
                                    QStringLiteral("停止测试 (") + QString::number(s->batchRound) + QLatin1Char('/') +
                                        QString::number(s->batchCount) + QLatin1Char(')'),
                                    [batchGuard] { if (batchGuard) batchGuard->stopBatchTest(); }));
    else
        v->addWidget(c::smallButton(QStringLiteral("batchStartButton"), QStringLiteral("amber"), QStringLiteral("▶"),
                                    QStringLiteral("开始批量测试"),
                                    [batchGuard] { if (batchGuard) detach(batchGuard->startBatchTest()); }));

    if (s->batchRound > 0) {
        auto* stats = new QHBoxLayout;
        stats->addWidget(c::statItem(QStringLiteral("轮次"),
                                     QString::number(s->batchRound) + QLatin1Char('/') + QString::number(s->batchCount),
                                     QStringLiteral("blue")));
        stats->addWidget(c::statItem(QStringLiteral("成功"), QString::number(s->batchSuccess), QStringLiteral("teal")));
        stats->addWidget(c::statItem(QStringLiteral("失败"), QString::number(s->batchFail), QStringLiteral("red")));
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
    QPointer<RcspStorageCard> self(this);
    auto* browser = new QWidget;
    browser->setObjectName(QStringLiteral("fileBrowser"));
    auto* v = new QVBoxLayout(browser);
    v->setContentsMargins(0, 0, 0, 0);
    auto* head = c::titleRow(QString(), QStringLiteral("文件浏览"));
    if (s->isLoadingFiles)
        head->insertWidget(2, new Spinner(16, 2.0));
    const QList<std::uint32_t> path = s->link->currentPath();
    if (path.size() > 1) {
        std::function<void()> back;
        if (!s->isLoadingFiles)
            back = [self] { if (self) detach(self->goBack()); };
        head->addWidget(c::smallButton(QStringLiteral("browserBackButton"), QStringLiteral("grey"), QStringLiteral("←"),
                                       QStringLiteral("返回"), back));
    }
    std::function<void()> refresh;
    if (!s->isLoadingFiles)
        refresh = [self] { if (self) detach(self->listFiles()); };
    head->addWidget(c::smallButton(QStringLiteral("browserRefreshButton"), QStringLiteral("amber"), QStringLiteral("⟳"),
                                   QStringLiteral("刷新"), refresh));
    v->addLayout(head);

    if (s->link->selectedStorage()) {
        QStringList parts;
        for (std::uint32_t cluster : path)
            parts << (cluster == 0 ? QStringLiteral("根目录") : QString::number(cluster));
        auto* line = new QLabel(QStringLiteral("路径: /") + parts.join(QLatin1Char('/')));
        line->setTextFormat(Qt::PlainText);
        line->setObjectName(QStringLiteral("pathLine"));
        line->setProperty("textRole", QStringLiteral("subdued"));
        v->addWidget(line);
    }

    auto* area = new QScrollArea;
    area->setObjectName(QStringLiteral("fileList"));
    area->setWidgetResizable(true);
    auto* inner = new QWidget;
    auto* rows = new QVBoxLayout(inner);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(2);
    if (s->files.isEmpty()) {
        rows->addStretch(1);
        for (const auto& [text, role] : {std::pair{QStringLiteral("暂无文件"), QString()},
                                         std::pair{QStringLiteral("下拉刷新获取文件列表"), QStringLiteral("faint")}}) {
            auto* l = new QLabel(text);
            l->setTextFormat(Qt::PlainText);
            l->setAlignment(Qt::AlignCenter);
            if (!role.isEmpty())
                l->setProperty("textRole", role);
            rows->addWidget(l);
        }
        rows->addStretch(1);
    } else {
        for (const FileInfo& entry : s->files) {
            auto* row = new QFrame;
            row->setProperty("consoleRow", QStringLiteral("plain"));
            auto* h = new QHBoxLayout(row);
            h->setContentsMargins(6, 2, 6, 2);
            auto* icon = c::chip(rcsp_console::entryIcon(entry), rcsp_console::entryTone(entry));
            icon->setObjectName(QStringLiteral("entryIcon_") + QString::number(entry.cluster));
            h->addWidget(icon);
            auto* texts = new QVBoxLayout;
            texts->setSpacing(0);
            auto* name = new QLabel;
            name->setText(name->fontMetrics().elidedText(entry.name, Qt::ElideRight, 360));
            name->setToolTip(StringUtils::plainToolTip(entry.name));
            texts->addWidget(name);
            QString second;
            if (!entry.isFile)
                second = QStringLiteral("文件夹");
            else if (s->fileSizes.contains(entry.cluster))
                second = rcsp_console::fileSizeText(s->fileSizes.value(entry.cluster)) + QStringLiteral(" (cluster: ") +
                         QString::number(entry.cluster) + QLatin1Char(')');
            else if (s->isFetchingSizes)
                second = QStringLiteral("获取中...");
            else
                second = QStringLiteral("cluster: ") + QString::number(entry.cluster);
            auto* sub = new QLabel(second);
            sub->setTextFormat(Qt::PlainText);
            sub->setObjectName(QStringLiteral("entryDetail_") + QString::number(entry.cluster));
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
                auto* open = c::smallButton(QStringLiteral("openFolder_") + QString::number(entry.cluster),
                                            QStringLiteral("grey"), QString(), QStringLiteral("›"),
                                            [self, entry] { if (self) detach(self->enterFolder(entry)); });
                open->setAccessibleName(QStringLiteral("打开 ") + entry.name);
                h->addWidget(open);
            }
            rows->addWidget(row);
        }
        rows->addStretch(1);
    }
    area->setWidget(inner);

    using Footer = PullRefreshController::Footer;
    m_pull->setFooter(s->loadMoreState == QLatin1String("noMore")   ? Footer::noMore
                      : s->loadMoreState == QLatin1String("failed") ? Footer::failed
                      : s->isLoadingFiles                            ? Footer::loading
                                                                     : Footer::idle);
    // Load-more is offered only while there are files.
    auto* list = new PullRefreshList(area, m_pull, !s->files.isEmpty());
    list->setObjectName(QStringLiteral("filePullList"));
    list->setFixedHeight(320);
    v->addWidget(list);

    // A rebuild keeps the list where it was scrolled to.
    if (auto* old = qobject_cast<QScrollArea*>(m_lastBrowser.data())) {
        const int value = old->verticalScrollBar()->value();
        QTimer::singleShot(0, area, [area, value] {
            // Quietly: a restored position must not count as the user's pull-up.
            const QSignalBlocker quiet(area->verticalScrollBar());
            area->verticalScrollBar()->setValue(value);
        });
    }
    m_lastBrowser = area;
    return browser;
}

} // namespace vemora
