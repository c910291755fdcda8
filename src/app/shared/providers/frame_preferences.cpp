/*
 * Forwards each call to the AppPreferences object that the container supplies. Nothing is cached
 * here, so every getter reads the store afresh.
 */
#include "shared/providers/frame_preferences.h"

#include "shared/services/app_preferences.h"

namespace vemora::frame_prefs {

bool userTermAgreed(Container& c) { return c.read(appPreferencesProvider)->userTermAgreed(); }

void setUserTermAgreed(Container& c) { c.read(appPreferencesProvider)->setUserTermAgreed(); }

bool downloadHintDismissed(Container& c) { return c.read(appPreferencesProvider)->downloadHintDismissed(); }

void setDownloadHintDismissed(Container& c) { c.read(appPreferencesProvider)->setDownloadHintDismissed(); }

std::optional<QString> themeMode(Container& c) { return c.read(appPreferencesProvider)->themeMode(); }

// The success flag of the write is dropped here; listeners still learn of the new mode through
// themeModeChanged.
void setThemeMode(Container& c, const QString& text) { c.read(appPreferencesProvider)->setThemeMode(text); }

} // namespace vemora::frame_prefs
