/*
 * Gives the link's adapter, connection and permission states their names as text, with the enum's
 * own name in front.
 */
#include "features/device/services/jieli_rcsp/ble/ble_manager.h"

namespace vemora::rcsp {

QString toString(BleAdapterState state)
{
    switch (state) {
    case BleAdapterState::on: return QStringLiteral("BleAdapterState.on");
    case BleAdapterState::off: return QStringLiteral("BleAdapterState.off");
    case BleAdapterState::unauthorized: return QStringLiteral("BleAdapterState.unauthorized");
    }
    // Reached when the value matches no enumerator, for example after a cast; the result is a null
    // string.
    return {};
}

QString toString(BleConnectionState state)
{
    switch (state) {
    case BleConnectionState::disconnected: return QStringLiteral("BleConnectionState.disconnected");
    case BleConnectionState::connecting: return QStringLiteral("BleConnectionState.connecting");
    case BleConnectionState::connected: return QStringLiteral("BleConnectionState.connected");
    case BleConnectionState::disconnecting: return QStringLiteral("BleConnectionState.disconnecting");
    }
    return {};
}

// Ignores its argument, which works while the enum has a single value; a second one needs a switch
// here.
QString toString(BlePermissionStatus) { return QStringLiteral("BlePermissionStatus.granted"); }

} // namespace vemora::rcsp
