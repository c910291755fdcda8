/*
 * Takes the link from scan to ready and back: connect() opens it, subscribes to its data and runs
 * the handshake, and disconnect() is the common way out for callers, failed connects, the watchdog
 * and a loss reported by the platform. Incoming chunks go to the authenticator or through the
 * codec, whose frames reach the notification handlers or the command queue. The methods are
 * coroutines that may resume after the service is gone or the link was replaced. They therefore
 * check a QPointer before touching members, and the connect path compares its epoch with
 * m_linkEpoch, which connect() and disconnect() raise.
 */
#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include "features/device/services/jieli_rcsp/jieli_rcsp_service_helpers.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_parser.h"
#include "shared/core/detached_task.h"
#include "utils/logger.h"

#include <exception>

// The connection lifecycle of the device link; its storage and files are in
// jieli_rcsp_service_storage.cpp, its uploads in jieli_rcsp_service_upload.cpp.

namespace vemora::rcsp {

using namespace service_helpers;

namespace {
const QString kTag = QStringLiteral("vmr:JieliRcsp: ");
} // namespace

QString toString(UdiskConnectionState state)
{
    switch (state) {
    case UdiskConnectionState::disconnected: return QStringLiteral("UdiskConnectionState.disconnected");
    case UdiskConnectionState::scanning: return QStringLiteral("UdiskConnectionState.scanning");
    case UdiskConnectionState::connecting: return QStringLiteral("UdiskConnectionState.connecting");
    case UdiskConnectionState::connected: return QStringLiteral("UdiskConnectionState.connected");
    case UdiskConnectionState::ready: return QStringLiteral("UdiskConnectionState.ready");
    }
    return {};
}

// ================================================================ construction

JieliRcspService::JieliRcspService(BleRadio* radio, QObject* parent) : JieliRcspService(radio, Options{}, parent) {}

JieliRcspService::JieliRcspService(BleRadio* radio, Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
    // Created first, because the queue and the signal connections below take this pointer.
    m_ble = new BleCentralImpl(radio, m_options.centralTiming, this);
    m_commandBuilder = std::make_unique<RcspCommandBuilder>(m_codec);
    m_commandQueue = std::make_unique<BleCommandQueue<RcspFrame>>(
        m_ble, [this](const QString& line) { log(line); }, m_options.queueTiming);
    m_fileSystemChain.complete(true);

    QObject::connect(m_ble, &BleManager::adapterStateChanged, this, &JieliRcspService::adapterStateChanged);
    // A link the platform lost is torn down at once, not after the watchdog's silence.
    QObject::connect(m_ble, &BleManager::connectionStateChanged, this, [this](BleConnectionState state) {
        if (state == BleConnectionState::disconnected)
            handlePlatformDisconnect();
    });

    // The interval sets how often the silence is checked; how long it may last is
    // heartbeatTimeout.
    m_heartbeatTimer.setInterval(m_options.timing.heartbeatInterval);
    QObject::connect(&m_heartbeatTimer, &QTimer::timeout, this, [this] { checkHeartbeat(); });

    m_dataRequestTimer.setSingleShot(true);
    // Ends a running transfer as failed. Without one there is no completer to rely on, so the
    // firing is merely logged.
    QObject::connect(&m_dataRequestTimer, &QTimer::timeout, this, [this] {
        log(QStringLiteral("等待设备数据请求超时"));
        if (isFileTransferring())
            m_transferCompleter->complete(TransferOutcome{false, QStringLiteral("等待设备数据请求超时")});
    });
}

JieliRcspService::~JieliRcspService()
{
    // Set first, so that the log lines written while the queue is cleared below no longer emit
    // signals from an object under destruction.
    m_streamsClosed = true;
    QObject::disconnect(m_dataSubscription);
    m_heartbeatTimer.stop();
    m_dataRequestTimer.stop();
    // Done here rather than left to the queue's own destructor: clearing calls log() on this
    // object, which needs its members intact.
    m_commandQueue->clear();
}

// ================================================================ helpers

void JieliRcspService::log(const QString& message)
{
    vemora::log.i(kTag + message);
    if (!m_streamsClosed)
        emit logLine(message);
}

// The state is stored before the signal goes out, so a slot that asks for it gets the new value.
// The signal is also sent when the state stays the same, as when disconnect() is called twice.
void JieliRcspService::updateState(UdiskConnectionState state)
{
    m_state = state;
    if (!m_streamsClosed)
        emit connectionStateChanged(state);
}

// A null result means ready. The connected state is not enough, since the handshake is still
// running then.
UdiskErrorPtr JieliRcspService::checkReady() const
{
    if (m_state == UdiskConnectionState::ready)
        return nullptr;
    return udisk_errors::notConnected();
}

// A timeout, a failed write and a cleared queue all come back as an empty result, so a caller that
// has to tell a lost link from a silent box compares the epoch afterwards.
QCoro::Task<std::optional<RcspFrame>> JieliRcspService::sendCommand(QByteArray frame, int opCode)
{
    try {
        co_return co_await m_commandQueue->send(std::move(frame), opCode);
    } catch (...) {
        co_return std::nullopt;
    }
}

// Restarts the measurement of silence. It may run while the watchdog is stopped; the timestamp
// alone triggers nothing.
void JieliRcspService::updateHeartbeat()
{
    QElapsedTimer now;
    now.start();
    m_lastActivity = now;
}

QString JieliRcspService::bytesToHex(const QByteArray& bytes) { return hexLower(bytes); }

QString JieliRcspService::payloadForLog(const RcspFrame& frame) const
{
    if (frame.opCode != RcspOpCode::getTargetInfo)
        return bytesToHex(frame.data);
    // The target information carries the box's key record; its bytes stay out of the log.
    QByteArray shown = frame.data;
    qsizetype at = 0;
    while (shown.size() - at >= 2) {
        // A record is a length byte, a type byte and the value, and the length counts the type but
        // not itself. In 02 01 AA 03 0B 11 22 the first record has length 2, so the next starts at
        // 0 + 1 + 2 = 3; it has type 11, and its value 11 22 is what gets hidden.
        const int length = u8(shown, at);
        if (length == 0)
            break;
        if (u8(shown, at + 1) == 11) {
            for (qsizetype i = at + 2; i < qMin(shown.size(), at + 1 + length); ++i)
                shown[i] = '\0';
            QString text = bytesToHex(shown.left(at + 2));
            // Clamped to the payload, for a length may claim more than is there: a record at 3
            // with length 9 in a payload of 7 bytes hides 7 - 5 = 2 bytes.
            const int hidden = int(qMin(shown.size(), at + 1 + length) - (at + 2));
            text += QStringLiteral(" <%1 字节已隐藏> ").arg(hidden);
            text += bytesToHex(shown.mid(at + 1 + length));
            return text.trimmed();
        }
        at += 1 + length;
    }
    return bytesToHex(shown);
}

// Runs a task nobody awaits and reports its failure to the log. onError is called only while the
// service exists, so it may use the service.
void JieliRcspService::runDetached(QCoro::Task<> task, const QString& name, std::function<void(const QString&)> onError)
{
    QPointer<JieliRcspService> self(this);
    auto report = [self, name, onError](const QString& failure) {
        const QString line = QStringLiteral("后台任务出错 (%1): %2").arg(name, failure);
        // The task can fail after the service is gone; log() cannot be called then, so the line
        // goes straight to the global logger.
        if (!self) {
            vemora::log.w(kTag + line);
            return;
        }
        self->log(line);
        if (onError)
            onError(failure);
    };
    detach(std::move(task), name, std::move(report));
}

// ================================================================ scanning

QCoro::AsyncGenerator<BleDevice> JieliRcspService::startScan()
{
    log(QStringLiteral("开始扫描设备..."));
    updateState(UdiskConnectionState::scanning);

    // Leaves `scanning` however the stream ends: its end, its failure, or the
    // listener letting it go.
    struct EndGuard {
        QPointer<JieliRcspService> service;
        ~EndGuard()
        {
            // A connect() during the scan has moved the state on, and that must not be
            // overwritten.
            if (service && service->m_state == UdiskConnectionState::scanning)
                service->updateState(UdiskConnectionState::disconnected);
        }
    };
    // Kept beyond the inner block so that the guard runs first: by the time the caller gets the
    // exception, the state has already left scanning.
    std::exception_ptr failure;
    {
        EndGuard guard{this};
        auto scan = m_ble->startScan({QStringLiteral("Lumbix")});
        try {
            auto it = co_await scan.begin();
            while (it != scan.end()) {
                BleDevice device = *it;
                co_yield device;
                co_await ++it;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// An error from the central is logged and not passed on, and the scanning state ends either way.
QCoro::Task<> JieliRcspService::stopScan()
{
    QPointer<JieliRcspService> self(this);
    log(QStringLiteral("停止扫描"));
    try {
        co_await m_ble->stopScan();
    } catch (const std::exception& e) {
        if (self)
            log(QStringLiteral("停止扫描异常: ") + QString::fromUtf8(e.what()));
    }
    // The guard in startScan() may have done this already; whichever comes second finds another
    // state and does nothing.
    if (self && m_state == UdiskConnectionState::scanning)
        updateState(UdiskConnectionState::disconnected);
}

// ================================================================ connect and handshake

QCoro::Task<Result<Void>> JieliRcspService::connect(BleDevice device, bool secondaryAuth)
{
    QPointer<JieliRcspService> self(this);
    // Counts calls, while m_linkEpoch also changes on disconnect(). Both are needed: the epoch
    // tells that this link is over, the call number whether this call still has to tear it down.
    // If call 1 is waiting when call 2 starts, call 1 fails but leaves the link to call 2.
    const int call = ++m_connectCalls;
    log(QStringLiteral("连接设备: ") + device.name);
    // A link left up (a scan started on a ready link) is torn down as well, so
    // that no second data subscription survives.
    if (m_state == UdiskConnectionState::connected || m_state == UdiskConnectionState::ready ||
        m_ble->connectionState() != BleConnectionState::disconnected || m_dataSubscription)
        co_await disconnect();
    if (!self)
        co_return errVoid(UdiskErrorType::connectionFailed, QStringLiteral("连接失败: 已释放"));
    updateState(UdiskConnectionState::connecting);
    // Taken after the teardown above, which raises the epoch itself; taken earlier, this attempt
    // would look outdated from the start. If it becomes 5 here and a disconnect() makes it 6, the
    // handshake that was given 5 gives up.
    const int epoch = ++m_linkEpoch;

    // Carries the text out of the catch block, because C++ does not allow co_await in a handler
    // and the cleanup has to await disconnect().
    QString failure;
    try {
        co_await m_ble->connect(device);
        if (!self)
            co_return errVoid(UdiskErrorType::connectionFailed, QStringLiteral("连接失败: 已释放"));
        if (epoch != m_linkEpoch)
            throw BleError("连接已断开");
        // Subscribed before the handshake, whose answers arrive through this signal. An older
        // subscription would have each chunk handled twice.
        QObject::disconnect(m_dataSubscription);
        m_dataSubscription = QObject::connect(m_ble, &BleManager::dataReceived, this,
                                              [this](const QByteArray& chunk) { handleReceivedData(chunk); });
        // From this state on handlePlatformDisconnect() acts on a lost link; it ignores one while
        // connecting.
        updateState(UdiskConnectionState::connected);
        co_await performHandshake(secondaryAuth, epoch);
        if (!self)
            co_return errVoid(UdiskErrorType::connectionFailed, QStringLiteral("连接失败: 已释放"));
        // A link lost during the handshake is not reported as ready.
        if (epoch != m_linkEpoch || m_ble->connectionState() != BleConnectionState::connected)
            throw BleError("连接已断开");
        updateState(UdiskConnectionState::ready);
        startHeartbeatMonitor();
        log(QStringLiteral("设备已就绪"));
        co_return okVoid();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return errVoid(UdiskErrorType::connectionFailed, QStringLiteral("连接失败: ") + failure);
    log(QStringLiteral("连接失败: ") + failure);
    // A newer connect() owns the link now and tore the old one down itself.
    if (call == m_connectCalls)
        co_await disconnect();
    co_return errVoid(UdiskErrorType::connectionFailed, QStringLiteral("连接失败: ") + failure);
}

// Throws when the link authentication fails or the link is lost. Missing target information and a
// failed second authentication are logged, and the handshake goes on.
QCoro::Task<> JieliRcspService::performHandshake(bool secondaryAuth, int epoch)
{
    QPointer<JieliRcspService> self(this);
    log(QStringLiteral("开始 RCSP 设备认证..."));
    const bool authenticated = co_await performAuth();
    if (!self)
        throw BleError("已释放");
    // disconnect() ends the authentication with false too, so the epoch decides whether the
    // message speaks of a lost link or of a failed authentication.
    if (!authenticated && epoch != m_linkEpoch)
        throw BleError("连接已断开");
    if (!authenticated) {
        log(QStringLiteral("认证失败或超时"));
        throw BleError("认证失败或超时");
    }
    log(QStringLiteral("认证成功!"));
    if (epoch != m_linkEpoch)
        throw BleError("连接已断开");

    log(QStringLiteral("发送 GetTargetInfo 命令..."));
    const auto reply = co_await sendCommand(m_commandBuilder->buildGetTargetInfo(), RcspOpCode::getTargetInfo);
    if (!self)
        throw BleError("已释放");
    // Clearing the queue yields the same empty reply as a silent box; without this check a lost
    // link would pass for missing device information.
    if (epoch != m_linkEpoch)
        throw BleError("连接已断开");
    bool haveInfo = false;
    if (!reply) {
        log(QStringLiteral("GetTargetInfo 命令无响应"));
    } else {
        m_deviceInfo = RcspParser::parseGetTargetInfo(*reply);
        if (!m_deviceInfo)
            log(QStringLiteral("解析设备信息失败"));
        else
            haveInfo = true;
    }
    if (haveInfo) {
        // The UUID is stored in the device information, from which performSecondaryAuth() reads
        // it. If the target information is missing, the second authentication therefore ends with
        // an error before anything is sent.
        const Result<QString> uuid = co_await getDeviceUUID();
        if (!self)
            throw BleError("已释放");
        if (epoch != m_linkEpoch)
            throw BleError("连接已断开");
        if (uuid.isOk() && m_deviceInfo)
            m_deviceInfo = m_deviceInfo->copyWith(uuid.value());
        if (m_deviceInfo)
            log(QStringLiteral("获取设备信息成功: ") + m_deviceInfo->toString());
    }
    if (secondaryAuth) {
        log(QStringLiteral("开始二次认证..."));
        const Result<bool> check = co_await performSecondaryAuth();
        // The epoch is not compared here, because connect() does so as soon as this returns.
        if (!self)
            throw BleError("已释放");
        if (check.isOk())
            log(check.value() ? QStringLiteral("二次认证成功!") : QStringLiteral("二次认证返回失败"));
        else
            log(QStringLiteral("二次认证失败: ") + check.error().message());
    }
}

// Starts the authenticator and waits for whichever comes first: its callback, the time limit or a
// disconnect(), which completes the wait with false.
QCoro::Task<bool> JieliRcspService::performAuth()
{
    QPointer<JieliRcspService> self(this);
    Completer<bool> done;
    m_authCompleter = done;
    auto send = [this](const QByteArray& bytes) {
        log(QStringLiteral("发送认证数据"));
        // Not framed, not queued and not awaited.
        runDetached(
            [](QPointer<BleCentralImpl> ble, QByteArray data) -> QCoro::Task<> {
                if (ble)
                    co_await ble->write(std::move(data));
            }(m_ble, bytes),
            QStringLiteral("发送认证数据"));
    };
    auto success = [this, done]() mutable {
        log(QStringLiteral("认证回调: 成功"));
        // Completes the wait only while this run is the current one, so a late callback of an
        // earlier authenticator changes nothing.
        if (m_authCompleter && *m_authCompleter == done)
            done.complete(true);
    };
    auto failure = [this, done]() mutable {
        log(QStringLiteral("认证回调: 失败"));
        if (m_authCompleter && *m_authCompleter == done)
            done.complete(false);
    };
    // Stored before it is started, since isAuthData() routes incoming chunks by this member and
    // its state.
    m_authenticator = std::make_unique<RcspAuthenticator>(send, success, failure, m_options.auth);
    m_authenticator->startAuth();

    // Empty when the time limit passed, otherwise the verdict; the last line turns the empty case
    // into false.
    const auto outcome = co_await done.wait(m_options.timing.authTimeout);
    if (!self)
        co_return false;
    if (!outcome) {
        log(QStringLiteral("认证超时"));
        // cleanup() may have released the authenticator during the wait, hence the check.
        if (m_authenticator)
            m_authenticator->stopAuth();
    }
    if (m_authCompleter && *m_authCompleter == done)
        m_authCompleter.reset();
    co_return outcome.value_or(false);
}

// The entry for use on a ready link. The handshake calls performSecondaryAuth() directly, because
// the state is still connected then and checkReady() would refuse.
QCoro::Task<Result<bool>> JieliRcspService::authenticateDevice()
{
    if (auto error = checkReady())
        co_return err<bool>(error);
    co_return co_await performSecondaryAuth();
}

// Derives a code from the box's UUID and sends it for the box to judge. A refusal comes back as an
// error, so an Ok result here always holds true.
QCoro::Task<Result<bool>> JieliRcspService::performSecondaryAuth()
{
    QPointer<JieliRcspService> self(this);
    const std::optional<QString> uuid = m_deviceInfo ? m_deviceInfo->uuid : std::nullopt;
    if (!uuid || uuid->isEmpty()) {
        log(QStringLiteral("[二次认证] 设备 UUID 不可用"));
        co_return err<bool>(UdiskErrorType::operationFailed, QStringLiteral("设备 UUID 不可用"));
    }
    QByteArray bytes;
    // The UUID is text with one hexadecimal number per byte, separated by single spaces: "0a ff"
    // gives 10 and 255. A piece such as "1ff" is 511 and is rejected, as is the empty piece that a
    // double space leaves.
    for (const QString& piece : uuid->split(QLatin1Char(' '))) {
        bool ok = false;
        const int value = piece.toInt(&ok, 16);
        if (!ok || value < 0 || value > 255) {
            const QString text = QStringLiteral("FormatException: 无效的十六进制字节: ") + piece;
            log(QStringLiteral("[二次认证] 异常: ") + text);
            co_return err<bool>(UdiskErrorType::operationFailed, QStringLiteral("认证异常: ") + text);
        }
        bytes.append(char(value));
    }
    if (bytes.size() != 16) {
        log(QStringLiteral("[二次认证] UUID 长度错误: %1").arg(bytes.size()));
        co_return err<bool>(UdiskErrorType::operationFailed, QStringLiteral("UUID 格式错误"));
    }
    QByteArray code;
    try {
        code = RcspParser::generateAuthCode(bytes, m_options.checkKey);
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        log(QStringLiteral("[二次认证] 异常: ") + text);
        co_return err<bool>(UdiskErrorType::operationFailed, QStringLiteral("认证异常: ") + text);
    }
    log(QStringLiteral("[二次认证] UUID: ") + *uuid);
    const auto reply = co_await sendCommand(m_commandBuilder->buildAuthenticate(code), RcspOpCode::customCommand);
    if (!self)
        co_return err<bool>(UdiskErrorType::timeout, QStringLiteral("认证超时"));
    // sendCommand() does not give the reason, so a failed write or a cleared queue is reported as
    // a timeout here too.
    if (!reply) {
        log(QStringLiteral("[二次认证] 无响应"));
        co_return err<bool>(UdiskErrorType::timeout, QStringLiteral("认证超时"));
    }
    const AuthenticateResult result = RcspParser::parseAuthenticateResponse(*reply);
    log(QStringLiteral("[二次认证] 结果: ") + toString(result));
    if (result == AuthenticateResult::success)
        co_return Ok<bool>{true};
    co_return err<bool>(UdiskErrorType::operationFailed, QStringLiteral("认证失败: ") + toString(result));
}

// ================================================================ watchdog

void JieliRcspService::startHeartbeatMonitor()
{
    stopHeartbeatMonitor();
    // Has to follow the stop, which erases the timestamp; without one checkHeartbeat() returns at
    // once and the watchdog would not act until a frame came in.
    updateHeartbeat();
    m_heartbeatTimer.start();
    log(QStringLiteral("心跳监测已启动"));
}

void JieliRcspService::stopHeartbeatMonitor()
{
    m_heartbeatTimer.stop();
    m_lastActivity.reset();
}

// Sends nothing to the box. It measures the time since updateHeartbeat() last ran, which
// handleReceivedData() calls for each parsed frame.
void JieliRcspService::checkHeartbeat()
{
    if (!m_lastActivity)
        return;
    if (m_state != UdiskConnectionState::connected && m_state != UdiskConnectionState::ready)
        return;
    // Silence does not count while a file or a window of it is being sent.
    if (isFileTransferring() || m_isSendingWindow)
        return;
    const qint64 elapsedMs = m_lastActivity->elapsed();
    // The limit itself is still allowed: with 10000 ms, an elapsed time of 10000 passes and 10001
    // ends the link.
    if (elapsedMs * 1000 <= qint64(m_options.timing.heartbeatTimeout.count()) * 1000)
        return;
    log(QStringLiteral("心跳超时 (%1ms)，设备可能已掉电，主动断开连接").arg(elapsedMs));
    // Erased so that the next tick does not ask for a second disconnect before the deferred one
    // has run.
    m_lastActivity.reset();
    QPointer<JieliRcspService> self(this);
    // Put off to the event loop, so the teardown, which stops this very timer, does not run inside
    // its callback.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->runDetached(self->disconnect(), QStringLiteral("断开连接"));
    });
}

// ================================================================ receiving

bool JieliRcspService::isAuthData(const QByteArray& chunk) const
{
    // Only while the link authentication runs, and only between frames: a chunk
    // of a frame that happens to have the shape of an authentication message is
    // frame data.
    if (!m_authenticator || m_authenticator->state() != AuthState::authenticating)
        return false;
    if (m_codec.bufferedBytes() != 0)
        return false;
    return RcspAuthenticator::isAuthData(chunk);
}

// A chunk may hold part of a frame or several; the codec keeps an incomplete rest for the next
// call. Authentication messages bypass the codec and do not count as activity for the watchdog.
void JieliRcspService::handleReceivedData(const QByteArray& chunk)
{
    if (isAuthData(chunk)) {
        log(QStringLiteral("检测到认证数据，转发给认证器"));
        if (m_authenticator)
            m_authenticator->handleAuthData(chunk);
        return;
    }
    // Collected first and handled afterwards, so a handler that leads to a codec reset cannot do
    // so while parseData() is still working on its buffer.
    QList<RcspFrame> frames;
    m_codec.parseData(chunk, [&frames](RcspFrame&& frame) { frames.append(std::move(frame)); });
    for (const RcspFrame& frame : frames) {
        updateHeartbeat();
        if (!frame.isResponse) {
            if (frame.opCode != RcspOpCode::advDeviceNotify)
                log(QStringLiteral("收到通知: %1, data=%2")
                        .arg(RcspOpCode::getName(frame.opCode), bytesToHex(frame.data)));
            handleNotification(frame);
            continue;
        }
        log(QStringLiteral("收到响应: %1 SN=%2 - %3, data: %4")
                .arg(RcspOpCode::getName(frame.opCode))
                .arg(frame.sn)
                .arg(frame.status == 0 ? QStringLiteral("成功") : QStringLiteral("错误(%1)").arg(frame.status))
                .arg(payloadForLog(frame)));
        applyResponseAtOnce(frame);
        // Replies with an error status are delivered as well, and the queue treats them as
        // success, so the caller has to look at the status itself.
        m_commandQueue->handleResponse(frame.opCode, frame.sn, frame);
    }
}

void JieliRcspService::applyResponseAtOnce(const RcspFrame& frame)
{
    // The box sends the listing's entries and the upload's first requests right
    // behind these replies: their effect must be in place before the next frame
    // is handled, not when the waiting call resumes.
    if (frame.opCode == RcspOpCode::startFileBrowse && m_browseSn == frame.sn && m_isBrowsing && frame.status == 0) {
        m_browseStarted = true;
        m_browseSn.reset();
    } else if (frame.opCode == RcspOpCode::startLargeFileTransfer && m_announceSn == frame.sn && frame.status == 0) {
        m_announceSn.reset();
        m_packetSize = packetSizeFromReply(frame);
    }
}

// Opcodes without a case are ignored. Handlers that are coroutines run detached, because the frame
// loop does not wait: the next frame is handled as soon as they first suspend.
void JieliRcspService::handleNotification(const RcspFrame& frame)
{
    switch (frame.opCode) {
    case RcspOpCode::data: handleDataCommand(frame); break;
    case RcspOpCode::sysInfoAutoUpdate: handleSysInfoAutoUpdate(frame); break;
    case RcspOpCode::stopFileBrowse: handleStopFileBrowse(frame); break;
    case RcspOpCode::stopLargeFileTransfer:
        runDetached(handleStopLargeFileTransferNotify(frame), RcspOpCode::getName(frame.opCode));
        break;
    case RcspOpCode::largeFileTransferOp: handleLargeFileTransferOpRequest(frame); break;
    case RcspOpCode::cancelLargeFileTransfer: handleCancelLargeFileTransferNotify(frame); break;
    case RcspOpCode::largeFileTransferGetName:
        runDetached(handleLargeFileTransferGetNameNotify(frame), RcspOpCode::getName(frame.opCode));
        break;
    default: break;
    }
}

// disconnect() sets its state before it closes the radio, so the signal caused by our own teardown
// is filtered out here.
void JieliRcspService::handlePlatformDisconnect()
{
    if (m_state != UdiskConnectionState::connected && m_state != UdiskConnectionState::ready)
        return;
    log(QStringLiteral("蓝牙连接已断开"));
    QPointer<JieliRcspService> self(this);
    QTimer::singleShot(0, this, [self] {
        // Asked again when the timer fires, because a disconnect() may have run in between and a
        // second one would be pointless.
        if (self && (self->m_state == UdiskConnectionState::connected || self->m_state == UdiskConnectionState::ready))
            self->runDetached(self->disconnect(), QStringLiteral("断开连接"));
    });
}

// ================================================================ disconnect

QCoro::Task<> JieliRcspService::disconnect()
{
    QPointer<JieliRcspService> self(this);
    log(QStringLiteral("断开连接"));
    // Epoch and state change before any waiter is released, so the coroutines that resume below
    // find their link already outdated.
    ++m_linkEpoch;
    updateState(UdiskConnectionState::disconnected);
    stopHeartbeatMonitor();
    // A handshake waiting for the link authentication ends now, not at its limit.
    if (m_authCompleter) {
        auto waiting = *m_authCompleter;
        // Forgotten before it is completed, so performAuth() and the authenticator's callbacks no
        // longer take it for the current one.
        m_authCompleter.reset();
        waiting.complete(false);
    }
    resetFileTransferState(true);
    resetFileBrowseState();
    // Fails pending commands before the radio is awaited, so their callers do not have to wait for
    // it to close.
    m_commandQueue->clear();
    QObject::disconnect(m_dataSubscription);
    m_dataSubscription = {};
    co_await m_ble->disconnect();
    if (!self)
        co_return;
    cleanup();
}

// Brings the per-link data back to its starting values. Some steps repeat those of disconnect(),
// because commands or frames may have come in while it awaited the radio.
void JieliRcspService::cleanup()
{
    stopHeartbeatMonitor();
    m_codec.reset();
    m_deviceInfo.reset();
    m_storageDevices.clear();
    m_selectedStorage.reset();
    m_commandQueue->clear();
    m_currentPath = {0};
    m_currentFiles.clear();
    resetFileBrowseState();
    resetFileTransferState(true);
    m_requestId = 0;
    m_browseOffset = 1;
    m_nextBrowseOffset = 1;
    m_isEnd = false;
    if (m_authenticator) {
        m_authenticator->stopAuth();
        // release() empties the member at once, while deleteLater() keeps the object until the
        // event loop runs again, so a call still on the authenticator's stack does not return into
        // a deleted object.
        m_authenticator.release()->deleteLater();
    }
}

QCoro::Task<> JieliRcspService::dispose()
{
    QPointer<JieliRcspService> self(this);
    co_await disconnect();
    if (!self)
        co_return;
    // Closed after the disconnect, so listeners still receive the final disconnected state; later
    // log lines reach the logger alone.
    m_streamsClosed = true;
    co_await m_ble->dispose();
}

} // namespace vemora::rcsp
