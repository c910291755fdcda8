#pragma once

#include "features/device/services/jieli_rcsp/protocol/rcsp_key_material.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace vemora::rcsp {

enum class AuthState { idle, authenticating, authenticated, failed };

QString toString(AuthState state);

// The link authentication: a mutual challenge-response over raw messages (not
// frames) on the link's characteristics, proving that both sides hold the same
// link key.
class RcspAuthenticator : public QObject {
    Q_OBJECT
public:
    using SendFn = std::function<void(const QByteArray&)>;
    using DoneFn = std::function<void()>;
    using RandomSource = std::function<QByteArray()>;

    static constexpr std::chrono::milliseconds defaultStepTimeout{5000};

    struct Options {
        LinkKeyMaterial keys = LinkKeyMaterial::fromBuildSettings();
        std::chrono::milliseconds stepTimeout = defaultStepTimeout;
        RandomSource random; // 16 random bytes; the system's source when empty
    };

    RcspAuthenticator(SendFn onSend, DoneFn onSuccess, DoneFn onFailure, QObject* parent = nullptr);
    RcspAuthenticator(SendFn onSend, DoneFn onSuccess, DoneFn onFailure, Options options, QObject* parent = nullptr);

    AuthState state() const { return m_state; }

    void startAuth();
    void handleAuthData(const QByteArray& bytes);
    void stopAuth();

    // True for a notification shaped like an authentication message.
    static bool isAuthData(const QByteArray& bytes);
    // The answer message (0x01 and the 16 answer bytes) to a 16-byte challenge.
    static QByteArray encryptData(const QByteArray& random, const LinkKeyMaterial& keys);

private:
    void sendData(const QByteArray& bytes);
    void onAuthSuccess();
    void onAuthFailed();
    void cancelStepTimer();

    SendFn m_onSend;
    DoneFn m_onSuccess;
    DoneFn m_onFailure;
    Options m_options;
    AuthState m_state = AuthState::idle;
    QTimer m_stepTimer;
    QByteArray m_myRandom;
    bool m_boxAnswerMatched = false;
    bool m_boxConfirmed = false;
};

} // namespace vemora::rcsp
