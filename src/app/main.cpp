#include "config/app_config.h"
#include "main_common.h"
#include "shared/core/detached_task.h"
#include "utils/logger.h"

#include <QWidget>

namespace vemora {

void appMain(PluginRegistry* registry, QWidget* window)
{
    AppConfig::env = AppEnv::prod;
    // The root view comes up when the store is ready.
    detach(mainCommon(registry, window));
}

} // namespace vemora

extern "C" Q_DECL_EXPORT int vemora_app_main(vemora::PluginRegistry* registry, QWidget* window)
{
    if (!window)
        return 1;
    vemora::appMain(registry, window);
    return 0;
}
