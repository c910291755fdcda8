#pragma once

#include "shared/core/router/app_router.h"

#include "shared/widgets/surface_card.h"

#include <QPointer>

namespace vemora {

struct Template;

// A rounded panel of the home page in the theme's lowest surface colour.
class HomePanel : public SurfaceCard {
    Q_OBJECT
public:
    explicit HomePanel(QWidget* parent = nullptr);
};

// Pushes `name` and, when it hands back a Template while `from` is still on
// the stack, opens the editor with it. The default argument is
// value-initialised, not `= {}`: see tryApiCall.
QCoro::Task<> pushForTemplate(QPointer<AppRouter> router, QPointer<QWidget> from, QString name,
                              RouteArgs args = RouteArgs());

} // namespace vemora
