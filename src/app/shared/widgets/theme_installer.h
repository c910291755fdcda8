#pragma once

namespace vemora {

struct ThemeData;

// Makes `theme` the application's look: AppTheme::current(), the application
// palette and the application style sheet. Every open widget is re-styled and
// repainted, so open pages and dialogs follow at once.
void installTheme(const ThemeData& theme);

} // namespace vemora
