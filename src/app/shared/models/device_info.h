#pragma once

#include <QString>

namespace vemora {

// The running machine as the request headers describe it. One instance lives
// for the process: created empty at start-up and filled in place by the splash,
// so every holder sees the filled values.
struct DeviceInfo {
    QString osVersion;
    QString manufacturer;
    QString model;
    QString name;
    QString productName;
    bool isEmulator = false;
    bool isRooted = false;
    bool hasProxy = false;
    QString appVersion;
};

} // namespace vemora
