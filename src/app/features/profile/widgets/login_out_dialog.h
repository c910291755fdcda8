#pragma once

#include <QCoro/QCoroTask>

class QWidget;

namespace vemora {

class Container;

// The sign-out confirmation of the profile page.
class LoginOutDialog {
public:
    // Completes when the dialog is closed and, when the user confirmed, the
    // sign-out has completed.
    static QCoro::Task<> show(QWidget* anchor, Container& container);
};

} // namespace vemora
