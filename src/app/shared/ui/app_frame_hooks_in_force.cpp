#include "shared/core/app_frame_hooks.h"

#include "shared/widgets/update_dialog.h"

namespace vemora {

AppFrameHooks AppFrameHooks::inForce()
{
    AppFrameHooks hooks = defaults();
    hooks.runUpgradeCheck = [](Container& c, QWidget* shell) -> QCoro::Task<> { co_await runShellUpgradeCheck(c, shell); };
    return hooks;
}

} // namespace vemora
