#pragma once

#include <QObject>

namespace vemora {

// Enter presses the focused button, as Space does, in every window of the
// application. Buttons outside a dialog leave the key alone; a dialog's own
// default buttons take it themselves.
class EnterPressesButtons : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace vemora
