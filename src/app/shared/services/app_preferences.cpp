/*
 * Maps typed getters and setters onto keys of the shared key-value store and supplies the defaults
 * for entries that were never written. The object keeps no copy of the values, so each read shows
 * what the store holds at that moment.
 */
#include "shared/services/app_preferences.h"

#include "shared/providers/global_providers.h"

namespace vemora {

const Provider<AppPreferences> appPreferencesProvider{"appPreferencesProvider", [](Container& c) {
    return std::make_shared<AppPreferences>(c.read(sharedPreferencesProvider));
}};

AppPreferences::AppPreferences(std::shared_ptr<SharedPreferences> store, QObject* parent)
    : QObject(parent), m_store(std::move(store))
{
}

bool AppPreferences::userTermAgreed() const { return m_store->getBool(userTermAgreedKey).value_or(false); }

void AppPreferences::setUserTermAgreed() { m_store->setBool(userTermAgreedKey, true); }

bool AppPreferences::downloadHintDismissed() const
{
    return m_store->getBool(downloadHintDismissedKey).value_or(false);
}

void AppPreferences::setDownloadHintDismissed() { m_store->setBool(downloadHintDismissedKey, true); }

// An entry never stored reads as day 0, which is 1 January 1970.
qint64 AppPreferences::lastUpdateShowTime() const { return m_store->getInt(lastUpdateShowTimeKey).value_or(0); }

bool AppPreferences::setLastUpdateShowTime(qint64 day) { return m_store->setInt(lastUpdateShowTimeKey, day); }

std::optional<QString> AppPreferences::themeMode() const { return m_store->getString(themeModeKey); }

bool AppPreferences::setThemeMode(const QString& mode)
{
    const bool ok = m_store->setString(themeModeKey, mode);
    // Emitted after the write, whether or not it succeeded, and also when the mode is unchanged.
    emit themeModeChanged(mode);
    return ok;
}

} // namespace vemora
