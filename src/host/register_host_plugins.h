#pragma once

class QWidget;

namespace vemora {
class PluginRegistry;
}

namespace vemora::host {

// Registers the platform plugins with the registry, each under its key, in
// the fixed order: audio player, host information, file dialogs, BLE central,
// store purchases, package information, share sheet, preferences, SQLite, URL
// opener, web view. A plugin this build does not carry is left out. The file
// dialogs open over `window` (none: on their own).
void registerHostPlugins(PluginRegistry& registry, QWidget* window = nullptr);

} // namespace vemora::host
