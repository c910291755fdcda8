#pragma once

#include "features/auth/models/token_pair.h"
#include "platform/secure_storage.h"
#include "platform/shared_preferences.h"
#include "shared/providers/container.h"
#include "utils/turn_queue.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

namespace vemora {

// The stored sign-in tokens, kept in the secure credential store. The entries
// are read once (moving any left in the plain preferences by an earlier
// installation into the secure store) and then served from memory; every
// write goes through to the store. Entries that were not written together (a
// write cut short) are removed when read, and count as no sign-in; a pair
// stored without the entry that tells that (by an earlier version) gets it
// when read.
class TokenStorage : public QObject {
    Q_OBJECT
public:
    static inline const QString accessTokenKey = QStringLiteral("_ACCESS_TOKEN");
    static inline const QString refreshTokenKey = QStringLiteral("_REFRESH_TOKEN");
    static inline const QString userTokenKey = QStringLiteral("_USER_TOKEN");

    TokenStorage(std::shared_ptr<SecureStorage> secure, std::shared_ptr<SharedPreferences> preferences);

    // Reads the stored entries once; later calls return at once. Concurrent
    // callers wait for the same read.
    QCoro::Task<> load();
    bool isLoaded() const { return m_loaded; }
    // Whether the stored pair is not known yet: the secure store answered
    // the read from memory while it still waits for its service (a locked
    // keyring whose password prompt is open). Ends when the pair has been
    // read after all, when the store gives up, and with a sign-in or
    // sign-out.
    bool isPairPending() const { return m_pairPending; }

    // The session's generation: every sign-in (saveTokens) and every sign-out
    // (clearTokens) advances it. Work that started in an older generation (a
    // refresh, the 401 of an older request) must not change the tokens.
    quint64 generation() const { return m_generation; }

    // Stores the pair of a new sign-in and advances the generation.
    QCoro::Task<> saveTokens(TokenPair pair);
    // Stores a renewed pair of the session of `generation`; does nothing and
    // returns false when that session has ended since.
    QCoro::Task<bool> saveRefreshedTokens(TokenPair pair, quint64 generation);
    QCoro::Task<std::optional<TokenPair>> getTokens();
    // Removes the tokens (a sign-out) and advances the generation.
    QCoro::Task<> clearTokens();

    // One renewal of the pair at a time, whoever runs it (the start-up check,
    // the repair of a 401), in the order they asked: a refresh token is spent
    // once. The holder checks the stored pair again once it has the turn,
    // since a renewal may have ended while it waited. The turn ends when the
    // guard goes.
    using RefreshTurn = TurnQueue::Turn;
    QCoro::Task<RefreshTurn> takeRefreshTurn();

    // The stored texts (empty when missing). Valid after load().
    QString accessToken() const { return m_access.value_or(QString()); }
    QString refreshToken() const { return m_refresh.value_or(QString()); }

signals:
    void loaded();
    // The secure store could not be read at first (a locked keyring) and has
    // now given a pair that nothing in this session has replaced since.
    void tokensArrived();
    void pairPendingChanged();

private:
    QCoro::Task<> readAll();
    QCoro::Task<> readAgain();
    // Removes entries that were not written together, unless the session of
    // `generation` has ended meanwhile.
    QCoro::Task<> discardMixed(quint64 generation);
    // Writes a pair that was stored without its user entry again, with it.
    // Every write of the pair waits for it (afterSeal): the keyring's
    // requests go out in the order they are made, and a write started while
    // the seal's requests still go out would mingle with them.
    QCoro::Task<> seal(QString access, QString refresh);
    QCoro::Task<> afterSeal();
    QCoro::Task<> store(TokenPair pair);
    void setPairPending(bool pending);

    std::shared_ptr<SecureStorage> m_secure;
    std::shared_ptr<SharedPreferences> m_preferences;
    bool m_loaded = false;
    bool m_loading = false;
    quint64 m_generation = 0;
    quint64 m_loadedGeneration = 0; // the generation when the entries were read
    bool m_rereading = false;
    bool m_pairPending = false;
    TurnQueue m_refreshTurns;
    TurnQueue m_sealTurn;
    std::optional<QString> m_access;
    std::optional<QString> m_refresh;
};

} // namespace vemora
