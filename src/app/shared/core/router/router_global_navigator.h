#pragma once

#include "shared/core/global_navigator.h"

#include <QPointer>

namespace vemora {

class AppRouter;

// The backend road's view of the root navigator, served by the router.
class RouterGlobalNavigator : public GlobalNavigator {
public:
    explicit RouterGlobalNavigator(AppRouter& router);
    bool hasCurrentContext() const override;
    QString currentPathPattern() const override;
    void startLogin() override;
    void pushNamed(const QString& routeName) override;

private:
    QPointer<AppRouter> m_router;
};

} // namespace vemora
