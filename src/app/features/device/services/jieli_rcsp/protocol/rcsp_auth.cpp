/*
 * Runs the two-way authentication as a small state machine. startAuth sends a random challenge,
 * and handleAuthData then answers the box's own challenge, checks the box's answer and exchanges
 * confirm words. Success needs both a matching answer and the right confirm word from the box, in
 * either order. Sending a message restarts a step timer, whose expiry fails the attempt. Messages
 * are acted on only while the state is authenticating, and each attempt reports at most one
 * outcome.
 */
#include "features/device/services/jieli_rcsp/protocol/rcsp_auth.h"

#include "features/device/services/jieli_rcsp/protocol/link_cipher.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_frame.h"
#include "utils/logger.h"

#include <QRandomGenerator>

namespace vemora::rcsp {

namespace {
const QString kTag = QStringLiteral("vmr:RcspAuth: ");

// Lines that carry authentication values go to the debug level only.
void logInfo(const QString& message) { vemora::log.i(kTag + message); }
void logSecret(const QString& message) { vemora::log.d(kTag + message); }
void logWarn(const QString& message) { vemora::log.w(kTag + message); }

QByteArray systemRandom()
{
    // The bytes start uninitialized, so the loop has to fill all 16; bounded(256) yields 0 to 255.
    QByteArray bytes(16, Qt::Uninitialized);
    for (auto& b : bytes)
        b = char(QRandomGenerator::system()->bounded(256));
    return bytes;
}
} // namespace

QString toString(AuthState state)
{
    switch (state) {
    case AuthState::idle: return QStringLiteral("AuthState.idle");
    case AuthState::authenticating: return QStringLiteral("AuthState.authenticating");
    case AuthState::authenticated: return QStringLiteral("AuthState.authenticated");
    case AuthState::failed: return QStringLiteral("AuthState.failed");
    }
    return {};
}

RcspAuthenticator::RcspAuthenticator(SendFn onSend, DoneFn onSuccess, DoneFn onFailure, QObject* parent)
    : RcspAuthenticator(std::move(onSend), std::move(onSuccess), std::move(onFailure), Options{}, parent)
{
}

RcspAuthenticator::RcspAuthenticator(SendFn onSend, DoneFn onSuccess, DoneFn onFailure, Options options,
                                     QObject* parent)
    : QObject(parent)
    , m_onSend(std::move(onSend))
    , m_onSuccess(std::move(onSuccess))
    , m_onFailure(std::move(onFailure))
    , m_options(std::move(options))
{
    // Single shot, so one expiry ends the attempt and the timer does not fire again until the next
    // send.
    m_stepTimer.setSingleShot(true);
    connect(&m_stepTimer, &QTimer::timeout, this, [this] {
        logWarn(QStringLiteral("⚠ 认证超时！"));
        onAuthFailed();
    });
}

// Checks only the length and the type byte: 17 bytes for a challenge (0x00) or an answer (0x01), 5
// for a confirm (0x02). Other data of the same shape also passes.
bool RcspAuthenticator::isAuthData(const QByteArray& bytes)
{
    if (bytes.size() == 17)
        return bytes[0] == 0x00 || bytes[0] == 0x01;
    if (bytes.size() == 5)
        return bytes[0] == 0x02;
    return false;
}

// Used in both directions: to answer the box's challenge and to compute the answer expected for
// our own.
QByteArray RcspAuthenticator::encryptData(const QByteArray& random, const LinkKeyMaterial& keys)
{
    QByteArray message(1, char(0x01));
    message.append(LinkCipher::e1(keys.linkKey, random, keys.addressValue));
    return message;
}

void RcspAuthenticator::startAuth()
{
    logInfo(QStringLiteral("========== 开始认证 =========="));
    // Set before sending, because a reply delivered from within the send callback would be ignored
    // in another state.
    m_state = AuthState::authenticating;
    // Without this reset, a restarted attempt could succeed on a match or confirm left from the
    // previous one.
    m_boxAnswerMatched = false;
    m_boxConfirmed = false;
    m_myRandom = m_options.random ? m_options.random() : systemRandom();
    // Forces exactly 16 bytes, padding a short value with zeros and cutting a long one, so that
    // the challenge is 17 bytes long.
    m_myRandom = m_myRandom.leftJustified(16, '\0', true);

    QByteArray challenge(1, char(0x00));
    challenge.append(m_myRandom);
    logInfo(QStringLiteral(">>> 发送认证挑战 (type=0x00)"));
    logSecret(QStringLiteral("我的随机数: ") + hexLower(m_myRandom));
    logSecret(QStringLiteral("发送数据: ") + hexLower(challenge));
    sendData(challenge);
}

void RcspAuthenticator::stopAuth()
{
    // Leaving the authenticating state makes later messages ignored. Neither callback runs, so the
    // caller gets no outcome for a stopped attempt.
    m_state = AuthState::idle;
    cancelStepTimer();
    m_myRandom.clear();
}

void RcspAuthenticator::sendData(const QByteArray& bytes)
{
    if (m_onSend)
        m_onSend(bytes);
    // The limit applies to one step, not the whole exchange: with the default 5 seconds, each send
    // grants a new 5 seconds.
    m_stepTimer.stop();
    logInfo(QStringLiteral("启动超时计时器 (%1秒)").arg(m_options.stepTimeout.count() / 1000.0));
    m_stepTimer.start(m_options.stepTimeout);
}

void RcspAuthenticator::cancelStepTimer() { m_stepTimer.stop(); }

void RcspAuthenticator::handleAuthData(const QByteArray& bytes)
{
    logSecret(QStringLiteral("收到数据: [%1字节] ").arg(bytes.size()) + hexLower(bytes));
    if (m_state != AuthState::authenticating) {
        logInfo(QStringLiteral("忽略数据: 当前状态不是认证中 (state=%1)").arg(toString(m_state)));
        return;
    }
    if (bytes.isEmpty()) {
        logInfo(QStringLiteral("忽略数据: 空数据"));
        return;
    }
    const int type = static_cast<unsigned char>(bytes[0]);
    logInfo(QStringLiteral("数据类型: 0x%1").arg(type, 2, 16, QLatin1Char('0')));

    if (type == 0x00 && bytes.size() == 17) {
        logInfo(QStringLiteral(">>> 收到设备认证挑战 (type=0x00)"));
        cancelStepTimer();
        const QByteArray boxRandom = bytes.mid(1, 16);
        logSecret(QStringLiteral("设备随机数: ") + hexLower(boxRandom));
        if (boxRandom == m_myRandom) {
            // A peer that hands our own challenge back would learn the answer to
            // it from us and could replay it as its own answer.
            logWarn(QStringLiteral("✗ 设备挑战与本端挑战相同，拒绝认证"));
            onAuthFailed();
            return;
        }
        // The answer depends on the box's random value and our keys, so it does not touch the
        // state of our own challenge.
        const QByteArray answer = encryptData(boxRandom, m_options.keys);
        logSecret(QStringLiteral("加密响应: ") + hexLower(answer));
        sendData(answer);
        return;
    }

    if (type == 0x01 && bytes.size() == 17) {
        logInfo(QStringLiteral(">>> 收到设备加密响应 (type=0x01)"));
        cancelStepTimer();
        logSecret(QStringLiteral("设备加密数据: ") + hexLower(bytes.mid(1)));
        const QByteArray expected = encryptData(m_myRandom, m_options.keys);
        logSecret(QStringLiteral("我的随机数: ") + hexLower(m_myRandom));
        logSecret(QStringLiteral("期望加密结果: ") + hexLower(expected.mid(1)));
        // Index 0 holds the type byte, which is already known to match, so the comparison covers
        // bytes 1 to 16.
        for (int i = 1; i <= 16; ++i) {
            if (bytes[i] != expected[i]) {
                logSecret(QStringLiteral("不匹配位置 %1: 收到 0x%2 vs 期望 0x%3")
                              .arg(i)
                              .arg(static_cast<unsigned char>(bytes[i]), 0, 16)
                              .arg(static_cast<unsigned char>(expected[i]), 0, 16));
                logWarn(QStringLiteral("✗ 加密数据不匹配，认证失败"));
                onAuthFailed();
                return;
            }
        }
        logInfo(QStringLiteral("✓ 加密数据匹配，发送认证确认"));
        // Remembered because the box's confirm word may still be on its way; the 0x02 branch then
        // completes the attempt.
        m_boxAnswerMatched = true;
        QByteArray confirm(1, char(0x02));
        confirm.append(m_options.keys.confirmWord);
        logInfo(QStringLiteral(">>> 发送认证确认字 (type=0x02)"));
        // The confirm goes out before success is reported, so the box is sent it even if the
        // callback starts other traffic. onAuthSuccess then stops the timer this send started.
        sendData(confirm);
        if (m_boxConfirmed) {
            logInfo(QStringLiteral("✓ 已收到认证确认字，认证成功"));
            onAuthSuccess();
        }
        return;
    }

    if (type == 0x02 && bytes.size() == 5) {
        logInfo(QStringLiteral(">>> 收到认证确认 (type=0x02)"));
        cancelStepTimer();
        const QByteArray word = bytes.mid(1, 4);
        logSecret(QStringLiteral("确认内容: ") + QString::fromLatin1(word) + QStringLiteral(" (") + hexLower(word) +
                  QLatin1Char(')'));
        if (word == m_options.keys.confirmWord) {
            // A confirm that arrives before the box's answer is only recorded; success waits until
            // that answer has been checked.
            m_boxConfirmed = true;
            if (m_boxAnswerMatched) {
                logInfo(QStringLiteral("✓ 已收到认证确认字，认证成功"));
                onAuthSuccess();
            }
        } else {
            logWarn(QStringLiteral("✗ 确认内容不是认证确认字，认证失败"));
            onAuthFailed();
        }
        return;
    }

    // An unknown type or a wrong length changes neither the state nor the timer, so a running step
    // limit still applies.
    logWarn(QStringLiteral("⚠ 未知认证数据格式: type=0x%1, len=%2").arg(type, 0, 16).arg(bytes.size()));
}

void RcspAuthenticator::onAuthSuccess()
{
    // Keeps the success callback from running after the attempt was stopped or has already ended.
    if (m_state != AuthState::authenticating)
        return;
    // The state and timer are settled before the callback, so it sees the final state, and a new
    // attempt it starts keeps its own timer.
    m_state = AuthState::authenticated;
    cancelStepTimer();
    if (m_onSuccess)
        m_onSuccess();
}

void RcspAuthenticator::onAuthFailed()
{
    // A mismatch and a timeout both end here; whichever comes first decides, and the later one
    // finds the state changed and does nothing.
    if (m_state != AuthState::authenticating)
        return;
    m_state = AuthState::failed;
    cancelStepTimer();
    if (m_onFailure)
        m_onFailure();
}

} // namespace vemora::rcsp
