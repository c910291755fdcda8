#pragma once

#include <QObject>

namespace vemora::host {

// The application's delegate role: closing the last window quits the application.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);

    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
};

} // namespace vemora::host
