#pragma once

#include <QObject>

namespace vemora {

// The scroll behaviour of the whole application: lists and scroll views can
// be dragged with the mouse as with touch, and bounce at their ends. Editable
// text views keep the mouse for selecting text.
class AppScrollBehavior : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Installs the behaviour on the application (once).
    static void install();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace vemora
