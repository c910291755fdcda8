#pragma once

#include <QWidget>

namespace vemora {

class AppRouter;

// Shown for a location that matches no route.
class ErrorPage : public QWidget {
    Q_OBJECT
public:
    explicit ErrorPage(AppRouter& router, QWidget* parent = nullptr);
};

} // namespace vemora
