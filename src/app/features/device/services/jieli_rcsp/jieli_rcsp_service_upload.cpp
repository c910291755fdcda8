/*
 * Sends a file to the box by letting the box pull it. An upload coroutine announces the file, then
 * sleeps on a completer while incoming requests drive the sending: each accepted data request
 * starts a detached window sender that cuts the asked range into packets. Stop and cancel
 * notifications, or a window that breaks off, complete that completer and wake the upload, which
 * judges the result and clears the shared transfer members. Those members are replaced per upload,
 * so late coroutines compare the completer they captured with the current one before touching
 * them. A request timer runs while the box is expected to ask for more.
 */
#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include "features/device/services/jieli_rcsp/jieli_rcsp_service_helpers.h"
#include "features/device/services/jieli_rcsp/protocol/crc16.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <exception>

// Uploads to the box: the announcement, the windows of data the box asks for,
// its name, stop and cancel requests, and the transfer state.

namespace vemora::rcsp {

using namespace service_helpers;

// ================================================================ upload

int JieliRcspService::packetSizeFromReply(const RcspFrame& reply)
{
    // 265 applies when the reply is not the announcement's response or is shorter than two bytes.
    // Otherwise the first two bytes are read high byte first: 0x02 0x00 gives 512.
    int packetSize = 265;
    if (reply.isResponse && reply.opCode == RcspOpCode::startLargeFileTransfer && reply.data.size() >= 2)
        packetSize = u8(reply.data, 0) * 256 + u8(reply.data, 1);
    // A packet size of 0 would never move the transfer forward.
    return packetSize > 0 ? packetSize : 265;
}

// The name answer below uses this for its log line; the response builder gets the plain name and
// the index separately.
QString JieliRcspService::nameWithIndex(const QString& name, int renameIndex)
{
    return RcspCommandBuilder::fileSystemName(name, renameIndex);
}

// The name is the first 8 hex digits of the content's MD5 plus ".tmp", so equal content gives an
// equal temporary name. The target name does not enter here; the box asks for it separately.
QString JieliRcspService::generateTempFileName(const QByteArray& fileBytes)
{
    const QByteArray digest = QCryptographicHash::hash(fileBytes, QCryptographicHash::Md5).toHex();
    return QString::fromLatin1(digest.left(8)) + QStringLiteral(".tmp");
}

QCoro::Task<Result<Void>> JieliRcspService::uploadFile(QString filePath, UploadProgress onProgress, QString targetName)
{
    QPointer<JieliRcspService> self(this);
    // The lambda is no coroutine itself: it copies its captures into the by-value parameters of
    // uploadFileInternal, so the returned task does not lean on the lambda staying alive. The
    // guarded pointer covers a service destroyed before the queued operation starts.
    std::function<QCoro::Task<Result<Void>>()> operation = [self, filePath, onProgress, targetName]() {
            if (!self)
                return ready(err<Void>(udisk_errors::notConnected()));
            return self->uploadFileInternal(filePath, onProgress, targetName);
        };
    co_return co_await enqueueFileSystemOperation<Result<Void>>(QStringLiteral("uploadFile"), std::move(operation));
}

// The file ranges written so far, merged; tells whether the whole file went out.
struct JieliRcspService::CoveredRanges {
    // Half-open pairs, start included and end excluded. After add() they are sorted and neither
    // touch nor overlap.
    QList<std::pair<qint64, qint64>> ranges;
    void add(qint64 start, qint64 end)
    {
        if (end <= start)
            return;
        ranges.append({start, end});
        // Sorting by start lets one pass merge everything, whatever order the box asked in.
        std::sort(ranges.begin(), ranges.end());
        QList<std::pair<qint64, qint64>> merged;
        for (const auto& r : ranges) {
            // "<=" joins ranges that merely touch: [0,512) and [512,1024) become [0,1024). qMax
            // keeps the longer end when a window sent again lies inside an earlier one.
            if (!merged.isEmpty() && r.first <= merged.last().second)
                merged.last().second = qMax(merged.last().second, r.second);
            else
                merged.append(r);
        }
        ranges = merged;
    }
    bool covers(qint64 length) const
    {
        // A gap leaves two or more ranges, so a full file shows as a single range from 0. An empty
        // file needs no packet and counts as covered.
        return length == 0 || (ranges.size() == 1 && ranges[0].first == 0 && ranges[0].second >= length);
    }
};

// Runs one upload from reading the file to the final verdict. It returns early on a refused
// announcement; otherwise the handlers below settle the completer it waits on. A result carrying
// an error text, or an exception, makes it send a cancel to the box; a plain unsuccessful result
// is reported without one.
QCoro::Task<Result<Void>> JieliRcspService::uploadFileInternal(QString filePath, UploadProgress onProgress,
                                                               QString targetName)
{
    QPointer<JieliRcspService> self(this);
    if (auto error = checkReady())
        co_return err<Void>(error);
    if (!m_selectedStorage)
        co_return err<Void>(udisk_errors::noStorageSelected());
    // An unreadable file is a failed upload, reported like every other failure.
    QByteArray bytes;
    {
        QFile file(filePath);
        std::optional<QString> unreadable;
        if (!file.open(QIODevice::ReadOnly)) {
            unreadable = QStringLiteral("无法读取文件: %1 (%2)").arg(filePath, file.errorString());
        } else if (file.size() > qint64(0xFFFFFFFFLL)) {
            // Sizes and offsets cross the link in 32 bits.
            unreadable = QStringLiteral("文件超过 4 GB，设备无法接收");
        } else {
            // The whole file is held in memory, so the checksum, the temporary name and the
            // packets all come from the same bytes even if the file on disk changes later.
            // Comparing sizes catches a short read that set no error.
            bytes = file.readAll();
            if (file.error() != QFileDevice::NoError || bytes.size() != file.size())
                unreadable = QStringLiteral("无法读取文件: %1 (%2)").arg(filePath, file.errorString());
        }
        if (unreadable) {
            log(QStringLiteral("文件上传失败: ") + *unreadable);
            co_return err<Void>(UdiskErrorType::transferFailed, QStringLiteral("文件上传失败: ") + *unreadable);
        }
    }
    const qint64 size = bytes.size();
    log(QStringLiteral("开始上传文件: %1, 大小: %2 KB").arg(targetName, kb(size)));
    QElapsedTimer started;
    started.start();

    // Must come before the new values are stored, because it clears the same members. The argument
    // wakes an upload still waiting on the old completer as failed.
    resetFileTransferState(true);
    m_isCancelling = false;
    m_transferFileData = bytes;
    m_transferFileName = targetName;
    m_renameIndex = 0;
    m_onProgress = onProgress;
    // The local handle and the member refer to the same completion: handlers finish it through the
    // member, while this coroutine waits on the local one, which outlives a reset of the member.
    Completer<TransferOutcome> completer;
    m_transferCompleter = completer;
    // Shared with the window senders. Each upload gets a new record, so a sender left over from an
    // earlier upload adds to its own and cannot make this file look complete.
    auto covered = std::make_shared<CoveredRanges>();
    m_coveredRanges = covered;

    std::optional<QString> failure;
    TransferOutcome outcome;
    try {
        const quint16 crc = CRC16::calculate(bytes);
        log(QStringLiteral("文件 CRC16: 0x%1").arg(crc, 4, 16, QLatin1Char('0')));
        // A disconnect or a cancel while the file is being announced ends the
        // upload as failed, whatever the announcement's own command gave.
        bool endedWhileAnnouncing = false;
        // Flash storage skips the prepare step and goes straight to the announcement.
        if (m_selectedStorage->type != StorageType::flash) {
            log(QStringLiteral("准备传输环境..."));
            const auto prepared =
                co_await sendCommand(m_commandBuilder->buildNotifyPrepareEnv(0), RcspOpCode::notifyPrepareEnv);
            if (!self)
                co_return err<Void>(udisk_errors::notConnected());
            // The completer is looked at before the reply. If it is already settled, the remaining
            // steps are skipped and the wait below picks up the stored outcome.
            endedWhileAnnouncing = completer.isCompleted();
            if (!endedWhileAnnouncing && (!prepared || prepared->status != 0)) {
                resetFileTransferState();
                co_return err<Void>(UdiskErrorType::operationFailed, QStringLiteral("准备传输环境失败"));
            }
        }
        if (!endedWhileAnnouncing) {
            log(QStringLiteral("开始文件传输..."));
            const QString tempName = generateTempFileName(bytes);
            log(QStringLiteral("临时文件名: ") + tempName);
            QByteArray announce = m_commandBuilder->buildStartLargeFileTransfer(crc, tempName, quint32(size));
            // Holds the announcement's sequence number while its reply is awaited.
            m_announceSn = BleCommandQueue<RcspFrame>::extractSnFromFrame(announce);
            const auto startReply = co_await sendCommand(std::move(announce), RcspOpCode::startLargeFileTransfer);
            m_announceSn.reset();
            if (!self)
                co_return err<Void>(udisk_errors::notConnected());
            endedWhileAnnouncing = completer.isCompleted();
            if (!endedWhileAnnouncing && (!startReply || startReply->status != 0)) {
                resetFileTransferState();
                co_return err<Void>(UdiskErrorType::operationFailed, QStringLiteral("开始文件传输失败"));
            }
            if (!endedWhileAnnouncing) {
                const int packetSize = packetSizeFromReply(*startReply);
                m_packetSize = packetSize;
                log(QStringLiteral("传输 MTU: %1").arg(packetSize));
                log(QStringLiteral("等待设备请求数据..."));
                // Unless the box's first request already came in (and with it the timer).
                if (!m_isSendingWindow && !m_dataRequestTimer.isActive())
                    startDataRequestTimeoutTimer();
            }
        }
        const auto result = co_await completer.wait();
        if (!self)
            co_return err<Void>(udisk_errors::notConnected());
        // A wait that ends without a value counts as an unsuccessful transfer.
        outcome = result.value_or(TransferOutcome{false, {}});
        if (outcome.error)
            failure = *outcome.error;
    } catch (const std::exception& e) {
        // co_await is not allowed inside a catch handler, so the text is kept here and the cancel
        // command is sent after the block.
        failure = QString::fromUtf8(e.what());
    }
    const QString seconds = QString::number(double(started.elapsed()) / 1000.0, 'f', 2);
    if (failure) {
        log(QStringLiteral("文件上传失败: ") + *failure);
        co_await cancelFileTransfer();
        if (!self)
            co_return err<Void>(UdiskErrorType::transferFailed, QStringLiteral("文件上传失败: ") + *failure);
        resetFileTransferState();
        co_return err<Void>(UdiskErrorType::transferFailed, QStringLiteral("文件上传失败: ") + *failure);
    }
    if (outcome.success && !covered->covers(size)) {
        // The box reported success for a file it was never sent in full.
        log(QStringLiteral("设备报告传输成功，但文件数据未全部发送"));
        outcome.success = false;
    }
    if (!outcome.success) {
        log(QStringLiteral("文件上传失败: 耗时 %1s").arg(seconds));
        resetFileTransferState();
        co_return err<Void>(UdiskErrorType::transferFailed, QStringLiteral("文件传输失败"));
    }
    // Time runs from before the announcement, so this rate includes the handshake: 524288 bytes in
    // 2000 ms give 256.0 KB/s.
    const qint64 ms = started.elapsed();
    const QString speed = ms > 0 ? QString::number(double(size) / 1024.0 / (double(ms) / 1000.0), 'f', 1)
                                 : QStringLiteral("0");
    log(QStringLiteral("文件上传完成: %1 KB, 耗时: %2s, 速度: %3 KB/s").arg(kb(size), seconds, speed));
    // The transfer state stays in place during this wait. If the service goes away meanwhile, the
    // result is still success, since the box has already confirmed the file.
    co_await waitForFileSystemReadyAfterWrite(QStringLiteral("uploadFile"));
    if (!self)
        co_return okVoid();
    resetFileTransferState();
    co_return okVoid();
}

// Decodes a data request and starts a window for it. Bytes 1-2 hold the window size and bytes 3-6
// the offset, high byte first: 00 10 00 00 00 20 00 asks for 4096 bytes from offset 8192.
void JieliRcspService::handleLargeFileTransferOpRequest(const RcspFrame& frame)
{
    // Restarted before the frame is checked, so even a malformed request shows that the box is
    // still talking.
    if (isFileTransferring())
        startDataRequestTimeoutTimer();
    if (frame.isResponse || frame.data.size() < 7) {
        log(QStringLiteral("解析 LargeFileTransferOpRequest 失败"));
        return;
    }
    const QByteArray& d = frame.data;
    const qint64 windowSize = (u8(d, 1) << 8) | u8(d, 2);
    // Offsets are unsigned 32-bit: read them without a sign.
    const qint64 offset = (qint64(u8(d, 3)) << 24) | (qint64(u8(d, 4)) << 16) | (qint64(u8(d, 5)) << 8) | qint64(u8(d, 6));
    const qint64 now = nowMillis();
    // A new request confirms the window before it, so that round is logged before a new window
    // overwrites its figures.
    logConfirmedTransferRound(now);
    log(QStringLiteral("设备请求数据: offset=%1, bufSize=%2, needResponse=%3")
            .arg(offset)
            .arg(windowSize)
            .arg(boolText(frame.needResponse)));
    if (m_isCancelling) {
        log(QStringLiteral("文件传输正在取消，忽略设备数据请求"));
        return;
    }
    if (!m_transferFileData) {
        log(QStringLiteral("没有进行中的文件传输任务"));
        return;
    }
    // The offset alone is compared, so a repeat with another window size is dropped too. Once the
    // window has finished the marker is -1, and the same offset can be served again.
    if (m_isSendingWindow && m_sendingOffset == offset) {
        log(QStringLiteral("忽略重复请求: offset=%1 (正在发送中)").arg(offset));
        return;
    }
    // Captured now so that a late failure of this window cannot fail an upload started after it.
    const auto transfer = m_transferCompleter;
    runDetached(sendFileDataChunk(offset, windowSize, now), RcspOpCode::getName(frame.opCode),
                [this, transfer](const QString& failure) {
                    // A window that broke off leaves the box waiting for data that
                    // never comes: the upload fails with the window's error.
                    if (transfer && m_transferCompleter && *m_transferCompleter == *transfer &&
                        !transfer->isCompleted()) {
                        // The captured completer is const inside the lambda; the copy settles the
                        // same completion.
                        auto done = *transfer;
                        done.complete(TransferOutcome{false, failure});
                    }
                });
}

// Sends one window, packet by packet. The upload may be cancelled, ended or replaced at each
// suspension, so the loop checks again around every send and works on its own handles to the data,
// the completer and the covered ranges.
QCoro::Task<> JieliRcspService::sendFileDataChunk(qint64 offset, qint64 windowSize, qint64 requestMillis)
{
    QPointer<JieliRcspService> self(this);
    if (!m_transferFileData) {
        log(QStringLiteral("错误: _transferFileData 为 null!"));
        co_return;
    }
    const QByteArray data = *m_transferFileData; // shared, not copied
    const auto transfer = m_transferCompleter;
    const auto covered = m_coveredRanges;
    // The box is not expected to ask again while its window is being sent, so the timer rests
    // until the window ends.
    cancelDataRequestTimer();
    m_isSendingWindow = true;
    m_sendingOffset = offset;
    const qint64 length = data.size();
    // The window is cut at the end of the file: with 10000 bytes, offset 8192 and window 4096, end
    // is 10000 and size 1808. An offset at or past the end gives a size of 0 or less, handled
    // below.
    const qint64 end = qBound<qint64>(0, offset + windowSize, length);
    const qint64 size = end - offset;
    const auto stillThisUpload = [this, transfer] {
        return transfer && m_transferCompleter && *m_transferCompleter == *transfer && !transfer->isCompleted();
    };
    // Clears the window markers if this upload is still current or none is. After a newer upload
    // has taken over, the markers may describe its window and are left alone.
    const auto finishWindow = [this, transfer, stillThisUpload] {
        if (stillThisUpload() || !m_transferCompleter) {
            m_isSendingWindow = false;
            m_sendingOffset = -1;
        }
    };
    if (size <= 0) {
        log(QStringLiteral("请求的 offset 超出文件范围"));
        finishWindow();
        // Nothing was sent, so the box gets another full timeout to ask for a usable range.
        if (stillThisUpload() && !m_isCancelling)
            startDataRequestTimeoutTimer();
        co_return;
    }
    const int packetSize = qMax(1, m_packetSize);
    // Rounds up: 1808 bytes in packets of 265 make 7, the last carrying 218 bytes.
    const qint64 packets = (size + packetSize - 1) / packetSize;
    log(QStringLiteral("发送数据: offset=%1, size=%2, packets=%3").arg(offset).arg(size).arg(packets));
    QElapsedTimer clock;
    clock.start();
    int index = 0;
    RcspFrameOptions options;
    options.isResponse = false;
    options.needResponse = false;
    for (qint64 at = offset; at < end; at += packetSize, ++index) {
        if (!self)
            co_return;
        if (m_isCancelling || !stillThisUpload()) {
            log(QStringLiteral("传输已停止，中止发送剩余数据包"));
            finishWindow();
            co_return;
        }
        // The second byte numbers the packets within the window. It starts at 0 for each window
        // and wraps after 255.
        const char head[2] = {char(0x1D), char(index & 0xFF)};
        const qint64 n = qMin<qint64>(packetSize, end - at);
        const QByteArray frame = m_codec.buildFrame(RcspOpCode::data, QByteArrayView(head, 2),
                                                    QByteArrayView(data.constData() + at, n), options);
        co_await m_commandQueue->sendNoResponse(frame);
        if (!self)
            co_return;
        // Recorded after the send has returned, so a packet whose send threw is not counted as
        // delivered.
        covered->add(at, at + n);
        updateHeartbeat();
        if (m_isCancelling) {
            log(QStringLiteral("传输已取消，停止继续发送数据包"));
            finishWindow();
            co_return;
        }
    }
    const qint64 ms = clock.elapsed();
    const QString speed = QString::number(ms > 0 ? double(size) / 1024.0 / (double(ms) / 1000.0) : 0.0, 'f', 1);
    log(QStringLiteral("已发送 %1 包, %2ms, %3KB/s").arg(packets).arg(ms).arg(speed));
    if (stillThisUpload()) {
        // Kept for logConfirmedTransferRound. The time stored is when the request came in, so the
        // confirmed rate spans the whole round, not just the sending.
        m_lastTelemetry = TransferSendTelemetry{requestMillis, size, int(packets), false};
        // The caller's callback may let go of this link: it runs from a copy,
        // and the link is looked at again after it.
        if (const UploadProgress onProgress = m_onProgress) {
            // Progress is the end position of this window, not a sum of bytes sent, so it can step
            // back when the box asks for an earlier range again.
            onProgress(TransferProgress{end, length});
            if (!self)
                co_return;
        }
    }
    // The markers are cleared before the timer starts, so a repeated request for this offset is
    // answered rather than taken for a duplicate.
    finishWindow();
    if (!m_isCancelling && stillThisUpload())
        startDataRequestTimeoutTimer();
}

// Logs the last window's rate once, when the box's next request or its stop shows that it arrived.
// Without a given time the current one is used; 4096 bytes over 100 ms give 40.0 KB/s.
void JieliRcspService::logConfirmedTransferRound(std::optional<qint64> confirmAtMillis)
{
    if (!m_lastTelemetry || m_lastTelemetry->confirmed)
        return;
    const qint64 at = confirmAtMillis.value_or(nowMillis());
    // At least 1 ms, so the division below cannot be by zero.
    const qint64 ms = qMax<qint64>(1, at - m_lastTelemetry->sentAtMillis);
    const double kbps = double(m_lastTelemetry->bytes) * 1000.0 / double(ms) / 1024.0;
    log(QStringLiteral("已确认 %1 包, %2ms, %3KB/s").arg(m_lastTelemetry->packets).arg(ms).arg(kbps, 0, 'f', 1));
    m_lastTelemetry->confirmed = true;
}

void JieliRcspService::startDataRequestTimeoutTimer()
{
    m_dataRequestTimer.stop();
    m_dataRequestTimer.start(m_options.timing.dataRequestTimeout);
}

void JieliRcspService::cancelDataRequestTimer() { m_dataRequestTimer.stop(); }

// Answers the box's question for the target name. Each further question within an upload raises
// the rename index, so the first three answers carry 0, 1 and 2. The details the box sends along
// are logged and do not affect the answer.
QCoro::Task<> JieliRcspService::handleLargeFileTransferGetNameNotify(RcspFrame frame)
{
    const QByteArray& d = frame.data;
    log(QStringLiteral("LargeFileTransferGetName 原始数据 (%1 字节):").arg(d.size()));
    log(QStringLiteral("  HEX: ") + upperHexNoSpace(d));
    // These fields come low byte first, unlike the offset in a data request.
    const auto le32 = [&d](int i) {
        return quint32(u8(d, i)) | (quint32(u8(d, i + 1)) << 8) | (quint32(u8(d, i + 2)) << 16) |
               (quint32(u8(d, i + 3)) << 24);
    };
    if (d.size() >= 12) {
        const quint32 fileSize = le32(0);
        log(QStringLiteral("  文件大小: %1 字节 (%2 MB)").arg(fileSize).arg(double(fileSize) / 1048576.0, 0, 'f', 2));
        log(QStringLiteral("  创建时间: 0x") + QString::number(le32(4), 16).toUpper());
        log(QStringLiteral("  修改时间: 0x") + QString::number(le32(8), 16).toUpper());
    }
    if (d.size() >= 13) {
        QString name;
        // The name is read as UTF-16 units, low byte first, up to a zero unit or the end of the
        // data; a single leftover byte is ignored.
        for (qsizetype i = 12; i + 1 < d.size(); i += 2) {
            const char16_t unit = char16_t(u8(d, i) | (u8(d, i + 1) << 8));
            if (unit == 0)
                break;
            name.append(QChar(unit));
        }
        log(QStringLiteral("  设备端文件名: ") + name);
    }
    const QString name = m_transferFileName.value_or(QStringLiteral("unknown.bin"));
    const int index = m_renameIndex;
    // The 1000th question reaches index 999 and is answered with status 1; the index then stays
    // there.
    const int status = index >= 999 ? 1 : 0;
    log(QStringLiteral("返回文件名: %1 (重命名次数: %2, status: %3)")
            .arg(nameWithIndex(name, index))
            .arg(index)
            .arg(boolText(status == 1)));
    const QByteArray response = m_commandBuilder->buildLargeFileTransferGetNameResponse(name, frame.sn, index, status);
    log(QStringLiteral("发送文件名响应数据 (%1 字节):").arg(response.size()));
    log(QStringLiteral("  HEX: ") + upperHexNoSpace(response));
    // Drops 9 bytes in front and 1 at the back, for the log alone: a 30-byte response leaves 20
    // bytes. The frame is sent unchanged.
    const QByteArray payload = response.size() > 10 ? response.mid(9, response.size() - 10) : QByteArray();
    log(QStringLiteral("  Payload (%1 字节): %2").arg(payload.size()).arg(upperHexNoSpace(payload)));
    if (payload.startsWith("\\U")) {
        log(QStringLiteral("  格式: UTF-16LE 长文件名 (\\U 前缀)"));
        QString decoded;
        for (qsizetype i = 2; i + 1 < payload.size(); i += 2) {
            const char16_t unit = char16_t(u8(payload, i) | (u8(payload, i + 1) << 8));
            if (unit == 0)
                break;
            decoded.append(QChar(unit));
        }
        log(QStringLiteral("  解码文件名: ") + decoded);
    }
    // Raised before the send suspends, so a question handled meanwhile already gets the next
    // index.
    if (status == 0)
        m_renameIndex = qMin(m_renameIndex + 1, 999);
    co_await m_commandQueue->sendNoResponse(response);
}

// Ends the transfer at the box's word. The upload still checks that all bytes went out before it
// accepts a success.
QCoro::Task<> JieliRcspService::handleStopLargeFileTransferNotify(RcspFrame frame)
{
    QPointer<JieliRcspService> self(this);
    cancelDataRequestTimer();
    logConfirmedTransferRound();
    // A stop without data reads as reason 0, which means success.
    const int reason = frame.data.isEmpty() ? 0 : u8(frame.data, 0);
    const bool success = reason == 0;
    log(QStringLiteral("文件传输结束: reason=%1, success=%2").arg(reason).arg(boolText(success)));
    // Taken before the response is sent, because the member may be reset or belong to another
    // upload by the time the send returns.
    const auto transfer = m_transferCompleter;
    co_await m_commandQueue->sendNoResponse(m_commandBuilder->buildStopLargeFileTransferResponse(frame.sn));
    if (!self)
        co_return;
    if (transfer && !transfer->isCompleted()) {
        auto done = *transfer;
        done.complete(TransferOutcome{success, {}});
    }
}

// The outcome carries no error text, so the waiting upload fails without sending a cancel back to
// the box.
void JieliRcspService::handleCancelLargeFileTransferNotify(const RcspFrame&)
{
    cancelDataRequestTimer();
    log(QStringLiteral("设备取消了文件传输"));
    if (isFileTransferring())
        m_transferCompleter->complete(TransferOutcome{false, {}});
}

// Stops the upload from this side and tells the box. The completer stays in its member, settled,
// until resetFileTransferState drops it. With no transfer running and no file data held, no
// command is sent.
QCoro::Task<> JieliRcspService::cancelFileTransfer()
{
    if (!isFileTransferring() && !m_transferFileData)
        co_return;
    log(QStringLiteral("主动取消文件传输"));
    // A running window sees this flag and stops, and further data requests are ignored until a
    // reset clears it.
    m_isCancelling = true;
    if (isFileTransferring())
        m_transferCompleter->complete(TransferOutcome{false, {}});
    m_transferFileData.reset();
    m_transferFileName.reset();
    m_onProgress = {};
    cancelDataRequestTimer();
    co_await sendCancelLargeFileTransferCommand();
}

// Returns the transfer members to their idle values. With completeAsFailure a waiting upload is
// woken first, which has to happen before the completer is dropped; the upload's own closing calls
// leave it out because they no longer wait.
void JieliRcspService::resetFileTransferState(bool completeAsFailure)
{
    cancelDataRequestTimer();
    if (completeAsFailure && isFileTransferring())
        m_transferCompleter->complete(TransferOutcome{false, {}});
    m_transferFileData.reset();
    m_transferFileName.reset();
    m_onProgress = {};
    m_transferCompleter.reset();
    // Otherwise the next upload's first request would log the previous upload's last window as
    // confirmed.
    m_lastTelemetry.reset();
    m_renameIndex = 0;
    // The agreed size holds for one upload; the next starts from the default until its
    // announcement is answered.
    m_packetSize = 265;
    m_isSendingWindow = false;
    m_sendingOffset = -1;
    m_isCancelling = false;
}

} // namespace vemora::rcsp
