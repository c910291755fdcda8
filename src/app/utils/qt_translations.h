#pragma once

namespace vemora {

// Loads Qt's own Chinese translations (file dialogs, standard buttons, the
// text fields' context menus) from the Qt installation, once per process.
// Returns whether a translation was installed.
bool installQtTranslations();

} // namespace vemora
