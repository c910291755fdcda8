#include "features/auth/services/token_storage.h"

#include "utils/logger.h"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace vemora {

namespace {

// The session's tokens are masked in every log line from now on, whatever
// echoes them (a server's error text, say).
void rememberAsSecrets(const std::optional<QString>& access, const std::optional<QString>& refresh)
{
    log.rememberSecret(access.value_or(QString()));
    log.rememberSecret(refresh.value_or(QString()));
}

} // namespace

TokenStorage::TokenStorage(std::shared_ptr<SecureStorage> secure, std::shared_ptr<SharedPreferences> preferences)
    : m_secure(std::move(secure)), m_preferences(std::move(preferences))
{
    QPointer<TokenStorage> self(this);
    if (m_secure) {
        m_secure->setReachableHandler([self] {
            if (self)
                self->readAgain(); // runs on by itself
        });
        m_secure->setGaveUpHandler([self] {
            if (self && !self->m_rereading)
                self->setPairPending(false);
        });
    }
}

void TokenStorage::setPairPending(bool pending)
{
    if (m_pairPending == pending)
        return;
    m_pairPending = pending;
    emit pairPendingChanged();
}

QCoro::Task<> TokenStorage::readAgain()
{
    QPointer<TokenStorage> self(this);
    if (m_rereading)
        co_return;
    co_await load();
    if (!self)
        co_return;
    if (m_generation != m_loadedGeneration || (m_access && m_refresh)) {
        setPairPending(false);
        co_return;
    }
    m_rereading = true;
    auto secure = m_secure;
    const quint64 generation = m_generation;
    auto access = co_await secure->read(accessTokenKey);
    auto refresh = co_await secure->read(refreshTokenKey);
    if (!self)
        co_return;
    m_rereading = false;
    // A sign-in or sign-out meanwhile decides instead.
    if (m_generation == generation && access && refresh) {
        m_access = std::move(access);
        m_refresh = std::move(refresh);
        rememberAsSecrets(m_access, m_refresh);
        log.i(QStringLiteral("[TokenStorage] the secure store answered late; its sign-in is used now"));
        emit tokensArrived(); // its receivers see the pair still pending
    }
    setPairPending(secure->isReadPending() && m_generation == generation && !(m_access && m_refresh));
}

QCoro::Task<> TokenStorage::load()
{
    if (m_loaded)
        co_return;
    if (m_loading) {
        co_await qCoro(this, &TokenStorage::loaded);
        co_return;
    }
    m_loading = true;
    QPointer<TokenStorage> self(this);
    co_await readAll();
    if (!self)
        co_return;
    m_loading = false;
    m_loaded = true;
    m_loadedGeneration = m_generation;
    if (!(m_access && m_refresh) && m_secure->isReadPending())
        setPairPending(true);
    emit loaded();
}

QCoro::Task<> TokenStorage::readAll()
{
    QPointer<TokenStorage> self(this);
    auto secure = m_secure;
    // Entries an earlier installation kept in the plain preferences move into
    // the secure store and leave the preferences.
    if (m_preferences) {
        for (const QString& key : {accessTokenKey, refreshTokenKey, userTokenKey}) {
            const auto legacy = m_preferences->getString(key);
            if (!legacy)
                continue;
            co_await secure->write(key, *legacy);
            if (!self)
                co_return;
            m_preferences->remove(key);
            log.i(QStringLiteral("[TokenStorage] moved ") + key + QStringLiteral(" into the secure store"));
        }
    }
    auto access = co_await secure->read(accessTokenKey);
    auto refresh = co_await secure->read(refreshTokenKey);
    if (!self)
        co_return;
    // A write that happened while the read was running wins.
    if (!m_loaded) {
        m_access = std::move(access);
        m_refresh = std::move(refresh);
        rememberAsSecrets(m_access, m_refresh);
    }
}

QCoro::Task<> TokenStorage::saveTokens(TokenPair pair)
{
    ++m_generation;
    setPairPending(false);
    co_await store(std::move(pair));
}

QCoro::Task<bool> TokenStorage::saveRefreshedTokens(TokenPair pair, quint64 generation)
{
    QPointer<TokenStorage> self(this);
    co_await load();
    if (!self || generation != m_generation)
        co_return false;
    co_await store(std::move(pair));
    co_return true;
}

QCoro::Task<> TokenStorage::store(TokenPair pair)
{
    QPointer<TokenStorage> self(this);
    co_await load();
    if (!self)
        co_return;
    m_access = pair.accessToken;
    m_refresh = pair.refreshToken;
    rememberAsSecrets(m_access, m_refresh);
    auto secure = m_secure;
    // All three or none: a new access token beside an old refresh token would
    // greet the next start. Should the store fail, the pair stays in memory for
    // this session.
    SecureStorage::Entries entries;
    entries.append({accessTokenKey, pair.accessToken});
    entries.append({refreshTokenKey, pair.refreshToken});
    entries.append({userTokenKey, pair.accessToken});
    co_await secure->writeAll(std::move(entries));
}

QCoro::Task<TokenStorage::RefreshTurn> TokenStorage::takeRefreshTurn() { return m_refreshTurns.take(); }

QCoro::Task<std::optional<TokenPair>> TokenStorage::getTokens()
{
    QPointer<TokenStorage> self(this);
    co_await load();
    if (!self || !m_access || !m_refresh)
        co_return std::nullopt;
    co_return TokenPair{*m_access, *m_refresh};
}

QCoro::Task<> TokenStorage::clearTokens()
{
    ++m_generation;
    setPairPending(false);
    QPointer<TokenStorage> self(this);
    co_await load();
    if (!self)
        co_return;
    m_access.reset();
    m_refresh.reset();
    auto secure = m_secure;
    co_await secure->remove(accessTokenKey);
    co_await secure->remove(refreshTokenKey);
    co_await secure->remove(userTokenKey);
}

} // namespace vemora
