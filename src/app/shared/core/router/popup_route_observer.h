#pragma once

#include "shared/core/router/app_router.h"

#include <QHash>

namespace vemora {

// Turns pushes and pops of the pages that carry popups into page events for
// PopupManager: "enter" when one is pushed, "exit" when it is popped (shown
// over the page below). Attached to the root page stack only.
class PopupRouteObserver : public RouteObserver {
public:
    PopupRouteObserver(Container& container, AppRouter& router) : m_container(container), m_router(router) {}

    // Route name → page value.
    static const QHash<QString, QString>& pages();

    void didPush(const RouteInfo& route, const std::optional<RouteInfo>& previous) override;
    void didPop(const RouteInfo& route, const std::optional<RouteInfo>& previous) override;
    void didReplace(const std::optional<RouteInfo>&, const std::optional<RouteInfo>&) override {}
    void didRemove(const RouteInfo&, const std::optional<RouteInfo>&) override {}

private:
    void checkAfterFrame(const QString& page, const QString& event, bool hasContext);
    Container& m_container;
    AppRouter& m_router;
};

} // namespace vemora
