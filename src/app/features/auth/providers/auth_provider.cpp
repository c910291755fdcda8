#include "features/auth/providers/auth_provider.h"

#include "shared/core/api_client.h"
#include "shared/core/detached_task.h"
#include "shared/providers/global_providers.h"
#include "shared/services/app_preferences.h"
#include "shared/services/keychain_secure_storage.h"
#include "shared/services/ocean_engine_tracker.h"
#include "utils/jwt_utils.h"
#include "utils/logger.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace vemora {

const Provider<TokenStorage> tokenStorageProvider{"tokenStorageProvider", [](Container& c) {
    return std::make_shared<TokenStorage>(c.read(secureStorageProvider), c.read(sharedPreferencesProvider));
}};

const Provider<AuthApiService> authApiServiceProvider{"authApiServiceProvider", [](Container& c) {
    return std::make_shared<AuthApiService>(c.read(apiClientProvider));
}};

const Provider<AuthNotifier> authProvider{"authProvider", [](Container& c) {
    return std::shared_ptr<AuthNotifier>(new AuthNotifier(c), [](AuthNotifier* n) { n->deleteLater(); });
}};

const Provider<IsAuthenticated> isAuthenticatedProvider{"isAuthenticatedProvider", [](Container& c) {
    return std::make_shared<IsAuthenticated>(c.read(authProvider));
}};

namespace {

auth_state::Error errorState(const ApiError& error)
{
    return auth_state::Error{error.toString(), api_error_type::type(error.type())};
}

} // namespace

AuthNotifier::AuthNotifier(Container& reader)
    : AuthNotifier(reader, reader.read(tokenStorageProvider), reader.read(authApiServiceProvider))
{
}

AuthNotifier::AuthNotifier(Container& reader, std::shared_ptr<TokenStorage> tokens,
                           std::shared_ptr<AuthApiService> api)
    : StateNotifier<AuthState>(auth_state::Initial{}), m_reader(reader), m_tokens(std::move(tokens)),
      m_api(std::move(api))
{
    connect(m_tokens.get(), &TokenStorage::tokensArrived, this, &AuthNotifier::onTokensArrived);
    connect(m_tokens.get(), &TokenStorage::pairPendingChanged, this, &AuthNotifier::updateSignInPending);
    startupCheck(); // runs on by itself; initialized() reports its end
}

void AuthNotifier::updateSignInPending()
{
    const bool pending = m_rechecking || m_tokens->isPairPending();
    if (pending == m_signInPending)
        return;
    m_signInPending = pending;
    emit signInPendingChanged();
}

QCoro::Task<> AuthNotifier::recheck()
{
    QPointer<AuthNotifier> self(this);
    m_rechecking = true;
    updateSignInPending();
    co_await startupCheck();
    if (!self)
        co_return;
    m_rechecking = false;
    updateSignInPending();
}

void AuthNotifier::onTokensArrived()
{
    // A keyring that was locked at start has been unlocked: its pair signs in
    // now, unless the user has signed in or out meanwhile.
    if (!m_foundNothingIn || *m_foundNothingIn != m_tokens->generation()
        || !std::holds_alternative<auth_state::Unauthenticated>(state()))
        return;
    m_foundNothingIn.reset();
    log.i(QStringLiteral("[Auth] 凭据存储稍后才可读取，重新检查登录状态"));
    recheck(); // runs on by itself
}

void AuthNotifier::markInitialized()
{
    if (m_initialized)
        return;
    m_initialized = true;
    emit initializedChanged();
}

QCoro::Task<> AuthNotifier::initialized()
{
    if (m_initialized)
        co_return;
    co_await qCoro(this, &AuthNotifier::initializedChanged);
}

QCoro::Task<> AuthNotifier::startupCheck()
{
    QPointer<AuthNotifier> self(this);
    auto tokens = m_tokens;
    auto api = m_api;
    const auto stored = co_await tokens->getTokens();
    if (!self)
        co_return;
    if (!stored) {
        m_foundNothingIn = tokens->generation();
        setState(auth_state::Unauthenticated{});
        markInitialized();
        co_return;
    }
    if (!JwtUtils::isTokenExpired(stored->accessToken)) {
        setState(auth_state::Authenticated{stored->accessToken, stored->refreshToken, false});
        markInitialized();
        co_return;
    }
    log.i(QStringLiteral("[Auth] 启动时 access token 已过期，尝试用 refresh token 刷新"));
    const quint64 generation = tokens->generation();
    // The repair of a 401 may be renewing the pair too: one renewal at a time,
    // so that a refresh token is spent once.
    TokenStorage::RefreshTurn turn = co_await tokens->takeRefreshTurn();
    if (!self)
        co_return;
    std::optional<ApiResult<TokenPair>> answer;
    bool renewedMeanwhile = false;
    if (tokens->generation() == generation) {
        renewedMeanwhile = tokens->accessToken() != stored->accessToken;
        if (renewedMeanwhile)
            answer.emplace(ApiOk<TokenPair>{TokenPair{tokens->accessToken(), tokens->refreshToken()}});
        else
            answer.emplace(co_await api->refreshToken(stored->refreshToken));
        if (!self)
            co_return;
        // An answer without an access token is a fault of the server, as for
        // a refresh during the session.
        if (answer->isOk() && answer->value().accessToken.isEmpty())
            answer.emplace(ApiErr<TokenPair>{ApiError(ApiErrorType::internalServer)});
    }
    if (tokens->generation() != generation) {
        // Signed in or out while the refresh was out (a refused refresh signs
        // out through the error interceptor): that decides the state. A
        // sign-out may still be removing the tokens; the check ends signed out.
        if (std::holds_alternative<auth_state::Initial>(state()))
            setState(auth_state::Unauthenticated{});
        markInitialized();
        co_return;
    }
    const ApiResult<TokenPair>& result = *answer;
    if (result.isOk()) {
        log.i(QStringLiteral("[Auth] refresh token 刷新成功"));
        const TokenPair pair = result.value();
        bool saved = renewedMeanwhile;
        if (!saved)
            saved = co_await tokens->saveRefreshedTokens(pair, generation);
        if (!self)
            co_return;
        if (saved)
            setState(auth_state::Authenticated{pair.accessToken, pair.refreshToken, false});
    } else if (!api_error_type::shouldRedirectToLogin(result.error().type())) {
        // Not a verdict on the refresh token (a server fault or limit, no
        // answer, an answer without tokens): the pair and the session stay, as
        // for a refresh during the session, where only these same kinds sign
        // out. The first request that gets its 401 refreshes the tokens then.
        log.w(QStringLiteral("[Auth] refresh token 刷新未完成: ") + result.error().toString()
              + QStringLiteral("，保留登录状态"));
        setState(auth_state::Authenticated{stored->accessToken, stored->refreshToken, false});
    } else {
        log.w(QStringLiteral("[Auth] refresh token 刷新失败: ") + result.error().toString()
              + QStringLiteral("，需要重新登录"));
        co_await tokens->clearTokens();
        if (!self)
            co_return;
        setState(auth_state::Unauthenticated{});
    }
    markInitialized();
}

QCoro::Task<> AuthNotifier::loginWithPhoneCode(QString phone, QString code)
{
    log.d(QStringLiteral("[Auth] 手机验证码登录"));
    co_await signIn(m_api->loginWithPhoneCode(phone, code));
}

QCoro::Task<> AuthNotifier::loginWithWechat(QString code)
{
    log.d(QStringLiteral("[Auth] 微信登录"));
    co_await signIn(m_api->loginWithWechat(code));
}

QCoro::Task<> AuthNotifier::signIn(QCoro::Task<ApiResult<AuthResponse>> request)
{
    QPointer<AuthNotifier> self(this);
    auto tokens = m_tokens;
    setState(auth_state::Loading{});
    const auto result = co_await std::move(request);
    if (!self)
        co_return;
    if (result.isErr()) {
        log.d(QStringLiteral("[Auth] 登录失败: ") + result.error().toString());
        setState(errorState(result.error()));
        co_return;
    }
    const AuthResponse& answer = result.value();
    if (answer.pendingToken && answer.phoneBindingRequired) {
        log.d(QStringLiteral("[Auth] 需要绑定手机号"));
        setState(auth_state::PendingPhoneBinding{*answer.pendingToken});
        co_return;
    }
    if (!answer.tokens) {
        // Neither tokens nor a pending binding: nothing to sign in with.
        log.w(QStringLiteral("[Auth] 登录结果缺少 token"));
        setState(errorState(ApiError(ApiErrorType::internalServer)));
        co_return;
    }
    const TokenPair pair = *answer.tokens;
    const bool bindingRequired = answer.phoneBindingRequired;
    const bool newUser = answer.isNewUser;
    co_await tokens->saveTokens(pair);
    if (!self)
        co_return;
    // Reported once the tokens are stored, so that the report carries the new
    // account's bearer; not awaited.
    if (newUser)
        OceanEngineTracker::trackRegister();
    log.d(QStringLiteral("[Auth] 登录成功"));
    setState(auth_state::Authenticated{pair.accessToken, pair.refreshToken, bindingRequired});
}

QCoro::Task<std::optional<QString>> AuthNotifier::bindPhone(QString phone, QString code)
{
    QPointer<AuthNotifier> self(this);
    const AuthState current = state();
    if (const auto* pending = std::get_if<auth_state::PendingPhoneBinding>(&current))
        co_return co_await bindWithPending(phone, code, pending->pendingToken);
    if (const auto* signedIn = std::get_if<auth_state::Authenticated>(&current)) {
        const auth_state::Authenticated before = *signedIn;
        const auto result = co_await m_api->bindPhone(phone, code, before.accessToken);
        if (!self)
            co_return std::nullopt;
        if (result.isErr())
            co_return result.error().toString();
        setState(auth_state::Authenticated{before.accessToken, before.refreshToken, false});
        co_return std::nullopt;
    }
    co_return QStringLiteral("请先登录");
}

QCoro::Task<std::optional<QString>> AuthNotifier::bindWithPending(QString phone, QString code, QString pendingToken)
{
    QPointer<AuthNotifier> self(this);
    auto tokens = m_tokens;
    const auto result = co_await m_api->bindPhoneWithPending(phone, code, pendingToken);
    if (!self)
        co_return std::nullopt;
    if (result.isErr()) {
        const ApiErrorType kind = result.error().type();
        if (kind == ApiErrorType::authPendingTokenExpired || kind == ApiErrorType::authPendingTokenInvalid
            || kind == ApiErrorType::authPhoneAlreadyBound) {
            setState(errorState(result.error()));
            co_return std::nullopt;
        }
        co_return result.error().toString();
    }
    const BindPhoneResponse answer = result.value();
    if (answer.tokens.accessToken.isEmpty()) {
        log.w(QStringLiteral("[Auth] 绑定结果缺少 token"));
        setState(errorState(ApiError(ApiErrorType::internalServer)));
        co_return std::nullopt;
    }
    co_await tokens->saveTokens(answer.tokens);
    if (!self)
        co_return std::nullopt;
    if (answer.isNewUser)
        OceanEngineTracker::trackRegister(); // after the save: it carries the new bearer
    setState(auth_state::Authenticated{answer.tokens.accessToken, answer.tokens.refreshToken, false});
    co_return std::nullopt;
}

void AuthNotifier::clearPending()
{
    if (std::holds_alternative<auth_state::PendingPhoneBinding>(state()))
        setState(auth_state::Unauthenticated{});
}

void AuthNotifier::clearError()
{
    if (std::holds_alternative<auth_state::Error>(state()))
        setState(auth_state::Unauthenticated{});
}

QCoro::Task<> AuthNotifier::logout()
{
    // The token is taken before the local sign-out removes it, so that the
    // request still carries it.
    const QString token = m_tokens->accessToken();
    detach(m_api->logout(token)); // its result is ignored
    co_await localLogout();
}

QCoro::Task<> AuthNotifier::localLogout()
{
    QPointer<AuthNotifier> self(this);
    auto tokens = m_tokens;
    co_await tokens->clearTokens();
    if (!self)
        co_return;
    m_reader.read(appPreferencesProvider)->setThemeMode(AppPreferences::themeModeSystem);
    setState(auth_state::Unauthenticated{});
}

IsAuthenticated::IsAuthenticated(std::shared_ptr<AuthNotifier> auth)
    : StateNotifier<bool>(isAuthenticated(auth->state())), m_auth(std::move(auth))
{
    connect(m_auth.get(), &Notifier::stateChanged, this, [this] {
        const bool now = isAuthenticated(m_auth->state());
        if (now != state())
            setState(now);
    });
}

} // namespace vemora
