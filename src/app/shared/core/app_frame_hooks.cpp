#include "shared/core/app_frame_hooks.h"

#include "config/sdk_init.h"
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
    hooks.awaitSignInCheck = [](Container&) -> QCoro::Task<> { co_return; };
    hooks.installAdAttribution = [](Container&) {};
    hooks.fetchServerSettings = [](Container&) -> QCoro::Task<> { co_return; };
    hooks.initSDKs = [](Container&) -> QCoro::Task<> { co_return; };
    hooks.recoverPurchases = [](Container&) {};
    hooks.isSignedIn = [](Container&) { return false; };
    hooks.stopPreviewPlayer = [](Container&) {};
    hooks.enablePopups = [](Container&) {};
    hooks.runUpgradeCheck = [](Container&, QWidget*) -> QCoro::Task<> { co_return; };
    return hooks;
}

AppFrameHooks AppFrameHooks::defaults()
{
    AppFrameHooks hooks = inert();
    hooks.awaitSignInCheck = [](Container&) -> QCoro::Task<> {
        notPresent("the sign-in check");
        co_return;
    };
    hooks.installAdAttribution = [](Container&) { notPresent("ad attribution"); };
    hooks.fetchServerSettings = [](Container&) -> QCoro::Task<> {
        notPresent("the server settings fetch");
        co_return;
    };
    hooks.initSDKs = [](Container&) -> QCoro::Task<> { co_await vemora::initSDKs(); };
    hooks.recoverPurchases = [](Container&) { notPresent("purchase recovery"); };
    hooks.stopPreviewPlayer = [](Container&) {};
    hooks.enablePopups = [](Container&) { notPresent("the popup manager"); };
    hooks.runUpgradeCheck = [](Container&, QWidget*) -> QCoro::Task<> {
        notPresent("the upgrade check");
        co_return;
    };
    return hooks;
}

} // namespace vemora
