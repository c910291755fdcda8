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

// What the store holds under the three keys, read one after another.
struct StoredEntries {
    std::optional<QString> access;
    std::optional<QString> refresh;
    std::optional<QString> user;

    // The entries are written one after another: the access token, the
    // refresh token, then the user entry (a copy of the access token). A
    // keyring service that stalls mid-way may take only the first of them,
    // and may take the one it had received even after this process has
    // ended, once it runs again: a renewed access token beside the refresh
    // token it replaced, say, which the next start would send for renewal
    // once the access token expires, and be refused. The user entry, written
    // last, seals the pair: when it holds another access token than the
    // access entry, the entries were not written together and are not used.
    // Without a user entry the pair stands as it is (the access and refresh
    // entries alone have always made a pair), and is sealed as it is read
    // (see TokenStorage::seal).
    bool isMixed() const { return access && refresh && user && *user != *access; }
    bool isUnsealed() const { return access && refresh && !user; }
};

QCoro::Task<StoredEntries> readEntries(std::shared_ptr<SecureStorage> secure)
{
    StoredEntries stored;
    stored.access = co_await secure->read(TokenStorage::accessTokenKey);
    stored.refresh = co_await secure->read(TokenStorage::refreshTokenKey);
    stored.user = co_await secure->read(TokenStorage::userTokenKey);
    co_return stored;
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
    StoredEntries stored = co_await readEntries(secure);
    if (!self)
        co_return;
    if (stored.isMixed() && m_generation == generation) {
        co_await discardMixed(generation);
        if (!self)
            co_return;
    }
    m_rereading = false;
    // A sign-in or sign-out meanwhile decides instead (and has written the
    // entries anew: a seal now would follow its writes).
    if (m_generation == generation && stored.isUnsealed())
        seal(*stored.access, *stored.refresh); // runs on by itself
    if (m_generation == generation && stored.access && stored.refresh && !stored.isMixed()) {
        m_access = std::move(stored.access);
        m_refresh = std::move(stored.refresh);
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
    const quint64 generation = m_generation;
    StoredEntries stored = co_await readEntries(secure);
    if (!self)
        co_return;
    if (stored.isMixed()) {
        stored = {};
        co_await discardMixed(generation);
        if (!self)
            co_return;
    }
    // Started before load() ends, so that whatever waits for load() (a
    // renewal, a sign-in, a sign-out) writes after the seal. load() itself
    // does not wait for it: a keyring that stalls right now holds up no
    // start-up.
    if (stored.isUnsealed())
        seal(*stored.access, *stored.refresh); // runs on by itself
    // A write that happened while the read was running wins.
    if (!m_loaded) {
        m_access = std::move(stored.access);
        m_refresh = std::move(stored.refresh);
        rememberAsSecrets(m_access, m_refresh);
    }
}

QCoro::Task<> TokenStorage::seal(QString access, QString refresh)
{
    QPointer<TokenStorage> self(this);
    // At once: the seal is started while the entries are read, before any
    // writer can ask for the turn.
    auto turn = co_await m_sealTurn.take();
    if (!self || !turn)
        co_return;
    log.i(QStringLiteral("[TokenStorage] the stored tokens have no user entry (an earlier version stored them); "
                         "they are written again with it"));
    // The pair as it is, its user entry last, the way every pair is written:
    // should the keyring take only part of it, it holds the same pair, sealed
    // or not; should the write fail, the store removes all three entries
    // rather than the seal alone, and never leaves an unsealed older pair for
    // a renewal to land beside (memory keeps the pair; the store writes it
    // again once the keyring answers).
    SecureStorage::Entries entries;
    entries.append({accessTokenKey, access});
    entries.append({refreshTokenKey, refresh});
    entries.append({userTokenKey, access});
    auto secure = m_secure;
    co_await secure->writeAll(std::move(entries));
}

QCoro::Task<> TokenStorage::afterSeal()
{
    // Taken and given back: the seal's turn, if any, has ended.
    auto turn = co_await m_sealTurn.take();
    Q_UNUSED(turn);
}

QCoro::Task<> TokenStorage::discardMixed(quint64 generation)
{
    QPointer<TokenStorage> self(this);
    log.w(QStringLiteral("[TokenStorage] the stored tokens were not written together (a write was cut short); "
                         "they are removed and not used"));
    auto secure = m_secure;
    // In the order a sign-out removes them; a sign-in or sign-out meanwhile
    // has written the entries anew, and what is left is its own.
    const QStringList keys{accessTokenKey, refreshTokenKey, userTokenKey};
    for (const QString& key : keys) {
        if (!self || m_generation != generation)
            co_return;
        co_await secure->remove(key);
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
    co_await afterSeal();
    if (!self)
        co_return;
    auto secure = m_secure;
    // All three or none: a new access token beside an old refresh token would
    // greet the next start. Should the store fail, the pair stays in memory for
    // this session. The user entry goes last: it seals the pair (see
    // StoredEntries::isMixed), should the keyring take only part of it.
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
    co_await afterSeal();
    if (!self)
        co_return;
    auto secure = m_secure;
    co_await secure->remove(accessTokenKey);
    co_await secure->remove(refreshTokenKey);
    co_await secure->remove(userTokenKey);
}

} // namespace vemora
