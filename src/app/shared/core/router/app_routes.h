#pragma once

#include "shared/core/router/app_router.h"

namespace vemora {

// Fills `router` with the application's route table: the splash, the tab shell
// with its four branches and every page route, in that order.
void buildRouteTable(AppRouter& router);

// The page builder the route table uses for a page that is not built yet.
AppRouter::PageBuilder placeholderRoute(const QString& className,
                                        std::function<std::optional<QVariantMap>(const RouteState&)> args = {});

} // namespace vemora
