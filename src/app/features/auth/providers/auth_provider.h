#pragma once

#include "features/auth/models/auth_state.h"
#include "features/auth/services/auth_api_service.h"
#include "features/auth/services/token_storage.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace vemora {

// The sign-in state of the process: the start-up check of the stored tokens,
// sign-in with an SMS code or WeChat, phone binding and sign-out.
class AuthNotifier : public StateNotifier<AuthState> {
    Q_OBJECT
public:
    // Starts the start-up check at once.
    explicit AuthNotifier(Container& reader);
    AuthNotifier(Container& reader, std::shared_ptr<TokenStorage> tokens, std::shared_ptr<AuthApiService> api);

    // Completes when the start-up check has set its state (at once when it has).
    QCoro::Task<> initialized();
    bool isInitialized() const { return m_initialized; }
    // Whether the stored sign-in is not known yet (the secure store still
    // waits for a locked keyring's password, or the pair it gave late is
    // being checked): pages that need a sign-in wait instead of asking for one.
    bool isSignInPending() const { return m_signInPending; }

    QCoro::Task<> loginWithPhoneCode(QString phone, QString code);
    QCoro::Task<> loginWithWechat(QString code);
    // A text is an error message for the caller to show; none means the
    // outcome is in the state.
    QCoro::Task<std::optional<QString>> bindPhone(QString phone, QString code);
    void clearPending();
    void clearError();
    QCoro::Task<> logout();
    // Removes the stored tokens, resets the theme mode to the system's and
    // signs out; nothing else is cleared.
    QCoro::Task<> localLogout();

signals:
    void initializedChanged();
    void signInPendingChanged();

private:
    QCoro::Task<> startupCheck();
    void onTokensArrived();
    QCoro::Task<> recheck();
    void updateSignInPending();
    QCoro::Task<> signIn(QCoro::Task<ApiResult<AuthResponse>> request);
    QCoro::Task<std::optional<QString>> bindWithPending(QString phone, QString code, QString pendingToken);
    void markInitialized();

    Container& m_reader;
    std::shared_ptr<TokenStorage> m_tokens;
    std::shared_ptr<AuthApiService> m_api;
    bool m_initialized = false;
    bool m_rechecking = false;
    bool m_signInPending = false;
    // The start-up check found no tokens, in this generation of the storage.
    std::optional<quint64> m_foundNothingIn;
};

// True exactly while the sign-in state is authenticated.
class IsAuthenticated : public StateNotifier<bool> {
    Q_OBJECT
public:
    explicit IsAuthenticated(std::shared_ptr<AuthNotifier> auth);

private:
    std::shared_ptr<AuthNotifier> m_auth;
};

extern const Provider<TokenStorage> tokenStorageProvider;
extern const Provider<AuthApiService> authApiServiceProvider;
extern const Provider<AuthNotifier> authProvider;
extern const Provider<IsAuthenticated> isAuthenticatedProvider;

} // namespace vemora
