/*
 * Builds two complete tables of start-up and shell callbacks. inert() gives every hook a body that
 * does nothing; defaults() starts from that table and puts calls to the application's services in
 * place, reached through the Container passed at call time. Two of its hooks only log a warning,
 * so start-up goes on past them.
 */
#include "shared/core/app_frame_hooks.h"

#include "config/sdk_init.h"
#include "features/auth/providers/auth_provider.h"
#include "features/payment/services/payment_recovery.h"
#include "shared/providers/app_setting_provider.h"
#include "shared/services/ads_api_service.h"
#include "shared/services/music_player.h"
#include "shared/services/ocean_engine_tracker.h"
#include "utils/logger.h"

namespace vemora {

namespace {
void notPresent(const char* service)
{
    log.w(QStringLiteral("[Startup] %1 is not present in this build; going on").arg(QString::fromLatin1(service)));
}
} // namespace

AppFrameHooks AppFrameHooks::inert()
{
    AppFrameHooks hooks;
    // An empty std::function throws when called, so even an idle hook needs a body; co_return
    // makes it a coroutine whose task can be awaited.
    hooks.awaitSignInCheck = [](Container&) -> QCoro::Task<> { co_return; };
    hooks.installAdAttribution = [](Container&) {};
    hooks.fetchServerSettings = [](Container&) -> QCoro::Task<> { co_return; };
    hooks.initSDKs = [](Container&) -> QCoro::Task<> { co_return; };
    hooks.recoverPurchases = [](Container&) {};
    hooks.stopPreviewPlayer = [](Container&) {};
    hooks.enablePopups = [](Container&) {};
    hooks.runUpgradeCheck = [](Container&, QWidget*) -> QCoro::Task<> { co_return; };
    return hooks;
}

AppFrameHooks AppFrameHooks::defaults()
{
    AppFrameHooks hooks = inert();
    // Captures nothing, so the suspended coroutine does not depend on the lambda object; the
    // container is held by reference and must outlive the task.
    hooks.awaitSignInCheck = [](Container& c) -> QCoro::Task<> {
        // Reading the notifier starts the check of the stored tokens.
        auto auth = c.read(authProvider);
        co_await auth->initialized();
    };
    hooks.installAdAttribution = [](Container& c) { OceanEngineTracker::setAdsApi(c.read(adsApiServiceProvider)); };
    hooks.fetchServerSettings = [](Container& c) -> QCoro::Task<> { co_await fetchAppSetting(c); };
    // Within this member function a plain initSDKs would name the hook field, hence the namespace.
    hooks.initSDKs = [](Container&) -> QCoro::Task<> { co_await vemora::initSDKs(); };
    hooks.recoverPurchases = [](Container& c) { PaymentRecovery::recover(c); };
    hooks.stopPreviewPlayer = [](Container& c) { c.read(musicPlayerProvider)->stop(); };
    hooks.enablePopups = [](Container&) { notPresent("the popup manager"); };
    hooks.runUpgradeCheck = [](Container&, QWidget*) -> QCoro::Task<> {
        notPresent("the upgrade check");
        co_return;
    };
    return hooks;
}

} // namespace vemora
