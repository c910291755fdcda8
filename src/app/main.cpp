#include "config/app_config.h"
#include "main_common.h"
#include "utils/logger.h"

#include <QWidget>

namespace vemora {

void appMain(PluginRegistry* registry, QWidget* window)
{
    AppConfig::env = AppEnv::prod;
    // Started, not awaited: the root view comes up when the store is ready.
    auto task = mainCommon(registry, window);
    Q_UNUSED(task);
}

} // namespace vemora

extern "C" Q_DECL_EXPORT int vemora_app_main(vemora::PluginRegistry* registry, QWidget* window)
{
    if (!window)
        return 1;
    vemora::appMain(registry, window);
    return 0;
}
