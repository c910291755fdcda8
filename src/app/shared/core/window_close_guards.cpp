/*
 * Collects the close guards of open screens in one registry entry and puts the host's close
 * question to them. Guards are held by QPointer, so a destroyed screen drops out without
 * unregistering.
 */
#include "shared/core/window_close_guards.h"

#include "platform/plugin_registry.h"

namespace vemora {

void WindowCloseGuards::add(PluginRegistry& registry, ScreenCloseGuard* guard)
{
    auto* list = registry.get<WindowCloseGuards>(WindowCloseGuard::key);
    if (!list) {
        list = new WindowCloseGuards; // owned by the registry
        registry.registerPlugin(WindowCloseGuard::key, list);
    }
    list->m_guards.removeAll(nullptr);
    list->m_guards.append(guard);
}

void WindowCloseGuards::cancelClose(PluginRegistry& registry)
{
    auto* list = registry.get<WindowCloseGuards>(WindowCloseGuard::key);
    if (!list)
        return;
    // A guard may go while another one acts on the news.
    const QList<QPointer<ScreenCloseGuard>> guards = list->m_guards;
    for (const QPointer<ScreenCloseGuard>& guard : guards) {
        if (guard)
            guard->closeCancelled();
    }
}

bool WindowCloseGuards::mayCloseWindow()
{
    m_guards.removeAll(nullptr);
    const QList<QPointer<ScreenCloseGuard>> guards = m_guards;
    // With editor B opened over editor A, B is asked first; if it refuses, A is not asked in this
    // round. The null test covers a guard destroyed while an earlier one was answering.
    for (auto it = guards.crbegin(); it != guards.crend(); ++it) {
        if (*it && !(*it)->mayCloseWindow())
            return false;
    }
    return true;
}

} // namespace vemora
