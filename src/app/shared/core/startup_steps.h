#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace vemora {

struct DeviceInfo;
class HostInfoService;

namespace startup {

// The splash stays up at least this long, counted from the start of the chain.
inline constexpr std::chrono::milliseconds splashFloor{800};

// What is left of the floor after `elapsed` (zero when the chain took longer).
std::chrono::milliseconds remainingFloor(std::chrono::milliseconds elapsed);

// Reads one environment variable; absent when it is not set.
using EnvReader = std::function<std::optional<QByteArray>(const char* name)>;
EnvReader processEnvironment();

// The first of http_proxy, HTTP_PROXY, https_proxy, HTTPS_PROXY that is
// present decides: a non-empty value means a proxy. None present: false.
bool detectHasProxy(const EnvReader& env);

// Fills the host fields of `info` from the host information ("X-Device-Os-Version"
// is the system's name and its own version); throws when the information
// cannot be read (the caller logs and keeps the fields).
void fillHostInformation(DeviceInfo& info, HostInfoService& host);

} // namespace startup
} // namespace vemora
