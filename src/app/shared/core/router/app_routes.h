#pragma once

#include "shared/core/router/app_router.h"

namespace vemora {

// Fills `router` with the application's route table: the splash, the tab shell
// with its four branches and every page route, in that order.
void buildRouteTable(AppRouter& router);

// Whether a location named by outside content (a banner, a popup) may be
// opened: only pages that need no extra and change nothing by opening. The
// diagnostic consoles and pages that need an extra are refused.
bool isJumpableLocation(const AppRouter& router, const QString& location);

} // namespace vemora
