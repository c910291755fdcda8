/*
 * Keeps plugins in a vector searched by key, which preserves registration order. Ownership is
 * settled once, at registration, and acted on at replacement and destruction.
 */
#include "platform/plugin_registry.h"

#include <algorithm>

namespace vemora {

void PluginRegistry::registerPlugin(const QString& key, QObject* plugin)
{
    const bool owned = plugin && !plugin->parent();
    auto it = std::find_if(m_items.begin(), m_items.end(), [&](const Item& i) { return i.key == key; });
    if (it != m_items.end()) {
        // The QPointer is null when the plugin was already deleted elsewhere, which prevents a
        // second delete.
        if (it->owned && it->plugin)
            delete it->plugin.data();
        // The replacement keeps the old entry's place in the order.
        it->plugin = plugin;
        it->owned = owned;
        return;
    }
    m_items.push_back({key, plugin, owned});
}

QObject* PluginRegistry::plugin(const QString& key) const
{
    for (const Item& i : m_items) {
        if (i.key == key)
            return i.plugin.data();
    }
    return nullptr;
}

QStringList PluginRegistry::keys() const
{
    QStringList result;
    for (const Item& i : m_items)
        result << i.key;
    return result;
}

PluginRegistry::~PluginRegistry()
{
    // Later plugins go first, so one may still use those registered before it.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if (it->owned && it->plugin)
            delete it->plugin.data();
    }
}

} // namespace vemora
