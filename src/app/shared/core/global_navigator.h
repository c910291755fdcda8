#pragma once

#include "shared/providers/container.h"

#include <QString>

#include <memory>

namespace vemora {

// What the backend road needs of the root navigator: the global consequences
// of some errors (sign-out opens the sign-in page, a required phone binding
// opens the binding page). The router provides the real one; until a root
// navigator exists, hasCurrentContext() is false and nothing is opened.
class GlobalNavigator {
public:
    virtual ~GlobalNavigator() = default;

    // Whether the root navigator is up (very early in start-up it is not).
    virtual bool hasCurrentContext() const = 0;
    // The path pattern of the route now shown on the root navigator, e.g. "/bind-phone".
    virtual QString currentPathPattern() const = 0;
    // Opens the sign-in page unless a sign-in page is already showing.
    virtual void startLogin() = 0;
    // Pushes a route by name, without extra.
    virtual void pushNamed(const QString& routeName) = 0;
};

// Stand-in before the router exists: no context, opens nothing.
class NullGlobalNavigator : public GlobalNavigator {
public:
    bool hasCurrentContext() const override { return false; }
    QString currentPathPattern() const override { return {}; }
    void startLogin() override {}
    void pushNamed(const QString&) override {}
};

// The navigator the error interceptor opens pages with. The router overrides it.
inline const Provider<GlobalNavigator> globalNavigatorProvider{
    "globalNavigatorProvider", [](Container&) { return std::make_shared<NullGlobalNavigator>(); }};

// The path pattern and route name of the phone binding page.
inline const QString bindPhonePathPattern = QStringLiteral("/bind-phone");
inline const QString bindPhoneRouteName = QStringLiteral("bindPhone");

} // namespace vemora
