#pragma once

#include "shared/core/router/app_router.h"

namespace vemora {

// Logs the root navigator's changes and keeps PageControl up to date.
class RouteNavigatorObserver : public RouteObserver {
public:
    void didPush(const RouteInfo& route, const std::optional<RouteInfo>& previous) override;
    void didPop(const RouteInfo& route, const std::optional<RouteInfo>& previous) override;
    void didReplace(const std::optional<RouteInfo>& newRoute, const std::optional<RouteInfo>& oldRoute) override;
    void didRemove(const RouteInfo& route, const std::optional<RouteInfo>& previous) override;
};

} // namespace vemora
