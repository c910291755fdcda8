/*
 * Reports the application version from the registry's package info service when both exist,
 * otherwise from the version set on QCoreApplication.
 */
#include "utils/platform_utils.h"

#include "platform/host_info.h"
#include "platform/plugin_registry.h"

#include <QCoreApplication>

namespace vemora {

QCoro::Task<QString> PlatformUtils::getAppVersion(PluginRegistry* registry)
{
    if (registry) {
        if (auto* packageInfo = registry->get<PackageInfoService>(plugin_keys::packageInfo))
            co_return packageInfo->version();
    }
    co_return QCoreApplication::applicationVersion();
}

} // namespace vemora
