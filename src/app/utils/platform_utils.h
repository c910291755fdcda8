#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace vemora {

class PluginRegistry;

class PlatformUtils {
public:
    // The application's version name from the platform's package information
    // (the application object's version when the host has no such service).
    static QCoro::Task<QString> getAppVersion(PluginRegistry* registry);
};

} // namespace vemora
