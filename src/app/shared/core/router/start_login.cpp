/*
 * Opens the login route unless the router's current location already belongs to the sign-in flow.
 */
#include "shared/core/router/start_login.h"

#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "utils/logger.h"

namespace vemora {

bool isLoginRouteActive(const AppRouter& router)
{
    try {
        const QString location = router.currentLocation();
        // Matches anywhere in the location, so a deeper path or a query after "/login" counts too.
        return location.contains(QLatin1String("/login")) || location.contains(QLatin1String("/captcha"))
            || location.contains(QLatin1String("/bind-phone"));
    } catch (...) {
        // An unreadable location counts as no sign-in page, so startLogin goes on to push.
        return false;
    }
}

void startLogin(AppRouter& router)
{
    if (isLoginRouteActive(router)) {
        log.d(QStringLiteral("[startLogin] skipped: login route already active"));
        return;
    }
    detach(router.push(QStringLiteral("login")));
}

} // namespace vemora
