#pragma once

#include <QString>

#include <optional>

namespace vemora {

class Container;

// Typed access to the preference entries the app frame keeps (terms accepted,
// download hint dismissed, theme mode), over the one preferences store.
namespace frame_prefs {

inline const QString userTermAgreedKey = QStringLiteral("USER_TERM_AGREED");
inline const QString downloadHintDismissedKey = QStringLiteral("DOWNLOAD_HINT_DISMISSED");
inline const QString themeModeKey = QStringLiteral("theme_mode");

bool userTermAgreed(Container& c);
void setUserTermAgreed(Container& c);
bool downloadHintDismissed(Container& c);
void setDownloadHintDismissed(Container& c);
std::optional<QString> themeMode(Container& c);
void setThemeMode(Container& c, const QString& text);

} // namespace frame_prefs
} // namespace vemora
