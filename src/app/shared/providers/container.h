#pragma once

#include <QString>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace vemora {

class Container;

// Raised when a provider without a value of its own is read from a container
// that does not override it.
class UnimplementedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

enum class ProviderLifetime {
    keepAlive,   // lives until the container dies
    autoDispose, // disposed when the last handle drops
};

class ProviderBase {
public:
    ProviderBase(const char* name, ProviderLifetime lifetime) : m_name(name), m_lifetime(lifetime) {}
    ProviderBase(const ProviderBase&) = delete;
    ProviderBase& operator=(const ProviderBase&) = delete;

    QString name() const { return QString::fromLatin1(m_name); }
    ProviderLifetime lifetime() const { return m_lifetime; }

private:
    const char* m_name;
    ProviderLifetime m_lifetime;
};

// A named, typed provider. Declare it next to the class it provides:
//   inline const Provider<AuthNotifier> authProvider{"authProvider",
//       [](Container& c) { return std::make_shared<AuthNotifier>(c); }};
// A provider declared without a factory must be overridden.
template<typename T>
class Provider : public ProviderBase {
public:
    using Factory = std::function<std::shared_ptr<T>(Container&)>;

    explicit Provider(const char* name, Factory factory = {},
                      ProviderLifetime lifetime = ProviderLifetime::keepAlive)
        : ProviderBase(name, lifetime), m_factory(std::move(factory))
    {
    }

    const Factory& factory() const { return m_factory; }

private:
    Factory m_factory;
};

// A handle on a provider's value; an auto-disposed value lives while a handle does.
template<typename T>
using ProviderRef = std::shared_ptr<T>;

// A provider keyed by an argument. Arg must be usable as a std::map key.
template<typename T, typename Arg>
class ProviderFamily : public ProviderBase {
public:
    using Factory = std::function<std::shared_ptr<T>(Container&, const Arg&)>;

    ProviderFamily(const char* name, Factory factory, ProviderLifetime lifetime = ProviderLifetime::keepAlive)
        : ProviderBase(name, lifetime), m_factory(std::move(factory))
    {
    }

    const Factory& factory() const { return m_factory; }

private:
    Factory m_factory;
};

// Owns every service and notifier of the process (or of one test).
class Container {
public:
    Container() = default;
    ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // Replaces the provider's value with a fixed one.
    template<typename T>
    void overrideWithValue(const Provider<T>& provider, std::shared_ptr<T> value)
    {
        m_overrides[&provider] = [value](Container&) { return std::shared_ptr<void>(value); };
        drop(&provider);
    }

    // Replaces the provider's factory.
    template<typename T>
    void overrideWith(const Provider<T>& provider, typename Provider<T>::Factory factory)
    {
        m_overrides[&provider] = [factory = std::move(factory)](Container& c) {
            return std::shared_ptr<void>(factory(c));
        };
        drop(&provider);
    }

    template<typename T>
    ProviderRef<T> read(const Provider<T>& provider)
    {
        return std::static_pointer_cast<T>(obtain(&provider, [&provider, this]() -> std::shared_ptr<void> {
            if (auto it = m_overrides.find(&provider); it != m_overrides.end())
                return it->second(*this);
            if (!provider.factory())
                throw UnimplementedError(provider.name().toStdString()
                                         + " must be overridden in the provider container");
            return provider.factory()(*this);
        }));
    }

    template<typename T, typename Arg>
    ProviderRef<T> read(const ProviderFamily<T, Arg>& family, const Arg& arg)
    {
        auto& members = m_families[&family];
        auto key = std::make_shared<Arg>(arg);
        auto less = [](const void* a, const void* b) {
            return *static_cast<const Arg*>(a) < *static_cast<const Arg*>(b);
        };
        for (auto& member : members) {
            if (!less(member.key.get(), key.get()) && !less(key.get(), member.key.get())) {
                if (auto strong = member.strong)
                    return std::static_pointer_cast<T>(strong);
                if (auto alive = member.weak.lock())
                    return std::static_pointer_cast<T>(alive);
                members.erase(std::find_if(members.begin(), members.end(),
                                           [&](const FamilyMember& m) { return &m == &member; }));
                break;
            }
        }
        std::shared_ptr<void> value = family.factory()(*this, arg);
        FamilyMember member{key, {}, value};
        if (family.lifetime() == ProviderLifetime::keepAlive)
            member.strong = value;
        members.push_back(std::move(member));
        return std::static_pointer_cast<T>(value);
    }

    // Whether the provider currently holds a value (for auto-disposed ones: whether it is alive).
    bool exists(const ProviderBase& provider) const;

    // Drops the provider's value; the next read creates a new one.
    void invalidate(const ProviderBase& provider);

    // Expires as the container starts to end. A service that keeps a pointer
    // to the container (and may outlive it, held by a task still running)
    // reads the container only while this has not expired.
    std::weak_ptr<const void> lifetime() const { return m_alive; }

private:
    struct Entry {
        std::shared_ptr<void> strong;
        std::weak_ptr<void> weak;
    };
    struct FamilyMember {
        std::shared_ptr<void> key;
        std::shared_ptr<void> strong;
        std::weak_ptr<void> weak;
    };

    std::shared_ptr<void> obtain(const ProviderBase* provider, const std::function<std::shared_ptr<void>()>& create);
    void drop(const ProviderBase* provider);

    std::map<const ProviderBase*, std::function<std::shared_ptr<void>(Container&)>> m_overrides;
    std::map<const ProviderBase*, Entry> m_entries;
    std::map<const ProviderBase*, std::vector<FamilyMember>> m_families;
    std::vector<std::shared_ptr<void>> m_creationOrder; // kept-alive values, disposed in reverse
    std::shared_ptr<const void> m_alive = std::make_shared<int>(0);
};

} // namespace vemora
