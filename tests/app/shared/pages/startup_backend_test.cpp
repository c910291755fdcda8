/*
 * Runs the application's default start-up hooks against a fake backend and checks what the user
 * then meets: loaded settings, guarded tabs and the phone binding page. Stored tokens and canned
 * answers are set on the backend context first, then the router is started and followed to home.
 * The last test needs no frame and works on the context's container alone, where signing out has
 * to reset the theme mode.
 */
#include "fake_backend/backend_test_context.h"
#include "frame_fixture.h"
#include "qcoro_test_helpers.h"

#include "shared/core/app_frame_hooks.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/router_global_navigator.h"
#include "shared/core/storage_manager.h"
#include "shared/pages/main_shell.h"
#include "shared/providers/app_setting_provider.h"
#include "shared/services/app_preferences.h"
#include "shared/theme/theme_mode_notifier.h"
#include "features/auth/providers/auth_provider.h"

#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace vemora;

namespace {

// The application's own start-up hooks over the fake backend, with the router
// serving the backend road's navigator.
struct LiveFrame {
    // Declared before the frame, which is built on it, so it is also destroyed after the frame.
    test::BackendTestContext ctx;
    test::FrameFixture frame{ctx};
    AppRouter* router = &frame.router();

    LiveFrame()
    {
        ctx.preferences->setBool(AppPreferences::userTermAgreedKey, true);
        frame.hooks() = AppFrameHooks::defaults();
        frame.hooks().initSDKs = [](Container&) -> QCoro::Task<> { co_return; }; // no audio device needed here
        frame.attach();
    }
    // Tokens and backend answers must be set before this call, because start-up uses them on its
    // way to home.
    bool reachHome()
    {
        router->start();
        return QTest::qWaitFor([&] { return router->currentLocation() == QLatin1String("/home"); }, 8000);
    }
};

} // namespace

TEST(StartupWithBackend, SignedInUserGetsSettingsAndTheGuardedTabs)
{
    LiveFrame f;
    f.ctx.storeTokens(test::makeJwtExpiringIn(3600), test::makeJwtExpiringIn(86400));
    f.ctx.backend.onJson("GET", QStringLiteral("/api/v1/config/settings"), 200,
                         QJsonObject{{QStringLiteral("app_help_link"), QStringLiteral("https://help.example/app")}});
    ASSERT_TRUE(f.reachHome());
    // Read without a further wait, so the settings must have been fetched by the time home is
    // current.
    EXPECT_EQ(f.ctx.container.read(appSettingProvider)->state().appHelpLink, QStringLiteral("https://help.example/app"));
    auto* shell = qobject_cast<MainShell*>(f.router->topPage());
    ASSERT_NE(shell, nullptr);
    shell->onTabTapped(1);
    EXPECT_EQ(f.router->currentLocation(), QStringLiteral("/works"));
}

TEST(StartupWithBackend, SignedOutStartAndTheNavigatorOfTheErrorStage)
{
    LiveFrame f;
    f.ctx.backend.onJson("GET", QStringLiteral("/api/v1/config/settings"), 500, QJsonObject{});
    ASSERT_TRUE(f.reachHome()); // a failed settings fetch does not hold start-up
    auto* shell = qobject_cast<MainShell*>(f.router->topPage());
    ASSERT_NE(shell, nullptr);
    // With no tokens stored, a tap on this guarded tab ends at the login page; the signed-in
    // test's tap opens its tab.
    shell->onTabTapped(2);
    EXPECT_EQ(f.router->currentLocation(), QStringLiteral("/login"));
    f.router->go(QStringLiteral("/home"));

    // A request answered with "phone binding required" opens the binding page through the router.
    f.ctx.backend.onJson("GET", QStringLiteral("/api/v1/users/profile"), 422,
                         QJsonObject{{QStringLiteral("error"),
                                      QJsonObject{{QStringLiteral("type"), QStringLiteral("phone_binding_required")}}}});
    auto client = f.ctx.client();
    // The coroutine reads its capture from the lambda object, so that object has to live until the
    // task is done. As a named local it outlives runTask(); a temporary lambda called in place
    // would not be kept.
    auto call = [client]() -> QCoro::Task<bool> {
        // Only the navigation is under test, so an error thrown for the 422 answer is swallowed
        // here.
        try {
            co_await client->get(QStringLiteral("/api/v1/users/profile"));
        } catch (...) {
        }
        co_return true;
    };
    test::runTask(call());
    EXPECT_EQ(f.router->currentPathPattern(), QStringLiteral("/bind-phone"));
}

TEST(ThemeModeWithSignOut, SigningOutInDarkModeReturnsToTheSystemMode)
{
    test::BackendTestContext ctx;
    ctx.storeTokens(test::makeJwtExpiringIn(3600), test::makeJwtExpiringIn(86400));
    auto theme = ctx.container.read(themeModeProvider);
    theme->setThemeMode(ThemeMode::dark);
    auto auth = ctx.container.read(authProvider);
    // The restoring of the stored sign-in is finished first, so that it cannot overlap with the
    // sign-out.
    test::runTask(auth->initialized());
    test::runTask(auth->localLogout());
    EXPECT_EQ(theme->state(), ThemeMode::system);
    // The stored value has to follow too, or the next start would come up dark again.
    EXPECT_EQ(ctx.preferences->getString(QStringLiteral("theme_mode")), QStringLiteral("system"));
}
