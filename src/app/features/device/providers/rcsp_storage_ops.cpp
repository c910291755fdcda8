/*
 * Runs the storage side of the console as coroutines that ask the link and write what comes back
 * into the RcspConsoleState behind m_state. The state can be destroyed while the device is
 * answering, so the waiting operations hold it in a QPointer and test that before touching it
 * again. The link is held as a shared_ptr, which keeps the service alive until the request ends.
 * Flags and values are set on the state first and redraw() follows. Listings, deletions, formats
 * and uploads start their follow-up reads as detached tasks, so the operation itself finishes
 * without waiting for them.
 */
#include "features/device/providers/rcsp_storage_ops.h"
#include "shared/core/detached_task.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace vemora {

using namespace rcsp;

namespace {

QString boolText(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

// A listing replaced by a newer one fails with this; it ends quietly.
bool wasCancelled(const UdiskError& error)
{
    // The match is on the message text, so the phrase must stay the same as the one the link puts
    // in its error; otherwise a replaced listing would be logged as a failure.
    return error.message().contains(QStringLiteral("请求已被取消"));
}

} // namespace

RcspStorageOps::RcspStorageOps(RcspConsoleState* state, QObject* parent) : QObject(parent), m_state(state) {}

// Calls the link through a member function pointer, which lets the storage list and both
// capacities share one set of checks. An empty result covers three cases (not ready, state gone,
// read failed), and callers cannot tell them apart; the reason is only in the log.
template <typename T>
QCoro::Task<std::optional<T>> RcspStorageOps::readValue(LinkRead<T> read, QString asking, QString failure, bool silent)
{
    QPointer<RcspConsoleState> s(m_state);
    if (silent ? !s->isReady() : !s->requireReady())
        co_return std::nullopt;
    if (!silent)
        s->addLog(asking);
    // The local copy keeps the service alive during the wait even if the state drops or replaces
    // its link.
    std::shared_ptr<JieliRcspService> link = s->link;
    const Result<T> result = co_await ((*link).*read)();
    if (!s)
        co_return std::nullopt;
    if (result.isErr()) {
        if (!silent)
            s->addLog(failure + result.error().message());
        co_return std::nullopt;
    }
    std::optional<T> value(result.value());
    co_return value;
}

// Must be called while the state exists, because it uses m_state without a check; both callers
// make sure of that after their wait.
void RcspStorageOps::showStorages(const QList<StorageDevice>& storages)
{
    RcspConsoleState* s = m_state;
    s->addLog(QStringLiteral("✅ 找到 ") + QString::number(storages.size()) + QStringLiteral(" 个存储设备:"));
    for (const StorageDevice& d : storages)
        s->addLog(rcsp_console::storageLine(d));
    if (const auto& selected = s->link->selectedStorage())
        s->addLog(QStringLiteral("📂 当前选中: ") + selected->name);
    s->redraw();
}

QCoro::Task<> RcspStorageOps::getStorageDevices()
{
    const auto storages = co_await readValue<QList<StorageDevice>>(
        &JieliRcspService::getStorageDevices, QStringLiteral("📡 获取存储设备列表..."), QStringLiteral("❌ 获取存储设备失败: "));
    if (storages)
        showStorages(*storages);
}

QCoro::Task<> RcspStorageOps::getTotalSpace()
{
    const auto total = co_await readValue<qint64>(&JieliRcspService::getTotalSpace, QStringLiteral("📡 正在获取总存储容量..."),
                                                  QStringLiteral("❌ 获取总容量失败: "));
    // readValue gives nothing once the state is gone, so having a value also means that m_state
    // can still be used below.
    if (!total)
        co_return;
    m_state->totalSpace = *total;
    m_state->addLog(QStringLiteral("✅ 总容量: ") + rcsp_console::capacityText(total));
    m_state->addLog(QStringLiteral("   原始值: ") + QString::number(*total) + QStringLiteral(" KB"));
}

QCoro::Task<> RcspStorageOps::getFreeSpace(bool silent)
{
    const auto free = co_await readValue<qint64>(&JieliRcspService::getFreeSpace, QStringLiteral("📡 正在获取剩余存储空间..."),
                                                 QStringLiteral("❌ 获取剩余空间失败: "), silent);
    // After a failed read the earlier freeSpace stays as it was.
    if (!free)
        co_return;
    m_state->freeSpace = *free;
    m_state->redraw();
    if (!silent) {
        m_state->addLog(QStringLiteral("✅ 剩余空间: ") + rcsp_console::capacityText(free));
        m_state->addLog(QStringLiteral("   原始值: ") + QString::number(*free) + QStringLiteral(" KB"));
    }
}

// Reads the total first and then the free space, one after the other. A failed read does not stop
// the sequence, because readValue logs it and returns normally, so the loading flag is lowered in
// either case.
QCoro::Task<> RcspStorageOps::getStorageCapacity()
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

// With a storage already selected it returns true at once and never calls `stillHere`; the hook
// matters only after the read, when time has passed.
QCoro::Task<bool> RcspStorageOps::ensureStorageSelected(std::function<bool()> stillHere)
{
    QPointer<RcspConsoleState> s(m_state);
    std::shared_ptr<JieliRcspService> link = s->link;
    if (link->selectedStorage())
        co_return true;
    s->addLog(QStringLiteral("⚠️ 请先获取存储设备"));
    co_await getStorageDevices();
    if (!s || (stillHere && !stillHere()))
        co_return false;
    // getStorageDevices returns no result, so success is judged by whether the link now has a
    // selection. A failed read and an empty list both end here.
    if (!link->selectedStorage()) {
        s->addLog(QStringLiteral("❌ 无可用存储设备"));
        co_return false;
    }
    co_return true;
}

QCoro::Task<> RcspStorageOps::listFiles()
{
    QPointer<RcspConsoleState> s(m_state);
    if (!s->requireReady())
        co_return;
    std::shared_ptr<JieliRcspService> link = s->link;
    const bool haveStorage = co_await ensureStorageSelected();
    if (!haveStorage)
        co_return;
    s->isLoadingFiles = true;
    s->addLog(QStringLiteral("📂 获取文件列表... (路径深度: ") + QString::number(link->currentPath().size()) +
              QLatin1Char(')'));
    // Sizes are keyed by cluster and belong to the previous listing, so they are dropped before
    // the new one is asked for. They stay dropped if the listing fails.
    s->fileSizes.clear();
    const auto result = co_await link->listFiles();
    if (!s)
        co_return;
    if (result.isErr()) {
        if (!wasCancelled(result.error()))
            s->addLog(QStringLiteral("❌ 获取文件列表失败: ") + result.error().message());
    } else {
        const FileBrowseResult& page = result.value();
        s->files = page.files;
        s->addLog(QStringLiteral("✅ 找到 ") + QString::number(page.files.size()) +
                  QStringLiteral(" 个文件/文件夹 (isEnd=") + boolText(page.isEnd) + QStringLiteral(", hasMore=") +
                  boolText(!page.isEnd) + QLatin1Char(')'));
        for (const FileInfo& e : page.files)
            s->addLog(rcsp_console::entryLine(e));
        // Decides whether loadMoreFiles has anything left to do: a first page with isEnd=true
        // gives "noMore", otherwise "idle".
        s->loadMoreState = page.isEnd ? QStringLiteral("noMore") : QStringLiteral("idle");
        // fetchFileSizes takes its files from s->files, so it may start only after the new page is
        // stored. A page of folders alone skips it, which avoids the warning that there is nothing
        // to measure.
        if (std::any_of(page.files.cbegin(), page.files.cend(), [](const FileInfo& e) { return e.isFile; }))
            detach(fetchFileSizes());
    }
    s->isLoadingFiles = false;
    s->redraw();
}

QCoro::Task<> RcspStorageOps::loadMoreFiles()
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
    // loadMore has three outcomes: no result at all when nothing is left, an error, or a page. The
    // optional has to be tested before isErr is read through it.
    if (!more) {
        s->addLog(QStringLiteral("⚠️ 没有更多文件"));
        s->loadMoreState = QStringLiteral("noMore");
    } else if (more->isErr()) {
        if (wasCancelled(more->error())) {
            // A cancelled request is no failure, so the state returns to "idle" and loading more
            // stays possible.
            s->loadMoreState = QStringLiteral("idle");
        } else {
            s->addLog(QStringLiteral("❌ 加载更多失败: ") + more->error().message());
            s->loadMoreState = QStringLiteral("failed");
        }
    } else {
        const FileBrowseResult& page = more->value();
        // The list is taken whole from the link instead of appending the page here, so the link
        // stays the one source for what is listed. The log therefore shows two numbers, the size
        // of this page and the size of the whole list.
        s->files = link->currentFiles();
        s->addLog(QStringLiteral("✅ 加载了 ") + QString::number(page.files.size()) + QStringLiteral(" 个文件/文件夹 (总计: ") +
                  QString::number(s->files.size()) + QStringLiteral(", isEnd=") + boolText(page.isEnd) + QLatin1Char(')'));
        for (const FileInfo& e : page.files)
            s->addLog(rcsp_console::entryLine(e));
        // An empty page counts as the end even when isEnd is false. For example, isEnd=false with
        // 10 files gives "idle", while isEnd=false with 0 files gives "noMore", so empty pages are
        // not requested again and again.
        s->loadMoreState = (!page.isEnd && !page.files.isEmpty()) ? QStringLiteral("idle") : QStringLiteral("noMore");
    }
    s->isLoadingFiles = false;
    s->redraw();
}

// Shared by enterFolder and goBack, which differ only in their texts and in the link call passed
// as `move`. Success and failure both go to showFolder, which gets `failure` as the text for an
// error.
QCoro::Task<> RcspStorageOps::moveBrowser(QString announce, std::function<QCoro::Task<Result<FileBrowseResult>>()> move,
                                          QString failure)
{
    QPointer<RcspConsoleState> s(m_state);
    s->addLog(announce);
    s->isLoadingFiles = true;
    s->redraw();
    const auto result = co_await move();
    if (!s)
        co_return;
    s->showFolder(result, failure);
}

QCoro::Task<> RcspStorageOps::enterFolder(FileInfo folder)
{
    if (folder.isFile) {
        m_state->addLog(QStringLiteral("⚠️ 这是一个文件，不是文件夹"));
        co_return;
    }
    std::shared_ptr<JieliRcspService> link = m_state->link;
    // The lambda owns copies of the link and the folder, and moveBrowser keeps the function in its
    // own frame, so both last until the move has ended.
    std::function<QCoro::Task<Result<FileBrowseResult>>()> move = [link, folder] { return link->enterFolder(folder); };
    co_await moveBrowser(QStringLiteral("📂 进入文件夹: ") + folder.name, move, QStringLiteral("❌ 进入文件夹失败: "));
}

QCoro::Task<> RcspStorageOps::goBack()
{
    std::shared_ptr<JieliRcspService> link = m_state->link;
    // A path with one entry or none counts as the root. With two entries the browser is one folder
    // down and can go back.
    if (link->currentPath().size() <= 1) {
        m_state->addLog(QStringLiteral("⚠️ 已在根目录"));
        co_return;
    }
    std::function<QCoro::Task<Result<FileBrowseResult>>()> move = [link] { return link->goBack(); };
    co_await moveBrowser(QStringLiteral("📂 返回上级目录..."), move, QStringLiteral("❌ 返回上级目录失败: "));
}

QCoro::Task<> RcspStorageOps::fetchFileSizes()
{
    QPointer<RcspConsoleState> s(m_state);
    if (!s->requireReady())
        co_return;
    // The files are copied before the wait, so a listing that changes s->files in the meantime
    // does not alter the request or the counts logged afterwards.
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
        // The sizes are merged into the map by cluster. The device may answer for fewer files than
        // were asked: 3 sizes for 5 files are logged as 3/5, and the files without a size get no
        // line.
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

QCoro::Task<> RcspStorageOps::deleteFile(FileInfo file)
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
    // The entry is removed by cluster from the shown list, without reading the folder again. This
    // happens only after the link reported success, so a failed deletion leaves the list
    // unchanged.
    s->files.removeIf([&](const FileInfo& e) { return e.cluster == file.cluster; });
    s->redraw();
    // The deletion changes the free space, so the value is refreshed quietly in the background.
    detach(getFreeSpace(true));
}

QCoro::Task<> RcspStorageOps::formatStorage()
{
    QPointer<RcspConsoleState> s(m_state);
    // This object is guarded as well as the state, because the hooks and refillDelay are its own
    // members and are read after the waits.
    QPointer<RcspStorageOps> self(this);
    if (!s->requireReady(QStringLiteral("❌ 设备未就绪，无法格式化")))
        co_return;
    std::shared_ptr<JieliRcspService> link = s->link;
    if (!link->selectedStorage()) {
        s->addLog(QStringLiteral("❌ 无存储设备可格式化"));
        co_return;
    }
    // The name is copied because the selection may change while the confirmation is open.
    const QString name = link->selectedStorage()->name;
    std::optional<bool> answer;
    if (confirmFormat) {
        // The hook is copied into this frame because a coroutine lambda keeps its captures in the
        // function object. Resetting confirmFormat during the wait would otherwise destroy them
        // while they are in use.
        const auto confirm = confirmFormat;
        answer = co_await confirm(name);
    }
    if (!s || !self)
        co_return;
    // Only an explicit true goes on. A refusal, a confirmation closed without an answer and a
    // missing hook all end as cancelled.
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
        if (showFormatErrorDialog)
            showFormatErrorDialog();
    } else {
        s->addLog(QStringLiteral("✅ 格式化成功！"));
        // The listing and both capacities described the storage before the format, so they are
        // emptied until the delayed reads fill them again.
        s->files.clear();
        s->totalSpace.reset();
        s->freeSpace.reset();
        // The timer has this object as its context, so it does not fire once the object is
        // destroyed. isFormatting is lowered below without waiting for it.
        QTimer::singleShot(refillDelay, this, [self] {
            if (!self)
                return;
            detach(self->getStorageCapacity());
            detach(self->listFiles());
        });
    }
    s->isFormatting = false;
    s->redraw();
}

QCoro::Task<> RcspStorageOps::uploadFile()
{
    QPointer<RcspConsoleState> s(m_state);
    if (!s->requireReady(QStringLiteral("❌ 设备未就绪，无法上传")))
        co_return;
    std::shared_ptr<JieliRcspService> link = s->link;
    const bool haveStorage = co_await ensureStorageSelected();
    if (!haveStorage)
        co_return;
    s->addLog(QStringLiteral("选择文件..."));
    const std::optional<QString> picked = co_await rcsp_console::pickOneFile(s->fileSelector);
    if (!s)
        co_return;
    if (!picked) {
        s->addLog(QStringLiteral("取消选择"));
        co_return;
    }
    // The path comes from outside the program and may name nothing or a folder, so it is checked
    // before the upload state begins.
    const QFileInfo file(*picked);
    if (!file.exists() || !file.isFile()) {
        s->addLog(QStringLiteral("❌ 文件不存在"));
        co_return;
    }
    // The size is shown in units of 1024 bytes with one decimal, so 1536 bytes read as 1.5 KB.
    s->addLog(QStringLiteral("✅ 已选择文件: ") + file.fileName() + QStringLiteral(" (") +
              QString::number(double(file.size()) / 1024.0, 'f', 1) + QStringLiteral(" KB)"));
    // The selection is tested again because it may have gone while the file was being picked.
    s->addLog(QStringLiteral("📤 开始上传到: ") + (link->selectedStorage() ? link->selectedStorage()->name : QString()));
    s->beginUpload();
    const JieliRcspService::UploadProgress onProgress = rcsp_console::uploadProgressInto(s, true);
    const auto result = co_await link->uploadFile(file.absoluteFilePath(), onProgress, file.fileName());
    if (!s)
        co_return;
    if (result.isErr()) {
        s->addLog(QStringLiteral("❌ 上传失败: ") + result.error().message());
    } else {
        s->addLog(QStringLiteral("✅ 上传完成!"));
        // The new file changes both the listing and the free space, so both are read again; a
        // failed upload skips this.
        detach(listFiles());
        detach(getFreeSpace(true));
    }
    s->isUploading = false;
    s->redraw();
}

// Uses the link directly instead of readValue, keeping one loading flag raised over the whole
// sequence. An error result is logged and the next read still runs, but an exception leaves the
// remaining reads undone and goes to the handler.
QCoro::Task<> RcspStorageOps::fetchAllAfterConnect()
{
    QPointer<RcspConsoleState> s(m_state);
    if (!s->isReady())
        co_return;
    std::shared_ptr<JieliRcspService> link = s->link;
    s->isLoadingCapacity = true;
    s->redraw();
    try {
        s->addLog(QStringLiteral("📡 获取存储设备列表..."));
        const auto devices = co_await link->getStorageDevices();
        if (!s)
            co_return;
        if (devices.isErr())
            s->addLog(QStringLiteral("❌ 获取存储设备失败: ") + devices.error().message());
        else
            showStorages(devices.value());
        const auto total = co_await link->getTotalSpace();
        if (!s)
            co_return;
        if (total.isErr()) {
            s->addLog(QStringLiteral("⚠️ 获取总容量失败: ") + total.error().message());
        } else {
            s->totalSpace = total.value();
            s->addLog(QStringLiteral("✅ 总容量: ") + rcsp_console::capacityText(s->totalSpace));
        }
        const auto free = co_await link->getFreeSpace();
        if (!s)
            co_return;
        if (free.isErr()) {
            s->addLog(QStringLiteral("⚠️ 获取剩余空间失败: ") + free.error().message());
        } else {
            s->freeSpace = free.value();
            s->addLog(QStringLiteral("✅ 剩余空间: ") + rcsp_console::capacityText(s->freeSpace));
        }
        // Without a selected storage there is nothing to list, so the step is skipped without a
        // line.
        if (link->selectedStorage()) {
            s->isLoadingFiles = true;
            s->addLog(QStringLiteral("📂 获取文件列表..."));
            const auto listing = co_await link->listFiles();
            if (!s)
                co_return;
            if (listing.isErr()) {
                s->addLog(QStringLiteral("⚠️ 获取文件列表失败: ") + listing.error().message());
            } else {
                s->files = listing.value().files;
                s->addLog(QStringLiteral("✅ 找到 ") + QString::number(s->files.size()) +
                          QStringLiteral(" 个文件/文件夹 (isEnd=") + boolText(listing.value().isEnd) + QLatin1Char(')'));
                for (const FileInfo& e : s->files)
                    s->addLog(rcsp_console::entryLine(e));
            }
            s->isLoadingFiles = false;
        }
    } catch (const std::exception& e) {
        // The exception may arrive after a wait, so the state has to be tested here too.
        if (!s)
            co_return;
        s->addLog(QStringLiteral("⚠️ 获取设备信息失败: ") + QString::fromUtf8(e.what()));
    }
    if (!s)
        co_return;
    s->isLoadingCapacity = false;
    // Lowered again here because an exception during the listing skips the line that normally does
    // it.
    s->isLoadingFiles = false;
    s->redraw();
}

} // namespace vemora
