#pragma once

#include "shared/providers/container.h"

#include <QCoro/QCoroTask>

#include <functional>

class QWidget;

namespace vemora {

// The services the start-up chain and the main shell call that belong to
// other parts of the application. Each entry is replaced by the real call once
// that part exists; until then it logs that the service is not present and
// start-up goes on. Tests override the provider with their own.
struct AppFrameHooks {
    // Start-up chain.
    std::function<QCoro::Task<>(Container&)> awaitSignInCheck;
    std::function<void(Container&)> installAdAttribution;
    std::function<QCoro::Task<>(Container&)> fetchServerSettings;
    std::function<QCoro::Task<>(Container&)> initSDKs;
    std::function<void(Container&)> recoverPurchases; // started, not awaited

    // Main shell.
    std::function<void(Container&)> stopPreviewPlayer; // not awaited
    std::function<void(Container&)> enablePopups;
    std::function<QCoro::Task<>(Container&, QWidget*)> runUpgradeCheck;

    // The hooks of the services below the pages.
    static AppFrameHooks defaults();
    // defaults() with the hooks that open pages and dialogs (the popups, the
    // upgrade offer): the ones in force in the application. Defined with the pages.
    static AppFrameHooks inForce();
    // Hooks that do nothing at all (tests fill in what they need).
    static AppFrameHooks inert();
};

inline const Provider<AppFrameHooks> appFrameHooksProvider{
    "appFrameHooksProvider", [](Container&) { return std::make_shared<AppFrameHooks>(AppFrameHooks::inForce()); }};

} // namespace vemora
