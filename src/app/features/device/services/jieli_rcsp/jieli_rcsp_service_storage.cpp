/*
 * Keeps a local picture of the box's file system: the selected storage, the current path and the
 * entries listed so far. Listings, deletes, formats and the temporary-file cleanup take turns on
 * one chain and then run their Internal coroutine, while storage, space and size queries go out
 * directly. A listing outlasts its reply: StartFileBrowse is accepted first, data packets then
 * fill a shared buffer, and the stop notification parses it and wakes the waiting coroutine. The
 * service can be destroyed during any suspension, so coroutines that touch members after a wait
 * test a QPointer first.
 */
#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include "features/device/services/jieli_rcsp/jieli_rcsp_service_helpers.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_parser.h"

#include <QCoro/QCoroTimer>
#include <QRegularExpression>
#include <QSet>

#include <exception>

// The storage side of the device link: the storage list, listings, delete,
// format, space, sizes, temporary files and the operation chain that keeps
// listings and writes from overlapping.

namespace vemora::rcsp {

using namespace service_helpers;

// ================================================================ operation chain

template<typename T>
QCoro::Task<T> JieliRcspService::enqueueFileSystemOperation(QString name, std::function<QCoro::Task<T>()> operation)
{
    // An operation must not call back into this function: the inner call would wait for the outer
    // gate, which opens only once the outer operation has ended. Code already running on the chain
    // therefore uses the Internal methods directly.
    QPointer<JieliRcspService> self(this);
    // The new gate replaces the old one before the first suspension, so callers line up in call
    // order. With A, B and C queued, B waits for A's gate and C for B's.
    const Completer<bool> previous = m_fileSystemChain;
    Completer<bool> gate;
    m_fileSystemChain = gate;
    co_await previous.wait();
    // The gate is opened even though nothing ran, because a later caller may already be waiting on
    // it.
    if (!self) {
        gate.complete(true);
        throw std::runtime_error("已释放");
    }
    log(QStringLiteral("文件系统操作开始: ") + name);
    // An optional holds the result because it exists before the operation has produced a T, which
    // then needs no default constructor.
    std::optional<T> value;
    std::exception_ptr error;
    // An exception is parked here so that the gate opens before it travels on to the caller;
    // otherwise one failed operation would block everything queued behind it.
    try {
        value.emplace(co_await operation());
    } catch (...) {
        error = std::current_exception();
    }
    if (self)
        log(QStringLiteral("文件系统操作结束: ") + name);
    // Uses the local gate and no member, so it also works when the service was destroyed during
    // the operation.
    gate.complete(true);
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*value);
}

// ================================================================ storage

QCoro::Task<Result<QList<StorageDevice>>> JieliRcspService::getStorageDevices()
{
    // Not queued on the chain itself, which is what lets recovery and the refresh after a write
    // call it while they hold the chain.
    QPointer<JieliRcspService> self(this);
    if (auto error = checkReady())
        co_return err<QList<StorageDevice>>(error);
    const auto reply = co_await sendCommand(m_commandBuilder->buildGetSysInfo(), RcspOpCode::getSysInfo);
    if (!self || !reply)
        co_return err<QList<StorageDevice>>(UdiskErrorType::timeout, QStringLiteral("获取存储设备超时"));
    log(QStringLiteral("GetSysInfo 响应数据 [%1字节]: %2").arg(reply->data.size()).arg(bytesToHex(reply->data)));
    m_storageDevices = RcspParser::parseStorageDevices(*reply);
    for (const auto& storage : m_storageDevices) {
        log(QStringLiteral("存储设备: %1, index=%2, handle=0x%3, online=%4")
                .arg(storage.name)
                .arg(storage.index)
                .arg(hexHandle(storage.handle), boolText(storage.online)));
    }
    // The selection is rebuilt from scratch: the first online storage in list order wins, whatever
    // was selected before. With an offline entry followed by two online ones, the second entry is
    // taken. With none online it stays empty, and listings, deletes and formats then answer with
    // noStorageSelected.
    m_selectedStorage.reset();
    for (const auto& storage : m_storageDevices) {
        if (storage.online) {
            m_selectedStorage = storage;
            break;
        }
    }
    QString line = QStringLiteral("获取到 %1 个存储设备").arg(m_storageDevices.size());
    if (m_selectedStorage)
        line += QStringLiteral(", 已选择: %1 (handle=0x%2)").arg(m_selectedStorage->name, hexHandle(m_selectedStorage->handle));
    log(line);
    co_return Ok<QList<StorageDevice>>{m_storageDevices};
}

// Takes in a storage list the box sends unasked. A list that parses to nothing leaves the known
// one in place, and an existing selection is kept, so this notification cannot switch storages
// under a running operation.
void JieliRcspService::handleSysInfoAutoUpdate(const RcspFrame& frame)
{
    log(QStringLiteral("收到 SysInfoAutoUpdate 通知"));
    const QList<StorageDevice> storages = RcspParser::parseStorageDevices(frame);
    if (storages.isEmpty())
        return;
    m_storageDevices = storages;
    log(QStringLiteral("存储设备列表已更新: %1 个设备").arg(storages.size()));
    if (!m_selectedStorage) {
        for (const auto& storage : storages) {
            if (storage.online) {
                m_selectedStorage = storage;
                log(QStringLiteral("已自动选择存储设备: ") + storage.toString());
                break;
            }
        }
    }
}

// ================================================================ listings

QCoro::Task<Result<FileBrowseResult>> JieliRcspService::listFiles(std::optional<QList<std::uint32_t>> path, int offset,
                                                                  int count)
{
    QPointer<JieliRcspService> self(this);
    // The lambda is no coroutine itself; it only hands back the Task of one, with the arguments
    // passed by value, so nothing suspended depends on its captures.
    std::function<QCoro::Task<Result<FileBrowseResult>>()> operation = [self, path, offset, count]() {
            if (!self)
                return ready(err<FileBrowseResult>(udisk_errors::notConnected()));
            // Without an explicit path, the current one is read when the operation's turn comes,
            // not when it was queued. A listing queued behind a change of folder thus lists the
            // new folder.
            return self->listFilesInternal(path.value_or(self->m_currentPath), offset, count);
        };
    co_return co_await enqueueFileSystemOperation<Result<FileBrowseResult>>(QStringLiteral("listFiles"), std::move(operation));
}

QCoro::Task<Result<FileBrowseResult>> JieliRcspService::listFilesInternal(QList<std::uint32_t> path, int offset,
                                                                          int count, bool recoverOnFailure)
{
    // Expects to run on the chain. It sends the request, waits for its reply, then waits a second
    // time for the entries that handleDataCommand collects and handleStopFileBrowse delivers, and
    // finally merges them into the current listing.
    QPointer<JieliRcspService> self(this);
    if (auto error = checkReady())
        co_return err<FileBrowseResult>(error);
    if (!m_selectedStorage)
        co_return err<FileBrowseResult>(udisk_errors::noStorageSelected());
    // After each wait, this number tells whether the shared browse state still belongs to this
    // call; a call that has been overtaken must leave that state alone.
    const int requestId = ++m_requestId;
    log(QStringLiteral("获取文件列表: path=%1, offset=%2, count=%3, requestId=%4")
            .arg(pathText(path))
            .arg(offset)
            .arg(count)
            .arg(requestId));
    if (m_isBrowsing) {
        log(QStringLiteral("取消之前的文件列表请求，开始新请求"));
        resetFileBrowseState();
    }
    // The old entries go now, but m_currentPath changes only after success. If opening a folder
    // fails, the old path remains with an empty list and next offset 1, so loadMore reads that
    // folder from its start again.
    if (path != m_currentPath) {
        m_currentFiles.clear();
        m_isEnd = false;
        m_nextBrowseOffset = 1;
    }
    m_browseOffset = offset;
    m_browseBuffer.clear();
    m_isBrowsing = true;
    // While this is false, data and stop notifications are ignored, which keeps late packets of an
    // earlier listing out of the new buffer.
    m_browseStarted = false;
    // The local copy is what this coroutine waits on; the member may be reset or replaced in the
    // meantime.
    Completer<FileBrowseResult> completer;
    m_browseCompleter = completer;

    const StorageDevice storage = *m_selectedStorage;
    log(QStringLiteral("StartFileBrowse 参数: deviceHandle=0x%1, path=%2, offset=%3, count=%4")
            .arg(hexHandle(storage.handle), pathText(path))
            .arg(offset)
            .arg(count));
    QByteArray browseFrame = m_commandBuilder->buildStartFileBrowse(count, storage.handle, offset, path);
    // The sequence number has to be read before the frame is moved into sendCommand.
    m_browseSn = BleCommandQueue<RcspFrame>::extractSnFromFrame(browseFrame);
    const auto reply = co_await sendCommand(std::move(browseFrame), RcspOpCode::startFileBrowse);
    if (!self)
        co_return err<FileBrowseResult>(udisk_errors::notConnected());
    if (!reply || reply->status != 0) {
        log(QStringLiteral("StartFileBrowse 失败: status=%1, data=%2")
                .arg(reply ? QString::number(reply->status) : QStringLiteral("null"),
                     reply ? bytesToHex(reply->data) : QStringLiteral("null")));
        // Only the latest request may clear the state, or an older failure would close a newer
        // listing.
        if (requestId == m_requestId)
            resetFileBrowseState();
        // Status 1 starts one recovery and one retry. The retry passes false for recoverOnFailure,
        // so a second refusal ends as an error and not in endless recursion. No reply at all, or
        // another status, fails at once.
        if (recoverOnFailure && reply && reply->status == 1) {
            co_await recoverFileBrowseState();
            if (!self)
                co_return err<FileBrowseResult>(udisk_errors::notConnected());
            co_return co_await listFilesInternal(path, offset, count, false);
        }
        co_return err<FileBrowseResult>(UdiskErrorType::operationFailed, QStringLiteral("StartFileBrowse 命令失败"));
    }
    // A newer request may already have taken over while this one waited for its reply.
    if (requestId == m_requestId) {
        // The listing may already be closed when this coroutine resumes. Copying m_isBrowsing, and
        // not setting true, keeps a closed listing from being marked as started.
        m_browseStarted = m_isBrowsing;
        log(QStringLiteral("StartFileBrowse 响应成功，开始接收文件数据"));
    }

    // The reply only accepted the request. This wait ends with the stop notification, or without a
    // value after browseTimeout, 15000 ms by default.
    const auto result = co_await completer.wait(m_options.timing.browseTimeout);
    if (!self)
        co_return err<FileBrowseResult>(udisk_errors::notConnected());
    if (!result) {
        log(QStringLiteral("获取文件列表超时 (requestId=%1)").arg(requestId));
        if (requestId == m_requestId)
            resetFileBrowseState();
        co_return err<FileBrowseResult>(UdiskErrorType::timeout, QStringLiteral("获取文件列表超时"));
    }
    if (requestId != m_requestId) {
        log(QStringLiteral("忽略旧请求的响应 (requestId=%1, current=%2)").arg(requestId).arg(m_requestId));
        co_return err<FileBrowseResult>(UdiskErrorType::operationFailed, QStringLiteral("请求已被取消"));
    }

    // The path is committed only here, once the entries have arrived, so every failure above
    // leaves the previous folder current.
    m_currentPath = path;
    const QList<FileInfo>& received = result->files;
    QList<FileInfo> kept;
    // Offset 1 means a fresh start: the page replaces the list after its own repeats are removed.
    // Any other offset appends the entries that the list does not hold yet.
    if (offset == 1) {
        QSet<FileInfo> seen;
        for (const auto& entry : received) {
            if (!seen.contains(entry)) {
                seen.insert(entry);
                kept.append(entry);
            }
        }
        m_currentFiles = kept;
    } else {
        const QSet<FileInfo> present(m_currentFiles.begin(), m_currentFiles.end());
        for (const auto& entry : received) {
            if (!present.contains(entry))
                kept.append(entry);
        }
        m_currentFiles.append(kept);
    }
    if (kept.size() != received.size())
        log(QStringLiteral("去重: 原 %1 个，去重后 %2 个").arg(received.size()).arg(kept.size()));
    m_isEnd = result->isEnd;
    // Counts received entries, not kept ones. A page of 10 at offset 11 with 2 repeats gives 21 as
    // the next offset, although the list grew by only 8.
    m_nextBrowseOffset = offset + int(received.size());
    log(QStringLiteral("获取到 %1 个文件/文件夹, isEnd=%2").arg(received.size()).arg(boolText(m_isEnd)));
    // The caller gets the page as it was received, repeats included; the merged list without them
    // is m_currentFiles.
    co_return Ok<FileBrowseResult>{*result};
}

// Drops the completer without completing it, so code that still has a result to deliver must copy
// the completer first, as handleStopFileBrowse does. The listed entries, path and offsets stay
// untouched.
void JieliRcspService::resetFileBrowseState()
{
    m_isBrowsing = false;
    m_browseStarted = false;
    m_browseSn.reset();
    m_browseBuffer.clear();
    m_browseCompleter.reset();
}

QCoro::Task<> JieliRcspService::recoverFileBrowseState()
{
    // Local browse and transfer state is reset before the cancel command goes out, and the box
    // then gets recoveryPause, 500 ms by default, before it is asked again. The closing storage
    // query also renews the selection, so the retry uses a current handle. Its result is ignored
    // because a lasting problem shows up in the retry.
    QPointer<JieliRcspService> self(this);
    log(QStringLiteral("文件浏览被设备拒绝，尝试恢复文件系统状态"));
    resetFileBrowseState();
    resetFileTransferState(true);
    co_await sendCancelLargeFileTransferCommand();
    if (!self)
        co_return;
    co_await QCoro::sleepFor(m_options.timing.recoveryPause);
    if (!self)
        co_return;
    co_await getStorageDevices();
}

QCoro::Task<> JieliRcspService::sendCancelLargeFileTransferCommand()
{
    QPointer<JieliRcspService> self(this);
    const QByteArray frame = m_commandBuilder->buildCancelLargeFileTransfer();
    CommandResult<std::monostate> result;
    // A thrown exception is turned into the same error form as a reported one, so both are logged
    // below and neither stops the recovery that called this.
    try {
        result = co_await m_commandQueue->sendNoResponse(frame);
    } catch (const std::exception& e) {
        result.error = CommandError{CommandErrorType::unknown, QString::fromUtf8(e.what()), {}, {}};
    }
    if (self && result.error)
        log(QStringLiteral("发送取消传输命令失败: ") + result.error->toString());
}

void JieliRcspService::handleDataCommand(const RcspFrame& frame)
{
    // Payloads are told apart by their first byte; those not starting with 0x0C are left alone.
    if (frame.data.isEmpty() || u8(frame.data, 0) != 0x0C)
        return;
    if (m_isBrowsing && m_browseStarted) {
        // The leading byte is cut off, so a payload of 5 bytes adds 4. Parsing waits for the stop
        // notification, so an entry split across two packets is whole again by then.
        m_browseBuffer.append(frame.data.mid(1));
        log(QStringLiteral("收到文件数据: %1 bytes").arg(frame.data.size() - 1));
    } else {
        log(QStringLiteral("收到文件数据但未在读取状态或未收到StartFileBrowse响应，忽略"));
    }
}

void JieliRcspService::handleStopFileBrowse(const RcspFrame& frame)
{
    if (!m_isBrowsing || !m_browseStarted) {
        log(QStringLiteral("StopFileBrowse: 忽略 (未在读取状态或未收到StartFileBrowse响应)"));
        m_browseBuffer.clear();
        return;
    }
    // Copied before the reset further down empties the member.
    const auto completer = m_browseCompleter;
    // Only reason 1 marks the end of the folder. An empty payload counts as reason 0, which leaves
    // loadMore free to ask for another page.
    const int reason = frame.data.isEmpty() ? 0 : u8(frame.data, 0);
    const bool isEnd = reason == 1;
    log(QStringLiteral("StopFileBrowse: reason=%1, isEnd=%2, 缓冲区=%3 bytes")
            .arg(reason)
            .arg(boolText(isEnd))
            .arg(m_browseBuffer.size()));
    // An empty buffer still completes the listing, with no entries, so an empty folder is a
    // success and not a timeout.
    QList<FileInfo> entries;
    if (!m_browseBuffer.isEmpty()) {
        entries = FileInfo::parseAll(m_browseBuffer);
        log(QStringLiteral("解析到 %1 个文件/文件夹").arg(entries.size()));
        log(QStringLiteral("解析到文件 ") + detail::valueText(entries));
    }
    const int offset = m_browseOffset;
    // The state is closed before the waiter is told, so whatever runs on completion finds no open
    // listing and can start its own.
    resetFileBrowseState();
    if (completer) {
        auto done = *completer;
        done.complete(FileBrowseResult{entries, isEnd, offset});
    }
}

QCoro::Task<std::optional<Result<FileBrowseResult>>> JieliRcspService::loadMore()
{
    // The end flag, path and offset are read at the call, before queuing. Two calls made without
    // awaiting the first therefore ask for the same page, and the repeats are dropped when the
    // second is merged.
    if (m_isEnd) {
        log(QStringLiteral("已加载完所有文件"));
        co_return std::nullopt;
    }
    // The box counts the entries it sent, repeats included: the next page starts
    // after them, not after the entries kept.
    co_return co_await listFiles(m_currentPath, m_nextBrowseOffset, 20);
}

QCoro::Task<Result<FileBrowseResult>> JieliRcspService::enterFolder(FileInfo folder)
{
    if (folder.isFile)
        co_return err<FileBrowseResult>(UdiskErrorType::invalidOperation, QStringLiteral("不能进入文件"));
    // Works on a copy: from path [0], a folder with cluster 37 gives [0, 37], and
    // listFilesInternal adopts it only if the listing succeeds.
    QList<std::uint32_t> path = m_currentPath;
    path.append(folder.cluster);
    co_return co_await listFiles(path, 1, 10);
}

QCoro::Task<Result<FileBrowseResult>> JieliRcspService::goBack()
{
    // The first element is the root and is never removed: [0, 37] goes back to [0], while [0] has
    // no parent.
    if (m_currentPath.size() > 1) {
        QList<std::uint32_t> path = m_currentPath;
        path.removeLast();
        co_return co_await listFiles(path, 1, 10);
    }
    log(QStringLiteral("已在根目录"));
    // At the root nothing is sent; the entries already held are returned as a success.
    co_return Ok<FileBrowseResult>{FileBrowseResult{m_currentFiles, m_isEnd, 1}};
}

// ================================================================ delete, format, refresh

QCoro::Task<Result<Void>> JieliRcspService::deleteFile(FileInfo file)
{
    QPointer<JieliRcspService> self(this);
    std::function<QCoro::Task<Result<Void>>()> operation = [self, file]() {
            if (!self)
                return ready(err<Void>(udisk_errors::notConnected()));
            return self->deleteFileInternal(file);
        };
    co_return co_await enqueueFileSystemOperation<Result<Void>>(QStringLiteral("deleteFile"), std::move(operation));
}

QCoro::Task<Result<Void>> JieliRcspService::deleteFileInternal(FileInfo file)
{
    // Expects to run on the chain, as cleanTempFilesInternal does when it calls this once per
    // file.
    QPointer<JieliRcspService> self(this);
    if (auto error = checkReady())
        co_return err<Void>(error);
    if (!m_selectedStorage)
        co_return err<Void>(udisk_errors::noStorageSelected());
    // An entry of another storage carries another storage's cluster: deleting it
    // here would remove whatever sits at that cluster on the selected one.
    if (file.devIndex != m_selectedStorage->index) {
        log(QStringLiteral("删除失败: 文件不属于当前存储设备 (devIndex=%1, 当前=%2)")
                .arg(file.devIndex)
                .arg(m_selectedStorage->index));
        co_return err<Void>(UdiskErrorType::invalidOperation, QStringLiteral("文件不属于当前存储设备"));
    }
    log(QStringLiteral("删除文件: %1, cluster=%2").arg(file.name).arg(file.cluster));
    // The answer is not examined, so a missing or negative one does not stop the delete; the reply
    // to the delete command alone decides.
    co_await sendCommand(m_commandBuilder->buildNotifyPrepareEnv(1), RcspOpCode::notifyPrepareEnv);
    // The selection is tested again because a storage query, which does not queue on the chain,
    // may have emptied it during the wait.
    if (!self || !m_selectedStorage)
        co_return err<Void>(udisk_errors::notConnected());
    const auto reply = co_await sendCommand(
        m_commandBuilder->buildDeleteFileByCluster(file.cluster, m_selectedStorage->handle, file.isFile),
        RcspOpCode::fileBrowseDelete);
    if (!self)
        co_return err<Void>(udisk_errors::notConnected());
    if (!reply)
        co_return err<Void>(UdiskErrorType::timeout, QStringLiteral("删除文件超时"));
    if (reply->status != 0) {
        log(QStringLiteral("删除失败: status=%1").arg(reply->status));
        co_return err<Void>(UdiskErrorType::operationFailed, QStringLiteral("删除失败: status=%1").arg(reply->status));
    }
    log(QStringLiteral("删除成功"));
    // The refresh happens while the chain is still held, so the next operation starts only after
    // it. Its failure is merely logged: the file is gone, and the delete still reports success.
    co_await waitForFileSystemReadyAfterWrite(QStringLiteral("deleteFile"));
    co_return okVoid();
}

QCoro::Task<Result<Void>> JieliRcspService::formatStorage()
{
    QPointer<JieliRcspService> self(this);
    std::function<QCoro::Task<Result<Void>>()> operation = [self]() {
            if (!self)
                return ready(err<Void>(udisk_errors::notConnected()));
            return self->formatStorageInternal();
        };
    co_return co_await enqueueFileSystemOperation<Result<Void>>(QStringLiteral("formatStorage"), std::move(operation));
}

QCoro::Task<Result<Void>> JieliRcspService::formatStorageInternal()
{
    QPointer<JieliRcspService> self(this);
    if (auto error = checkReady())
        co_return err<Void>(error);
    if (!m_selectedStorage)
        co_return err<Void>(udisk_errors::noStorageSelected());
    log(QStringLiteral("格式化存储设备: ") + m_selectedStorage->name);
    co_await sendCommand(m_commandBuilder->buildNotifyPrepareEnv(2), RcspOpCode::notifyPrepareEnv);
    // The handle is read from the selection after this wait, so the selection must still exist.
    if (!self || !m_selectedStorage)
        co_return err<Void>(udisk_errors::notConnected());
    const auto reply =
        co_await sendCommand(m_commandBuilder->buildFormatDevice(m_selectedStorage->handle), RcspOpCode::formatDevice);
    if (!self)
        co_return err<Void>(udisk_errors::notConnected());
    if (!reply)
        co_return err<Void>(UdiskErrorType::timeout, QStringLiteral("格式化超时"));
    // The parsed value serves only the failure log and is 0 when the reply cannot be parsed;
    // success depends on the status.
    const auto parsed = RcspParser::parseFormatResponse(*reply);
    const int first = parsed ? parsed->first : 0;
    if (reply->status == 0) {
        log(QStringLiteral("格式化成功"));
        co_await waitForFileSystemReadyAfterWrite(QStringLiteral("formatStorage"));
        co_return okVoid();
    }
    log(QStringLiteral("格式化失败: %1").arg(first));
    co_return err<Void>(UdiskErrorType::operationFailed, QStringLiteral("格式化失败"));
}

QCoro::Task<> JieliRcspService::waitForFileSystemReadyAfterWrite(QString name)
{
    QPointer<JieliRcspService> self(this);
    log(name + QStringLiteral(" 写操作完成，等待设备文件系统刷新"));
    // The box gets refreshPause, 800 ms by default, before the storage query that follows a write.
    co_await QCoro::sleepFor(m_options.timing.refreshPause);
    if (!self)
        co_return;
    const auto storages = co_await getStorageDevices();
    if (!self)
        co_return;
    if (storages.isOk()) {
        // The entries may no longer match the box, so they are dropped while the path stays; the
        // next loadMore reads the same folder from offset 1. When the query fails, the old listing
        // is kept.
        m_currentFiles.clear();
        m_isEnd = false;
        m_browseOffset = 1;
        m_nextBrowseOffset = 1;
        log(name + QStringLiteral(" 后已刷新存储设备状态"));
    } else {
        log(name + QStringLiteral(" 后刷新存储设备失败: ") + storages.error().message());
    }
}

// ================================================================ space, sizes, UUID, temporary files

QCoro::Task<Result<qint64>> JieliRcspService::readSpace(int subCommand, bool free)
{
    QPointer<JieliRcspService> self(this);
    if (auto error = checkReady())
        co_return err<qint64>(error);
    const QString failed = free ? QStringLiteral("获取剩余空间失败") : QStringLiteral("获取总容量失败");
    const QString raised = free ? QStringLiteral("获取剩余空间异常: ") : QStringLiteral("获取总容量异常: ");
    // Both queries travel under the same op code, so the builder here and the parser below have to
    // be chosen by the same flag.
    const QByteArray frame = free ? m_commandBuilder->buildGetFreeSpace() : m_commandBuilder->buildGetTotalSpace();
    Q_UNUSED(subCommand);
    const auto reply = co_await sendCommand(frame, RcspOpCode::customCommand);
    if (!self || !reply)
        co_return err<qint64>(UdiskErrorType::operationFailed, raised + QStringLiteral("Exception: 无响应"));
    const auto value = free ? RcspParser::parseFreeSpace(*reply) : RcspParser::parseTotalSpace(*reply);
    if (!value)
        co_return err<qint64>(UdiskErrorType::operationFailed, failed);
    log((free ? QStringLiteral("剩余空间: %1 KB") : QStringLiteral("总容量: %1 KB")).arg(*value));
    co_return Ok<qint64>{*value};
}

QCoro::Task<Result<qint64>> JieliRcspService::getFreeSpace()
{
    co_return co_await readSpace(RcspCustomCommand::getFreeSpace, true);
}

QCoro::Task<Result<qint64>> JieliRcspService::getTotalSpace()
{
    co_return co_await readSpace(RcspCustomCommand::getTotalSpace, false);
}

QCoro::Task<Result<QHash<std::uint32_t, qint64>>> JieliRcspService::getFileSizes(QList<FileInfo> files,
                                                                                FileSizeProgress onProgress)
{
    using Sizes = QHash<std::uint32_t, qint64>;
    // Asks for one size at a time and returns a map keyed by cluster. A file that is skipped, gets
    // no reply or has an unreadable one simply has no key, and the call as a whole still succeeds.
    QPointer<JieliRcspService> self(this);
    if (auto error = checkReady())
        co_return err<Sizes>(error);
    if (!m_selectedStorage)
        co_return err<Sizes>(udisk_errors::noStorageSelected());
    QList<FileInfo> onlyFiles;
    for (const auto& f : files) {
        if (f.isFile)
            onlyFiles.append(f);
    }
    // A selection of folders alone gives an empty map without any traffic or progress call.
    if (onlyFiles.isEmpty())
        co_return Ok<Sizes>{{}};
    // A copy, so all requests of this batch use one handle even if the selection changes between
    // them.
    const StorageDevice storage = *m_selectedStorage;
    log(QStringLiteral("批量获取文件大小: %1 个文件").arg(onlyFiles.size()));
    log(QStringLiteral("  deviceHandle: 0x") + hexHandle(storage.handle, true));
    Sizes sizes;
    for (int i = 0; i < onlyFiles.size(); ++i) {
        const FileInfo& file = onlyFiles[i];
        if (onProgress) {
            // Called before the request and also for files skipped below, so three files report 1,
            // 2 and 3 of 3 whatever their outcome.
            onProgress(i + 1, int(onlyFiles.size()));
            if (!self) // the caller's callback may have let go of this link
                co_return Ok<Sizes>{sizes};
        }
        // A cluster has meaning only on its own storage; asking the selected one would give the
        // size of some other entry.
        if (file.devIndex != storage.index) {
            log(QStringLiteral("获取文件大小失败: %1, error: 文件不属于当前存储设备").arg(file.name));
            continue;
        }
        const auto reply = co_await sendCommand(m_commandBuilder->buildGetFileSize(file.cluster, storage.handle),
                                                RcspOpCode::customCommand);
        if (!self)
            co_return Ok<Sizes>{sizes};
        const auto size = reply ? RcspParser::parseFileSize(*reply) : std::nullopt;
        if (!reply) {
            log(QStringLiteral("获取文件大小失败: %1, error: 无响应").arg(file.name));
        } else if (size) {
            sizes.insert(file.cluster, *size);
            log(QStringLiteral("文件大小: %1 = %2 字节").arg(file.name).arg(*size));
        }
    }
    log(QStringLiteral("批量获取文件大小完成: %1/%2").arg(sizes.size()).arg(onlyFiles.size()));
    co_return Ok<Sizes>{sizes};
}

QCoro::Task<Result<QString>> JieliRcspService::getDeviceUUID()
{
    QPointer<JieliRcspService> self(this);
    const auto reply = co_await sendCommand(m_commandBuilder->buildGetDeviceUUID(), RcspOpCode::customCommand);
    if (!self || !reply)
        co_return err<QString>(UdiskErrorType::operationFailed, QStringLiteral("获取 UUID 异常: Exception: 无响应"));
    const auto uuid = RcspParser::parseDeviceUUID(*reply);
    if (!uuid)
        co_return err<QString>(UdiskErrorType::operationFailed, QStringLiteral("获取 UUID 失败"));
    log(QStringLiteral("设备 UUID: ") + *uuid);
    co_return Ok<QString>{*uuid};
}

QCoro::Task<int> JieliRcspService::cleanTempFiles()
{
    QPointer<JieliRcspService> self(this);
    // The await sits inside the try so that an exception from the chain, such as the one thrown
    // when the service is gone, also becomes 0. The caller cannot tell a failure from a folder
    // without temporary files.
    try {
        std::function<QCoro::Task<int>()> operation = [self]() {
            if (!self)
                return ready(0);
            return self->cleanTempFilesInternal();
        };
    co_return co_await enqueueFileSystemOperation<int>(QStringLiteral("cleanTempFiles"), std::move(operation));
    } catch (...) {
        co_return 0;
    }
}

QCoro::Task<int> JieliRcspService::cleanTempFilesInternal()
{
    QPointer<JieliRcspService> self(this);
    if (checkReady())
        co_return 0;
    log(QStringLiteral("开始清理临时文件..."));
    // Looks at the first page of the current folder only, asking for 10 entries. Starting at
    // offset 1 also replaces m_currentFiles with that page.
    const auto listing = co_await listFilesInternal(m_currentPath, 1, 10);
    if (!self || listing.isErr())
        co_return 0;
    // Only the names an upload announces: eight lower-case hex digits and ".tmp".
    static const QRegularExpression ownName(QStringLiteral("^[0-9a-f]{8}\\.tmp$"));
    // Collected into a separate list because each successful delete ends with a refresh that can
    // clear m_currentFiles, which would break a loop running over it.
    QList<FileInfo> temps;
    for (const auto& entry : m_currentFiles) {
        if (entry.isFile && ownName.match(entry.name).hasMatch())
            temps.append(entry);
    }
    if (temps.isEmpty()) {
        log(QStringLiteral("没有找到临时文件"));
        co_return 0;
    }
    log(QStringLiteral("找到 %1 个临时文件，正在清理...").arg(temps.size()));
    int deleted = 0;
    for (const auto& entry : temps) {
        // Each successful delete includes its own refresh pause, so three files hold the chain for
        // at least 2.4 seconds with the default of 800 ms. A failed one is logged and the loop
        // goes on.
        const auto outcome = co_await deleteFileInternal(entry);
        if (!self)
            co_return deleted;
        if (outcome.isOk()) {
            ++deleted;
            log(QStringLiteral("已删除: ") + entry.name);
        } else {
            log(QStringLiteral("删除失败: %1 - %2").arg(entry.name, outcome.error().message()));
        }
    }
    log(QStringLiteral("临时文件清理完成: 删除 %1 个").arg(deleted));
    co_return deleted;
}

// The upload runs on the chain as well.
template QCoro::Task<Result<Void>>
JieliRcspService::enqueueFileSystemOperation<Result<Void>>(QString, std::function<QCoro::Task<Result<Void>>()>);

} // namespace vemora::rcsp
