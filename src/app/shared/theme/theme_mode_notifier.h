#pragma once

#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <QString>

namespace vemora {

enum class ThemeMode { system, light, dark };

QString themeModeText(ThemeMode mode);
// "light" and "dark" give those modes; anything else, or nothing, gives system.
ThemeMode themeModeFromText(const std::optional<QString>& text);

// The persisted theme mode (preference "theme_mode").
class ThemeModeNotifier : public StateNotifier<ThemeMode> {
    Q_OBJECT
public:
    explicit ThemeModeNotifier(Container& container);

    void setThemeMode(ThemeMode mode);
    // system -> light -> dark -> system.
    void cycleTheme();

private:
    void setAndSave(ThemeMode mode);
    Container& m_container;
};

inline const Provider<ThemeModeNotifier> themeModeProvider{
    "themeModeProvider", [](Container& c) { return std::make_shared<ThemeModeNotifier>(c); }};

} // namespace vemora
