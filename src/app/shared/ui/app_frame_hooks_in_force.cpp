/*
 * Takes the default hooks and replaces two of them: enabling popups initialises the popup manager
 * with the API client and preferences, and the upgrade check awaits the one for the shell.
 */
#include "shared/core/app_frame_hooks.h"

#include "shared/core/api_client.h"
#include "shared/services/app_preferences.h"
#include "shared/ui/popup_manager.h"
#include "shared/widgets/update_dialog.h"

namespace vemora {

AppFrameHooks AppFrameHooks::inForce()
{
    AppFrameHooks hooks = defaults();
    hooks.enablePopups = [](Container& c) {
        c.read(popupManagerProvider)->init(c.read(apiClientProvider), c.read(appPreferencesProvider));
    };
    hooks.runUpgradeCheck = [](Container& c, QWidget* shell) -> QCoro::Task<> { co_await runShellUpgradeCheck(c, shell); };
    return hooks;
}

} // namespace vemora
