#pragma once

#include <QString>

#include <optional>

namespace vemora {

class Container;

// The preference entries the app frame reads and writes (terms accepted,
// download hint dismissed, theme mode), through AppPreferences.
namespace frame_prefs {

bool userTermAgreed(Container& c);
void setUserTermAgreed(Container& c);
bool downloadHintDismissed(Container& c);
void setDownloadHintDismissed(Container& c);
std::optional<QString> themeMode(Container& c);
void setThemeMode(Container& c, const QString& text);

} // namespace frame_prefs
} // namespace vemora
