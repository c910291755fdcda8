/*
 * Holds the theme mode as notifier state and keeps it in step with the stored preference text. The
 * state starts from the preference, and both setThemeMode() and cycleTheme() change it through
 * setAndSave(). The preference's change signal leads back into the state, so a mode stored
 * elsewhere arrives as well.
 */
#include "shared/theme/theme_mode_notifier.h"

#include "shared/services/app_preferences.h"

namespace vemora {

QString themeModeText(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        return QStringLiteral("dark");
    case ThemeMode::system:
        // Leaves the switch for the final return, which also serves a value outside the enum.
        break;
    }
    return QStringLiteral("system");
}

ThemeMode themeModeFromText(const std::optional<QString>& text)
{
    // An empty optional is unequal to either string, so a missing preference falls through to
    // system.
    if (text == QStringLiteral("light"))
        return ThemeMode::light;
    if (text == QStringLiteral("dark"))
        return ThemeMode::dark;
    return ThemeMode::system;
}

ThemeModeNotifier::ThemeModeNotifier(Container& container)
    : StateNotifier<ThemeMode>(themeModeFromText(container.read(appPreferencesProvider)->themeMode())), m_container(container)
{
    // A mode stored by someone else (the sign-out resets it to the system's) is taken over.
    auto preferences = container.read(appPreferencesProvider);
    connect(preferences.get(), &AppPreferences::themeModeChanged, this, [this](const QString& text) {
        const ThemeMode mode = themeModeFromText(text);
        // Keeps the signal caused by setAndSave() from setting the same state twice.
        if (mode != state())
            setState(mode);
    });
}

void ThemeModeNotifier::setThemeMode(ThemeMode mode) { setAndSave(mode); }

void ThemeModeNotifier::cycleTheme()
{
    switch (state()) {
    case ThemeMode::system:
        setAndSave(ThemeMode::light);
        break;
    case ThemeMode::light:
        setAndSave(ThemeMode::dark);
        break;
    case ThemeMode::dark:
        setAndSave(ThemeMode::system);
        break;
    }
}

void ThemeModeNotifier::setAndSave(ThemeMode mode)
{
    setState(mode);
    // Written through the preferences, whose change signal then finds the state already set.
    m_container.read(appPreferencesProvider)->setThemeMode(themeModeText(mode));
}

} // namespace vemora
