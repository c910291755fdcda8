#include "shared/providers/frame_preferences.h"

#include "shared/providers/global_providers.h"

namespace vemora::frame_prefs {

bool userTermAgreed(Container& c)
{
    return c.read(sharedPreferencesProvider)->getBool(userTermAgreedKey).value_or(false);
}

void setUserTermAgreed(Container& c) { c.read(sharedPreferencesProvider)->setBool(userTermAgreedKey, true); }

bool downloadHintDismissed(Container& c)
{
    return c.read(sharedPreferencesProvider)->getBool(downloadHintDismissedKey).value_or(false);
}

void setDownloadHintDismissed(Container& c)
{
    c.read(sharedPreferencesProvider)->setBool(downloadHintDismissedKey, true);
}

std::optional<QString> themeMode(Container& c) { return c.read(sharedPreferencesProvider)->getString(themeModeKey); }

void setThemeMode(Container& c, const QString& text) { c.read(sharedPreferencesProvider)->setString(themeModeKey, text); }

} // namespace vemora::frame_prefs
