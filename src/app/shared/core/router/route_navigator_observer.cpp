/*
 * Logs each navigation change with its from and to names, then passes it to PageControl. Unnamed
 * or absent routes are logged as "null".
 */
#include "shared/core/router/route_navigator_observer.h"

#include "shared/core/router/page_control.h"
#include "utils/logger.h"

namespace vemora {

namespace {
std::optional<QString> nameOf(const std::optional<RouteInfo>& info)
{
    return info ? info->name : std::nullopt;
}
QString printable(const std::optional<QString>& name) { return name.value_or(QStringLiteral("null")); }
} // namespace

void RouteNavigatorObserver::didPush(const RouteInfo& route, const std::optional<RouteInfo>& previous)
{
    log.d(QStringLiteral("NavObserverDidPush-From:") + printable(nameOf(previous)) + QStringLiteral("  To:")
          + printable(route.name));
    PageControl::onPageStart(route.name);
}

void RouteNavigatorObserver::didPop(const RouteInfo& route, const std::optional<RouteInfo>& previous)
{
    log.d(QStringLiteral("NavObserverDidPop-From:") + printable(route.name) + QStringLiteral("  To:")
          + printable(nameOf(previous)));
    // The end must come before the resume. Ending clears the current page when it is the popped
    // one, and resuming then sets the page below; if that one has no name, the current page stays
    // cleared.
    PageControl::onPageEnd(route.name);
    PageControl::onPageResume(nameOf(previous));
}

void RouteNavigatorObserver::didReplace(const std::optional<RouteInfo>& newRoute, const std::optional<RouteInfo>& oldRoute)
{
    log.d(QStringLiteral("NavObserverDidReplace-From:") + printable(nameOf(oldRoute)) + QStringLiteral("  To:")
          + printable(nameOf(newRoute)));
    // Replacing a page by one of the same name shows why the old one ends first: in the other
    // order, onPageEnd would clear the current page just set.
    PageControl::onPageEnd(nameOf(oldRoute));
    PageControl::onPageStart(nameOf(newRoute));
}

void RouteNavigatorObserver::didRemove(const RouteInfo& route, const std::optional<RouteInfo>&)
{
    log.d(QStringLiteral("NavObserverDidRemove-Route:") + printable(route.name));
    PageControl::onPageEnd(route.name);
}

} // namespace vemora
