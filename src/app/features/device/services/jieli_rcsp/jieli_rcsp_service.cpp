#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include "features/device/services/jieli_rcsp/protocol/crc16.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_parser.h"
#include "utils/logger.h"

#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <exception>

namespace vemora::rcsp {

namespace {
const QString kTag = QStringLiteral("vmr:JieliRcsp: ");

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString pathText(const QList<std::uint32_t>& path)
{
    QStringList parts;
    for (auto cluster : path)
        parts << QString::number(cluster);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString hexHandle(std::uint32_t handle, bool upper = false)
{
    const QString text = QString::number(handle, 16);
    return upper ? text.toUpper() : text;
}

qint64 nowMillis() { return QDateTime::currentMSecsSinceEpoch(); }

QString kb(qint64 bytes, int decimals = 1) { return QString::number(double(bytes) / 1024.0, 'f', decimals); }

int u8(const QByteArray& b, qsizetype i) { return static_cast<unsigned char>(b[i]); }

QString upperHexNoSpace(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()).toUpper(); }

Result<Void> errVoid(UdiskErrorType type, const QString& message) { return Err{makeUdiskError(type, message)}; }

template<typename T>
Result<T> err(UdiskErrorType type, const QString& message)
{
    return Err{makeUdiskError(type, message)};
}

template<typename T>
Result<T> err(const UdiskErrorPtr& error)
{
    return Err{error};
}

template<typename T>
QCoro::Task<T> ready(T value)
{
    co_return value;
}

// Awaits `task` for a caller that does not; hands an error it raises to `onFailure`.
QCoro::Task<> awaitReportingFailure(QCoro::Task<> task, std::function<void(const QString&)> onFailure)
{
    QString failure;
    try {
        co_await std::move(task);
        co_return;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("未知错误");
    }
    onFailure(failure);
}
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

    m_heartbeatTimer.setInterval(m_options.timing.heartbeatInterval);
    QObject::connect(&m_heartbeatTimer, &QTimer::timeout, this, [this] { checkHeartbeat(); });

    m_dataRequestTimer.setSingleShot(true);
    QObject::connect(&m_dataRequestTimer, &QTimer::timeout, this, [this] {
        log(QStringLiteral("等待设备数据请求超时"));
        if (isFileTransferring())
            m_transferCompleter->complete(TransferOutcome{false, QStringLiteral("等待设备数据请求超时")});
    });
}

JieliRcspService::~JieliRcspService()
{
    m_streamsClosed = true;
    QObject::disconnect(m_dataSubscription);
    m_heartbeatTimer.stop();
    m_dataRequestTimer.stop();
    m_commandQueue->clear();
}

// ================================================================ helpers

void JieliRcspService::log(const QString& message)
{
    vemora::log.i(kTag + message);
    if (!m_streamsClosed)
        emit logLine(message);
}

void JieliRcspService::updateState(UdiskConnectionState state)
{
    m_state = state;
    if (!m_streamsClosed)
        emit connectionStateChanged(state);
}

UdiskErrorPtr JieliRcspService::checkReady() const
{
    if (m_state == UdiskConnectionState::ready)
        return nullptr;
    return udisk_errors::notConnected();
}

QCoro::Task<std::optional<RcspFrame>> JieliRcspService::sendCommand(QByteArray frame, int opCode)
{
    try {
        co_return co_await m_commandQueue->send(std::move(frame), opCode);
    } catch (...) {
        co_return std::nullopt;
    }
}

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
        const int length = u8(shown, at);
        if (length == 0)
            break;
        if (u8(shown, at + 1) == 11) {
            for (qsizetype i = at + 2; i < qMin(shown.size(), at + 1 + length); ++i)
                shown[i] = '\0';
            QString text = bytesToHex(shown.left(at + 2));
            const int hidden = int(qMin(shown.size(), at + 1 + length) - (at + 2));
            text += QStringLiteral(" <%1 字节已隐藏> ").arg(hidden);
            text += bytesToHex(shown.mid(at + 1 + length));
            return text.trimmed();
        }
        at += 1 + length;
    }
    return bytesToHex(shown);
}

void JieliRcspService::runDetached(QCoro::Task<> task, const QString& name, std::function<void(const QString&)> onError)
{
    QPointer<JieliRcspService> self(this);
    auto report = [self, name, onError](const QString& failure) {
        const QString line = QStringLiteral("后台任务出错 (%1): %2").arg(name, failure);
        if (!self) {
            vemora::log.w(kTag + line);
            return;
        }
        self->log(line);
        if (onError)
            onError(failure);
    };
    awaitReportingFailure(std::move(task), std::move(report));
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
            if (service && service->m_state == UdiskConnectionState::scanning)
                service->updateState(UdiskConnectionState::disconnected);
        }
    };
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
    if (self && m_state == UdiskConnectionState::scanning)
        updateState(UdiskConnectionState::disconnected);
}

// ================================================================ connect and handshake

QCoro::Task<Result<Void>> JieliRcspService::connect(BleDevice device, bool secondaryAuth)
{
    QPointer<JieliRcspService> self(this);
    log(QStringLiteral("连接设备: ") + device.name);
    // A link left up (a scan started on a ready link) is torn down as well, so
    // that no second data subscription survives.
    if (m_state == UdiskConnectionState::connected || m_state == UdiskConnectionState::ready ||
        m_ble->connectionState() != BleConnectionState::disconnected || m_dataSubscription)
        co_await disconnect();
    if (!self)
        co_return errVoid(UdiskErrorType::connectionFailed, QStringLiteral("连接失败: 已释放"));
    updateState(UdiskConnectionState::connecting);
    const int epoch = ++m_linkEpoch;

    QString failure;
    try {
        co_await m_ble->connect(device);
        if (!self)
            co_return errVoid(UdiskErrorType::connectionFailed, QStringLiteral("连接失败: 已释放"));
        if (epoch != m_linkEpoch)
            throw BleError("连接已断开");
        QObject::disconnect(m_dataSubscription);
        m_dataSubscription = QObject::connect(m_ble, &BleManager::dataReceived, this,
                                              [this](const QByteArray& chunk) { handleReceivedData(chunk); });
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
    co_await disconnect();
    co_return errVoid(UdiskErrorType::connectionFailed, QStringLiteral("连接失败: ") + failure);
}

QCoro::Task<> JieliRcspService::performHandshake(bool secondaryAuth, int epoch)
{
    QPointer<JieliRcspService> self(this);
    log(QStringLiteral("开始 RCSP 设备认证..."));
    const bool authenticated = co_await performAuth();
    if (!self)
        throw BleError("已释放");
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
        if (!self)
            throw BleError("已释放");
        if (check.isOk())
            log(check.value() ? QStringLiteral("二次认证成功!") : QStringLiteral("二次认证返回失败"));
        else
            log(QStringLiteral("二次认证失败: ") + check.error().message());
    }
}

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
        if (m_authCompleter && *m_authCompleter == done)
            done.complete(true);
    };
    auto failure = [this, done]() mutable {
        log(QStringLiteral("认证回调: 失败"));
        if (m_authCompleter && *m_authCompleter == done)
            done.complete(false);
    };
    m_authenticator = std::make_unique<RcspAuthenticator>(send, success, failure, m_options.auth);
    m_authenticator->startAuth();

    const auto outcome = co_await done.wait(m_options.timing.authTimeout);
    if (!self)
        co_return false;
    if (!outcome) {
        log(QStringLiteral("认证超时"));
        if (m_authenticator)
            m_authenticator->stopAuth();
    }
    if (m_authCompleter && *m_authCompleter == done)
        m_authCompleter.reset();
    co_return outcome.value_or(false);
}

QCoro::Task<Result<bool>> JieliRcspService::authenticateDevice()
{
    if (auto error = checkReady())
        co_return err<bool>(error);
    co_return co_await performSecondaryAuth();
}

QCoro::Task<Result<bool>> JieliRcspService::performSecondaryAuth()
{
    QPointer<JieliRcspService> self(this);
    const std::optional<QString> uuid = m_deviceInfo ? m_deviceInfo->uuid : std::nullopt;
    if (!uuid || uuid->isEmpty()) {
        log(QStringLiteral("[二次认证] 设备 UUID 不可用"));
        co_return err<bool>(UdiskErrorType::operationFailed, QStringLiteral("设备 UUID 不可用"));
    }
    QByteArray bytes;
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
    updateHeartbeat();
    m_heartbeatTimer.start();
    log(QStringLiteral("心跳监测已启动"));
}

void JieliRcspService::stopHeartbeatMonitor()
{
    m_heartbeatTimer.stop();
    m_lastActivity.reset();
}

void JieliRcspService::checkHeartbeat()
{
    if (!m_lastActivity)
        return;
    if (m_state != UdiskConnectionState::connected && m_state != UdiskConnectionState::ready)
        return;
    if (isFileTransferring() || m_isSendingWindow)
        return;
    const qint64 elapsedMs = m_lastActivity->elapsed();
    if (elapsedMs * 1000 <= qint64(m_options.timing.heartbeatTimeout.count()) * 1000)
        return;
    log(QStringLiteral("心跳超时 (%1ms)，设备可能已掉电，主动断开连接").arg(elapsedMs));
    m_lastActivity.reset();
    QPointer<JieliRcspService> self(this);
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

void JieliRcspService::handleReceivedData(const QByteArray& chunk)
{
    if (isAuthData(chunk)) {
        log(QStringLiteral("检测到认证数据，转发给认证器"));
        if (m_authenticator)
            m_authenticator->handleAuthData(chunk);
        return;
    }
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

int JieliRcspService::packetSizeFromReply(const RcspFrame& reply)
{
    int packetSize = 265;
    if (reply.isResponse && reply.opCode == RcspOpCode::startLargeFileTransfer && reply.data.size() >= 2)
        packetSize = u8(reply.data, 0) * 256 + u8(reply.data, 1);
    // A packet size of 0 would never move the transfer forward.
    return packetSize > 0 ? packetSize : 265;
}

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

void JieliRcspService::handlePlatformDisconnect()
{
    if (m_state != UdiskConnectionState::connected && m_state != UdiskConnectionState::ready)
        return;
    log(QStringLiteral("蓝牙连接已断开"));
    QPointer<JieliRcspService> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && (self->m_state == UdiskConnectionState::connected || self->m_state == UdiskConnectionState::ready))
            self->runDetached(self->disconnect(), QStringLiteral("断开连接"));
    });
}

// ================================================================ disconnect

QCoro::Task<> JieliRcspService::disconnect()
{
    QPointer<JieliRcspService> self(this);
    log(QStringLiteral("断开连接"));
    ++m_linkEpoch;
    updateState(UdiskConnectionState::disconnected);
    stopHeartbeatMonitor();
    // A handshake waiting for the link authentication ends now, not at its limit.
    if (m_authCompleter) {
        auto waiting = *m_authCompleter;
        m_authCompleter.reset();
        waiting.complete(false);
    }
    resetFileTransferState(true);
    resetFileBrowseState();
    m_commandQueue->clear();
    QObject::disconnect(m_dataSubscription);
    m_dataSubscription = {};
    co_await m_ble->disconnect();
    if (!self)
        co_return;
    cleanup();
}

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
        m_authenticator.release()->deleteLater();
    }
}

QCoro::Task<> JieliRcspService::dispose()
{
    QPointer<JieliRcspService> self(this);
    co_await disconnect();
    if (!self)
        co_return;
    m_streamsClosed = true;
    co_await m_ble->dispose();
}

// ================================================================ operation chain

template<typename T>
QCoro::Task<T> JieliRcspService::enqueueFileSystemOperation(QString name, std::function<QCoro::Task<T>()> operation)
{
    QPointer<JieliRcspService> self(this);
    const Completer<bool> previous = m_fileSystemChain;
    Completer<bool> gate;
    m_fileSystemChain = gate;
    co_await previous.wait();
    if (!self) {
        gate.complete(true);
        throw std::runtime_error("已释放");
    }
    log(QStringLiteral("文件系统操作开始: ") + name);
    std::optional<T> value;
    std::exception_ptr error;
    try {
        value.emplace(co_await operation());
    } catch (...) {
        error = std::current_exception();
    }
    if (self)
        log(QStringLiteral("文件系统操作结束: ") + name);
    gate.complete(true);
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*value);
}

// ================================================================ storage

QCoro::Task<Result<QList<StorageDevice>>> JieliRcspService::getStorageDevices()
{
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
    std::function<QCoro::Task<Result<FileBrowseResult>>()> operation = [self, path, offset, count]() {
            if (!self)
                return ready(err<FileBrowseResult>(udisk_errors::notConnected()));
            return self->listFilesInternal(path.value_or(self->m_currentPath), offset, count);
        };
    co_return co_await enqueueFileSystemOperation<Result<FileBrowseResult>>(QStringLiteral("listFiles"), std::move(operation));
}

QCoro::Task<Result<FileBrowseResult>> JieliRcspService::listFilesInternal(QList<std::uint32_t> path, int offset,
                                                                          int count, bool recoverOnFailure)
{
    QPointer<JieliRcspService> self(this);
    if (auto error = checkReady())
        co_return err<FileBrowseResult>(error);
    if (!m_selectedStorage)
        co_return err<FileBrowseResult>(udisk_errors::noStorageSelected());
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
    if (path != m_currentPath) {
        m_currentFiles.clear();
        m_isEnd = false;
        m_nextBrowseOffset = 1;
    }
    m_browseOffset = offset;
    m_browseBuffer.clear();
    m_isBrowsing = true;
    m_browseStarted = false;
    Completer<FileBrowseResult> completer;
    m_browseCompleter = completer;

    const StorageDevice storage = *m_selectedStorage;
    log(QStringLiteral("StartFileBrowse 参数: deviceHandle=0x%1, path=%2, offset=%3, count=%4")
            .arg(hexHandle(storage.handle), pathText(path))
            .arg(offset)
            .arg(count));
    QByteArray browseFrame = m_commandBuilder->buildStartFileBrowse(count, storage.handle, offset, path);
    m_browseSn = BleCommandQueue<RcspFrame>::extractSnFromFrame(browseFrame);
    const auto reply = co_await sendCommand(std::move(browseFrame), RcspOpCode::startFileBrowse);
    if (!self)
        co_return err<FileBrowseResult>(udisk_errors::notConnected());
    if (!reply || reply->status != 0) {
        log(QStringLiteral("StartFileBrowse 失败: status=%1, data=%2")
                .arg(reply ? QString::number(reply->status) : QStringLiteral("null"),
                     reply ? bytesToHex(reply->data) : QStringLiteral("null")));
        if (requestId == m_requestId)
            resetFileBrowseState();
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
        m_browseStarted = m_isBrowsing;
        log(QStringLiteral("StartFileBrowse 响应成功，开始接收文件数据"));
    }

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

    m_currentPath = path;
    const QList<FileInfo>& received = result->files;
    QList<FileInfo> kept;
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
    m_nextBrowseOffset = offset + int(received.size());
    log(QStringLiteral("获取到 %1 个文件/文件夹, isEnd=%2").arg(received.size()).arg(boolText(m_isEnd)));
    co_return Ok<FileBrowseResult>{*result};
}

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
    if (frame.data.isEmpty() || u8(frame.data, 0) != 0x0C)
        return;
    if (m_isBrowsing && m_browseStarted) {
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
    const auto completer = m_browseCompleter;
    const int reason = frame.data.isEmpty() ? 0 : u8(frame.data, 0);
    const bool isEnd = reason == 1;
    log(QStringLiteral("StopFileBrowse: reason=%1, isEnd=%2, 缓冲区=%3 bytes")
            .arg(reason)
            .arg(boolText(isEnd))
            .arg(m_browseBuffer.size()));
    QList<FileInfo> entries;
    if (!m_browseBuffer.isEmpty()) {
        entries = FileInfo::parseAll(m_browseBuffer);
        log(QStringLiteral("解析到 %1 个文件/文件夹").arg(entries.size()));
        log(QStringLiteral("解析到文件 ") + detail::valueText(entries));
    }
    const int offset = m_browseOffset;
    resetFileBrowseState();
    if (completer) {
        auto done = *completer;
        done.complete(FileBrowseResult{entries, isEnd, offset});
    }
}

QCoro::Task<std::optional<Result<FileBrowseResult>>> JieliRcspService::loadMore()
{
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
    QList<std::uint32_t> path = m_currentPath;
    path.append(folder.cluster);
    co_return co_await listFiles(path, 1, 10);
}

QCoro::Task<Result<FileBrowseResult>> JieliRcspService::goBack()
{
    if (m_currentPath.size() > 1) {
        QList<std::uint32_t> path = m_currentPath;
        path.removeLast();
        co_return co_await listFiles(path, 1, 10);
    }
    log(QStringLiteral("已在根目录"));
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
    co_await sendCommand(m_commandBuilder->buildNotifyPrepareEnv(1), RcspOpCode::notifyPrepareEnv);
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
    if (!self || !m_selectedStorage)
        co_return err<Void>(udisk_errors::notConnected());
    const auto reply =
        co_await sendCommand(m_commandBuilder->buildFormatDevice(m_selectedStorage->handle), RcspOpCode::formatDevice);
    if (!self)
        co_return err<Void>(udisk_errors::notConnected());
    if (!reply)
        co_return err<Void>(UdiskErrorType::timeout, QStringLiteral("格式化超时"));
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
    co_await QCoro::sleepFor(m_options.timing.refreshPause);
    if (!self)
        co_return;
    const auto storages = co_await getStorageDevices();
    if (!self)
        co_return;
    if (storages.isOk()) {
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
    if (onlyFiles.isEmpty())
        co_return Ok<Sizes>{{}};
    const StorageDevice storage = *m_selectedStorage;
    log(QStringLiteral("批量获取文件大小: %1 个文件").arg(onlyFiles.size()));
    log(QStringLiteral("  deviceHandle: 0x") + hexHandle(storage.handle, true));
    Sizes sizes;
    for (int i = 0; i < onlyFiles.size(); ++i) {
        const FileInfo& file = onlyFiles[i];
        if (onProgress)
            onProgress(i + 1, int(onlyFiles.size()));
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
    const auto listing = co_await listFilesInternal(m_currentPath, 1, 10);
    if (!self || listing.isErr())
        co_return 0;
    // Only the names an upload announces: eight lower-case hex digits and ".tmp".
    static const QRegularExpression ownName(QStringLiteral("^[0-9a-f]{8}\\.tmp$"));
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

// ================================================================ upload

QString JieliRcspService::nameWithIndex(const QString& name, int renameIndex)
{
    return RcspCommandBuilder::fileSystemName(name, renameIndex);
}

QString JieliRcspService::generateTempFileName(const QByteArray& fileBytes)
{
    const QByteArray digest = QCryptographicHash::hash(fileBytes, QCryptographicHash::Md5).toHex();
    return QString::fromLatin1(digest.left(8)) + QStringLiteral(".tmp");
}

QCoro::Task<Result<Void>> JieliRcspService::uploadFile(QString filePath, UploadProgress onProgress, QString targetName)
{
    QPointer<JieliRcspService> self(this);
    std::function<QCoro::Task<Result<Void>>()> operation = [self, filePath, onProgress, targetName]() {
            if (!self)
                return ready(err<Void>(udisk_errors::notConnected()));
            return self->uploadFileInternal(filePath, onProgress, targetName);
        };
    co_return co_await enqueueFileSystemOperation<Result<Void>>(QStringLiteral("uploadFile"), std::move(operation));
}

// The file ranges written so far, merged; tells whether the whole file went out.
struct JieliRcspService::CoveredRanges {
    QList<std::pair<qint64, qint64>> ranges;
    void add(qint64 start, qint64 end)
    {
        if (end <= start)
            return;
        ranges.append({start, end});
        std::sort(ranges.begin(), ranges.end());
        QList<std::pair<qint64, qint64>> merged;
        for (const auto& r : ranges) {
            if (!merged.isEmpty() && r.first <= merged.last().second)
                merged.last().second = qMax(merged.last().second, r.second);
            else
                merged.append(r);
        }
        ranges = merged;
    }
    bool covers(qint64 length) const
    {
        return length == 0 || (ranges.size() == 1 && ranges[0].first == 0 && ranges[0].second >= length);
    }
};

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

    resetFileTransferState(true);
    m_isCancelling = false;
    m_transferFileData = bytes;
    m_transferFileName = targetName;
    m_renameIndex = 0;
    m_onProgress = onProgress;
    Completer<TransferOutcome> completer;
    m_transferCompleter = completer;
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
        if (m_selectedStorage->type != StorageType::flash) {
            log(QStringLiteral("准备传输环境..."));
            const auto prepared =
                co_await sendCommand(m_commandBuilder->buildNotifyPrepareEnv(0), RcspOpCode::notifyPrepareEnv);
            if (!self)
                co_return err<Void>(udisk_errors::notConnected());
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
        outcome = result.value_or(TransferOutcome{false, {}});
        if (outcome.error)
            failure = *outcome.error;
    } catch (const std::exception& e) {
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
    const qint64 ms = started.elapsed();
    const QString speed = ms > 0 ? QString::number(double(size) / 1024.0 / (double(ms) / 1000.0), 'f', 1)
                                 : QStringLiteral("0");
    log(QStringLiteral("文件上传完成: %1 KB, 耗时: %2s, 速度: %3 KB/s").arg(kb(size), seconds, speed));
    co_await waitForFileSystemReadyAfterWrite(QStringLiteral("uploadFile"));
    if (!self)
        co_return okVoid();
    resetFileTransferState();
    co_return okVoid();
}

void JieliRcspService::handleLargeFileTransferOpRequest(const RcspFrame& frame)
{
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
    if (m_isSendingWindow && m_sendingOffset == offset) {
        log(QStringLiteral("忽略重复请求: offset=%1 (正在发送中)").arg(offset));
        return;
    }
    const auto transfer = m_transferCompleter;
    runDetached(sendFileDataChunk(offset, windowSize, now), RcspOpCode::getName(frame.opCode),
                [this, transfer](const QString& failure) {
                    // A window that broke off leaves the box waiting for data that
                    // never comes: the upload fails with the window's error.
                    if (transfer && m_transferCompleter && *m_transferCompleter == *transfer &&
                        !transfer->isCompleted()) {
                        auto done = *transfer;
                        done.complete(TransferOutcome{false, failure});
                    }
                });
}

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
    cancelDataRequestTimer();
    m_isSendingWindow = true;
    m_sendingOffset = offset;
    const qint64 length = data.size();
    const qint64 end = qBound<qint64>(0, offset + windowSize, length);
    const qint64 size = end - offset;
    const auto stillThisUpload = [this, transfer] {
        return transfer && m_transferCompleter && *m_transferCompleter == *transfer && !transfer->isCompleted();
    };
    const auto finishWindow = [this, transfer, stillThisUpload] {
        if (stillThisUpload() || !m_transferCompleter) {
            m_isSendingWindow = false;
            m_sendingOffset = -1;
        }
    };
    if (size <= 0) {
        log(QStringLiteral("请求的 offset 超出文件范围"));
        finishWindow();
        if (stillThisUpload() && !m_isCancelling)
            startDataRequestTimeoutTimer();
        co_return;
    }
    const int packetSize = qMax(1, m_packetSize);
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
        const char head[2] = {char(0x1D), char(index & 0xFF)};
        const qint64 n = qMin<qint64>(packetSize, end - at);
        const QByteArray frame = m_codec.buildFrame(RcspOpCode::data, QByteArrayView(head, 2),
                                                    QByteArrayView(data.constData() + at, n), options);
        co_await m_commandQueue->sendNoResponse(frame);
        if (!self)
            co_return;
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
        m_lastTelemetry = TransferSendTelemetry{requestMillis, size, int(packets), false};
        if (m_onProgress)
            m_onProgress(TransferProgress{end, length});
    }
    finishWindow();
    if (!m_isCancelling && stillThisUpload())
        startDataRequestTimeoutTimer();
}

void JieliRcspService::logConfirmedTransferRound(std::optional<qint64> confirmAtMillis)
{
    if (!m_lastTelemetry || m_lastTelemetry->confirmed)
        return;
    const qint64 at = confirmAtMillis.value_or(nowMillis());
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

QCoro::Task<> JieliRcspService::handleLargeFileTransferGetNameNotify(RcspFrame frame)
{
    const QByteArray& d = frame.data;
    log(QStringLiteral("LargeFileTransferGetName 原始数据 (%1 字节):").arg(d.size()));
    log(QStringLiteral("  HEX: ") + upperHexNoSpace(d));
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
    const int status = index >= 999 ? 1 : 0;
    log(QStringLiteral("返回文件名: %1 (重命名次数: %2, status: %3)")
            .arg(nameWithIndex(name, index))
            .arg(index)
            .arg(boolText(status == 1)));
    const QByteArray response = m_commandBuilder->buildLargeFileTransferGetNameResponse(name, frame.sn, index, status);
    log(QStringLiteral("发送文件名响应数据 (%1 字节):").arg(response.size()));
    log(QStringLiteral("  HEX: ") + upperHexNoSpace(response));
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
    if (status == 0)
        m_renameIndex = qMin(m_renameIndex + 1, 999);
    co_await m_commandQueue->sendNoResponse(response);
}

QCoro::Task<> JieliRcspService::handleStopLargeFileTransferNotify(RcspFrame frame)
{
    QPointer<JieliRcspService> self(this);
    cancelDataRequestTimer();
    logConfirmedTransferRound();
    const int reason = frame.data.isEmpty() ? 0 : u8(frame.data, 0);
    const bool success = reason == 0;
    log(QStringLiteral("文件传输结束: reason=%1, success=%2").arg(reason).arg(boolText(success)));
    const auto transfer = m_transferCompleter;
    co_await m_commandQueue->sendNoResponse(m_commandBuilder->buildStopLargeFileTransferResponse(frame.sn));
    if (!self)
        co_return;
    if (transfer && !transfer->isCompleted()) {
        auto done = *transfer;
        done.complete(TransferOutcome{success, {}});
    }
}

void JieliRcspService::handleCancelLargeFileTransferNotify(const RcspFrame&)
{
    cancelDataRequestTimer();
    log(QStringLiteral("设备取消了文件传输"));
    if (isFileTransferring())
        m_transferCompleter->complete(TransferOutcome{false, {}});
}

QCoro::Task<> JieliRcspService::cancelFileTransfer()
{
    if (!isFileTransferring() && !m_transferFileData)
        co_return;
    log(QStringLiteral("主动取消文件传输"));
    m_isCancelling = true;
    if (isFileTransferring())
        m_transferCompleter->complete(TransferOutcome{false, {}});
    m_transferFileData.reset();
    m_transferFileName.reset();
    m_onProgress = {};
    cancelDataRequestTimer();
    co_await sendCancelLargeFileTransferCommand();
}

void JieliRcspService::resetFileTransferState(bool completeAsFailure)
{
    cancelDataRequestTimer();
    if (completeAsFailure && isFileTransferring())
        m_transferCompleter->complete(TransferOutcome{false, {}});
    m_transferFileData.reset();
    m_transferFileName.reset();
    m_onProgress = {};
    m_transferCompleter.reset();
    m_lastTelemetry.reset();
    m_renameIndex = 0;
    m_packetSize = 265;
    m_isSendingWindow = false;
    m_sendingOffset = -1;
    m_isCancelling = false;
}

} // namespace vemora::rcsp
