/*
 * Watches pushes and pops for the route names in pages() and hands the matching page and event to
 * the popup manager one event loop turn later. Unnamed routes and names outside the map are
 * ignored.
 */
#include "shared/core/router/popup_route_observer.h"

#include "shared/core/detached_task.h"
#include "shared/ui/popup_manager.h"

#include <QTimer>

namespace vemora {

const QHash<QString, QString>& PopupRouteObserver::pages()
{
    static const QHash<QString, QString> map{{QStringLiteral("home"), QStringLiteral("home")},
                                             {QStringLiteral("dubbing"), QStringLiteral("dubbing")},
                                             {QStringLiteral("profile"), QStringLiteral("profile")}};
    return map;
}

void PopupRouteObserver::didPush(const RouteInfo& route, const std::optional<RouteInfo>&)
{
    if (!route.name || !pages().contains(*route.name))
        return;
    checkAfterFrame(pages().value(*route.name), QStringLiteral("enter"), true);
}

void PopupRouteObserver::didPop(const RouteInfo& route, const std::optional<RouteInfo>& previous)
{
    if (!route.name || !pages().contains(*route.name))
        return;
    // Popping a route with nothing below it passes no context, so the check runs with a null
    // widget.
    checkAfterFrame(pages().value(*route.name), QStringLiteral("exit"), previous.has_value());
}

void PopupRouteObserver::checkAfterFrame(const QString& page, const QString& event, bool hasContext)
{
    QPointer<QWidget> context = hasContext ? m_router.view() : nullptr;
    Container* container = &m_container;
    // The zero timeout lets the navigation call finish first. With the router as context object,
    // the check is dropped if the router is destroyed before it runs.
    QTimer::singleShot(0, &m_router, [context, container, page, event] {
        detach(container->read(popupManagerProvider)->check(context, page, event));
    });
}

} // namespace vemora
