/*
 * Turns ownership changes of one session-bus name into calls of a callback, through a watcher that
 * the caller owns.
 */
#include "shared/services/bus_name_watch.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>

namespace vemora {

std::unique_ptr<QObject> watchSessionBusName(const QString& name, std::function<void()> appeared)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return nullptr;
    auto watcher = std::make_unique<QDBusServiceWatcher>(name, bus, QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, watcher.get(),
                     [appeared = std::move(appeared)](const QString&, const QString&, const QString& owner) {
                         // The signal also comes when an owner leaves, with an empty new owner;
                         // only a new owner counts.
                         if (!owner.isEmpty())
                             appeared();
                     });
    return watcher;
}

} // namespace vemora
