/*
 * Creates provider values on first read and returns the same one while it lives. The container
 * holds a weak reference to a value, plus strong ones if its provider is keep-alive. Dropping a
 * value releases only the container's references; a reader's handle still keeps it alive.
 */
#include "shared/providers/container.h"

#include <algorithm>

namespace vemora {

Container::~Container()
{
    // Nothing reads the container from here on, not even what its disposals set off.
    m_alive.reset();
    // Dispose kept-alive values in reverse order of creation, so a value never
    // outlives what it was built from.
    m_entries.clear();
    // Family values are not in m_creationOrder, so their strong references go here, before the
    // plain ones.
    m_families.clear();
    while (!m_creationOrder.empty())
        m_creationOrder.pop_back();
}

std::shared_ptr<void> Container::obtain(const ProviderBase* provider,
                                        const std::function<std::shared_ptr<void>()>& create)
{
    if (auto it = m_entries.find(provider); it != m_entries.end()) {
        if (it->second.strong)
            return it->second.strong;
        if (auto alive = it->second.weak.lock())
            return alive;
    }
    // The factory may read other providers and re-enter obtain. If A's factory reads B, B is
    // recorded first and A is later released before it.
    std::shared_ptr<void> value = create();
    Entry entry;
    entry.weak = value;
    if (provider->lifetime() == ProviderLifetime::keepAlive) {
        entry.strong = value;
        m_creationOrder.push_back(value);
    }
    m_entries[provider] = entry;
    return value;
}

void Container::drop(const ProviderBase* provider)
{
    auto it = m_entries.find(provider);
    if (it == m_entries.end())
        return;
    if (it->second.strong) {
        // The list holds a second strong reference, which would keep the value alive after its
        // entry is erased.
        auto pos = std::find(m_creationOrder.begin(), m_creationOrder.end(), it->second.strong);
        if (pos != m_creationOrder.end())
            m_creationOrder.erase(pos);
    }
    m_entries.erase(it);
}

bool Container::exists(const ProviderBase& provider) const
{
    // An auto-disposed value leaves its entry behind, so finding one is not enough.
    if (auto it = m_entries.find(&provider); it != m_entries.end())
        return it->second.strong || !it->second.weak.expired();
    if (auto it = m_families.find(&provider); it != m_families.end()) {
        return std::any_of(it->second.begin(), it->second.end(),
                           [](const FamilyMember& m) { return m.strong || !m.weak.expired(); });
    }
    return false;
}

void Container::invalidate(const ProviderBase& provider)
{
    // Overrides stay in place and serve the next read.
    drop(&provider);
    m_families.erase(&provider);
}

} // namespace vemora
