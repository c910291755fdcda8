#pragma once

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace vemora {

class AppRouter;

// The first-run terms dialog: true = accepted, false = refused, nothing = closed otherwise.
// A tap outside does not close it and the back request is ignored; its two
// links open the documents above it and it answers again on return.
class UserTermDialog {
public:
    static QCoro::Task<std::optional<bool>> show(QWidget* anchor, AppRouter& router);
};

} // namespace vemora
