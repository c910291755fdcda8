#pragma once

#include "features/auth/models/token_pair.h"
#include "platform/secure_storage.h"
#include "platform/shared_preferences.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace vemora {

// The stored sign-in tokens, kept in the secure credential store. The entries
// are read once (moving any left in the plain preferences by an earlier
// installation into the secure store) and then served from memory; every
// write goes through to the store.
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

    QCoro::Task<> saveTokens(TokenPair pair);
    QCoro::Task<std::optional<TokenPair>> getTokens();
    QCoro::Task<> clearTokens();

    // The stored texts (empty when missing). Valid after load().
    QString accessToken() const { return m_access.value_or(QString()); }
    QString refreshToken() const { return m_refresh.value_or(QString()); }

signals:
    void loaded();

private:
    QCoro::Task<> readAll();

    std::shared_ptr<SecureStorage> m_secure;
    std::shared_ptr<SharedPreferences> m_preferences;
    bool m_loaded = false;
    bool m_loading = false;
    std::optional<QString> m_access;
    std::optional<QString> m_refresh;
};

} // namespace vemora
