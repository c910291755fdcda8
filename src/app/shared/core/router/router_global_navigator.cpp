/*
 * Forwards navigation requests to the router through a QPointer, so that once the router is gone
 * the queries answer false or an empty string and the actions do nothing.
 */
#include "shared/core/router/router_global_navigator.h"

#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/start_login.h"

namespace vemora {

RouterGlobalNavigator::RouterGlobalNavigator(AppRouter& router) : m_router(&router) {}

bool RouterGlobalNavigator::hasCurrentContext() const
{
    return m_router && m_router->view() && m_router->depth() > 0;
}

QString RouterGlobalNavigator::currentPathPattern() const
{
    return m_router ? m_router->currentPathPattern() : QString();
}

void RouterGlobalNavigator::startLogin()
{
    // The qualified name is needed: a plain startLogin would find this member, which takes no
    // argument.
    if (hasCurrentContext())
        vemora::startLogin(*m_router);
}

void RouterGlobalNavigator::pushNamed(const QString& routeName)
{
    if (!hasCurrentContext())
        return;
    detach(m_router->push(routeName));
}

} // namespace vemora
