#pragma once

#include <QObject>
#include <QString>

namespace vemora {

// The application's say over closing the main window. The application
// registers one with the plugin registry under `key` (owned by what it
// guards: it goes with it); the host asks it before the window closes.
class WindowCloseGuard : public QObject {
public:
    static inline const QString key = QStringLiteral("WindowCloseGuard");

    using QObject::QObject;

    // True when the window may close now. False when the application keeps
    // it open for now: it asks the user, and closes the window again itself
    // once they have chosen to leave.
    virtual bool mayCloseWindow() = 0;
};

} // namespace vemora
