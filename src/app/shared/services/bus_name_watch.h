#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace vemora {

// Calls `appeared`, on this thread, each time `name` gets an owner on the
// session bus (a service started anew, by hand or by the bus on demand). The
// watch lasts as long as the returned object; none without a session bus.
std::unique_ptr<QObject> watchSessionBusName(const QString& name, std::function<void()> appeared);

} // namespace vemora
