/*
 * Fills the registry from a table that pairs each key with a function making its plugin. Building
 * the table makes no plugin; the loop then walks it from top to bottom, creating each object just
 * before handing it over.
 */
#include "register_host_plugins.h"

#include "plugins/audio_player_plugin.h"
#include "plugins/ble_central_plugin.h"
#include "plugins/file_selector_plugin.h"
#include "plugins/host_info_plugin.h"
#include "plugins/package_info_plugin.h"
#include "plugins/preferences_plugin.h"
#include "plugins/url_launcher_plugin.h"
#include "plugins/web_view_plugin.h"

#include "platform/local_store_client.h"
#include "platform/plugin_registry.h"

#include <functional>
#include <utility>
#include <vector>

namespace vemora::host {

void registerHostPlugins(PluginRegistry& registry, QWidget* window)
{
    using Factory = std::function<QObject*()>;
    // A vector keeps the rows in their written order, which a map sorted by key would not.
    const std::vector<std::pair<QString, Factory>> table{
        {plugin_keys::audioPlayer, [] { return new AudioPlayerPlugin; }},
        {plugin_keys::hostInfo, [] { return new HostInfoPlugin; }},
        {plugin_keys::fileSelector, [window] { return new FileSelectorPlugin(window); }},
        {plugin_keys::bleCentral, [] { return new BleCentralPlugin; }},
        {plugin_keys::inAppPurchase, [] { return new LocalStoreClient; }},
        {plugin_keys::packageInfo, [] { return new PackageInfoPlugin; }},
        {plugin_keys::share, nullptr},
        {plugin_keys::sharedPreferences, [] { return new PreferencesPlugin; }},
        {plugin_keys::sqlite, nullptr},
        {plugin_keys::urlLauncher, [] { return new UrlLauncherPlugin; }},
        {plugin_keys::webView, [] { return new WebViewPlugin; }},
    };
    for (const auto& [key, factory] : table) {
        // A null entry becomes an empty std::function, which tests false here; calling it would
        // throw std::bad_function_call.
        if (factory)
            registry.registerPlugin(key, factory());
    }
}

} // namespace vemora::host
