#pragma once

#include "platform/shared_preferences.h"
#include "shared/providers/container.h"

#include <QObject>

#include <memory>

namespace vemora {

// Typed entries of the preferences store.
class AppPreferences : public QObject {
    Q_OBJECT
public:
    static inline const QString userTermAgreedKey = QStringLiteral("USER_TERM_AGREED");
    static inline const QString downloadHintDismissedKey = QStringLiteral("DOWNLOAD_HINT_DISMISSED");
    static inline const QString lastUpdateShowTimeKey = QStringLiteral("LAST_UPDATE_SHOW_TIME");
    static inline const QString themeModeKey = QStringLiteral("theme_mode");
    // Stored theme modes.
    static inline const QString themeModeSystem = QStringLiteral("system");

    explicit AppPreferences(std::shared_ptr<SharedPreferences> store, QObject* parent = nullptr);

    bool userTermAgreed() const;
    // Only ever stores true.
    void setUserTermAgreed();
    bool downloadHintDismissed() const;
    void setDownloadHintDismissed();
    // Day number (whole days since the epoch, UTC) of the last non-forced upgrade offer.
    qint64 lastUpdateShowTime() const;
    bool setLastUpdateShowTime(qint64 day);

    // "light", "dark" or "system"; absent when never stored.
    std::optional<QString> themeMode() const;
    bool setThemeMode(const QString& mode);

    // The store itself, for entries kept by their own features (popup stamps).
    SharedPreferences& store() const { return *m_store; }
    std::shared_ptr<SharedPreferences> storePtr() const { return m_store; }

signals:
    // The stored theme mode changed (also by the sign-out's reset).
    void themeModeChanged(const QString& mode);

private:
    std::shared_ptr<SharedPreferences> m_store;
};

extern const Provider<AppPreferences> appPreferencesProvider;

} // namespace vemora
