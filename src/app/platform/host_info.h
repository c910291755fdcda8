#pragma once

#include <QString>

namespace vemora {

struct HostInformation {
    QString osName;          // the system's name, e.g. "Debian"
    QString osVersion;       // the system's own version, e.g. "12"
    QString model;           // the machine's model identifier
    QString computerName;
};

// Host and device information of the running machine.
class HostInfoService {
public:
    virtual ~HostInfoService() = default;
    // Throws std::runtime_error when the information cannot be read.
    virtual HostInformation hostInformation() = 0;
};

// The application's own package information.
class PackageInfoService {
public:
    virtual ~PackageInfoService() = default;
    virtual QString version() = 0;
};

} // namespace vemora
