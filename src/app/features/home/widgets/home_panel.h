#pragma once

#include "shared/core/router/app_router.h"

#include <QPointer>
#include <QWidget>

namespace vemora {

struct Template;

// A rounded panel of the home page in the theme's card colour.
class HomePanel : public QWidget {
    Q_OBJECT
public:
    explicit HomePanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Whether `widget` still stands on the router's page stack (inside a page that
// has not been popped, replaced or removed).
bool isOnRouterStack(const AppRouter& router, const QWidget* widget);

// Pushes `name` and, when it hands back a Template while `from` is still on
// the stack, opens the editor with it.
QCoro::Task<> pushForTemplate(QPointer<AppRouter> router, QPointer<QWidget> from, QString name, RouteArgs args = {});

} // namespace vemora
