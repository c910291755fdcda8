/*
 * Provides independent start-up helpers for the splash delay, proxy detection and host details.
 */
#include "shared/core/startup_steps.h"

#include "platform/host_info.h"
#include "shared/models/device_info.h"


namespace vemora::startup {

std::chrono::milliseconds remainingFloor(std::chrono::milliseconds elapsed)
{
    // With the 800 ms floor, 300 ms elapsed leaves 500 ms; 1000 ms would give -200 and becomes
    // zero.
    const auto remaining = splashFloor - elapsed;
    return remaining.count() > 0 ? remaining : std::chrono::milliseconds(0);
}

EnvReader processEnvironment()
{
    return [](const char* name) -> std::optional<QByteArray> {
        // qgetenv returns an empty array for unset and empty variables alike, so presence is
        // tested first.
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qgetenv(name);
    };
}

bool detectHasProxy(const EnvReader& env)
{
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"}) {
        // Tests presence, not content: an empty http_proxy ends the search with false even if
        // HTTPS_PROXY has a value.
        if (const auto value = env(name))
            return !value->isEmpty();
    }
    return false;
}

void fillHostInformation(DeviceInfo& info, HostInfoService& host)
{
    const HostInformation h = host.hostInformation();
    info.osVersion = (h.osName.trimmed() + QLatin1Char(' ') + h.osVersion.trimmed()).trimmed();
    info.model = h.model;
    info.manufacturer = QStringLiteral("APPLE");
    info.name = h.computerName;
    info.productName = h.computerName;
    info.isEmulator = false;
}

} // namespace vemora::startup
