/*
 * Checks the main shell's tabs, centre button, back handling and upgrade check through the router
 * of an application frame. The fixture replaces the hooks for the preview player, the popups and
 * the upgrade check with counters before it attaches the frame, so the tests can count calls
 * without any of these services running. The locked keyring case builds its own frame, because the
 * held keyring has to be in place before the auth provider is first read.
 */
#include "fake_backend/backend_test_context.h"
#include "fake_platform/fake_keyring.h"
#include "frame_fixture.h"
#include "qcoro_test_helpers.h"

#include "features/auth/providers/auth_provider.h"
#include "shared/services/keychain_secure_storage.h"
#include "shared/widgets/auth_required_widget.h"
#include "utils/logger.h"

#include "shared/pages/main_shell.h"
#include "shared/widgets/toast.h"

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vemora;
using vemora::test::FrameFixture;

namespace {

struct ShellFixture {
    FrameFixture f;
    int stops = 0;
    int upgradeChecks = 0;
    int popupStarts = 0;

    ShellFixture()
    {
        // The hooks capture this, so the fixture has to stay where it was built for as long as the
        // frame can call them.
        f.hooks().stopPreviewPlayer = [this](Container&) { ++stops; };
        f.hooks().enablePopups = [this](Container&) { ++popupStarts; };
        f.hooks().runUpgradeCheck = [this](Container&, QWidget*) -> QCoro::Task<> {
            ++upgradeChecks;
            co_return;
        };
        f.attach();
        f.router().go(QStringLiteral("/home"));
    }
    MainShell* shell() { return f.top<MainShell>(); }
    // Signs in from stored tokens, as a start-up with a valid session does.
    void signIn()
    {
        Container& c = f.container();
        // Goes through the token storage and the provider's own initialisation instead of setting
        // a state by hand, so the shell sees the same signed-in state as in the application.
        test::runTask(c.read(tokenStorageProvider)
                          ->saveTokens(TokenPair{test::makeJwtExpiringIn(3600), QStringLiteral("refresh")}));
        auto auth = c.read(authProvider);
        test::runTask(auth->initialized());
        ASSERT_TRUE(isAuthenticated(auth->state()));
    }
    void tap(int index)
    {
        // Items are found by object name, with an index from 0 to 3. The shell has to be the top
        // page, since shell() looks there.
        auto* item = shell()->findChild<QWidget*>(QStringLiteral("tabItem%1").arg(index));
        QTest::mouseClick(item, Qt::LeftButton);
    }
};

} // namespace

TEST(MainShell, SignedOutWorksAndDeviceTabsOpenSignIn)
{
    ShellFixture s;
    ASSERT_NE(s.shell(), nullptr);
    for (int index : {1, 2}) {
        s.f.router().go(QStringLiteral("/home"));
        s.tap(index);
        EXPECT_EQ(s.f.router().currentLocation(), QStringLiteral("/login")) << index;
        // The shell behind the sign-in page keeps its first tab selected: a refused switch must
        // not leave the bar pointing at a tab that was not opened.
        EXPECT_EQ(s.f.router().shellNavigation()->currentIndex(), 0);
    }
    // A sign-in page already on top: no second one.
    s.f.router().go(QStringLiteral("/home"));
    // Fetched while the shell is on top. With the sign-in page over it, shell() would look at the
    // wrong page and its items could not be clicked, which is why onTabTapped() is called
    // directly.
    MainShell* shell = s.shell();
    s.tap(1);
    const int depth = s.f.router().depth();
    shell->onTabTapped(2);
    EXPECT_EQ(s.f.router().depth(), depth);
    // The profile tab needs no sign-in.
    s.f.router().go(QStringLiteral("/home"));
    s.tap(3);
    EXPECT_EQ(s.f.router().currentLocation(), QStringLiteral("/profile"));
    EXPECT_EQ(s.f.router().shellNavigation()->branchPage(3)->objectName(), QStringLiteral("ProfilePage"));
}

// A keyring locked at start whose password prompt is still open: the works
// tab opens and waits on its spinner instead of asking for a sign-in; the
// keyring's answer then decides what it shows.
class LockedKeyringTab : public ::testing::TestWithParam<bool> {};

TEST_P(LockedKeyringTab, WaitsForTheKeyringInsteadOfAskingForSignIn)
{
    const bool answered = GetParam();
    vemora::log.setOutput([](const QString&) {});
    test::BackendTestContext ctx;
    auto keyring = std::make_shared<test::FakeKeyring>();
    const QString access = test::makeJwtExpiringIn(600);
    keyring->entries = {{"_ACCESS_TOKEN", access}, {"_REFRESH_TOKEN", "r"}, {"_USER_TOKEN", access}};
    // Only reads are held, as with a keyring that waits for its password. Other requests go
    // through.
    keyring->hold = [](KeyringBackend::Op op, const QString&) {
        return op == KeyringBackend::Op::read;
    };
    ctx.container.overrideWithValue<SecureStorage>(
        secureStorageProvider,
        std::make_shared<KeychainSecureStorage>(keyring, std::chrono::milliseconds(100), std::chrono::minutes(10)));
    FrameFixture f(ctx);
    f.hooks().stopPreviewPlayer = [](Container&) {
    };
    f.hooks().enablePopups = [](Container&) {
    };
    f.hooks().runUpgradeCheck = [](Container&, QWidget*) -> QCoro::Task<> {
        co_return;
    };
    auto auth = ctx.container.read(authProvider);
    // Initialisation ends although the keyring has not answered. The outcome is "pending" and not
    // "signed out", and the tab depends on this difference.
    test::runTask(auth->initialized());
    ASSERT_TRUE(auth->isSignInPending());
    f.attach();
    f.router().go(QStringLiteral("/home"));

    auto* shell = f.top<MainShell>();
    QTest::mouseClick(shell->findChild<QWidget*>(QStringLiteral("tabItem1")), Qt::LeftButton);
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/works"));
    QWidget* works = f.router().shellNavigation()->branchPage(1);
    ASSERT_NE(works, nullptr);
    auto* prompt = works->findChild<AuthRequiredWidget*>();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(prompt->isVisible());
    EXPECT_TRUE(prompt->isWaiting());

    // The hold is lifted before the answer is given, so that reads following the first one are not
    // held in turn.
    keyring->holdNothing();
    keyring->answerHeld(0, answered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->isSignInPending(); }, 5000));
    EXPECT_EQ(isAuthenticated(auth->state()), answered);
    EXPECT_FALSE(prompt->isWaiting());
    // The same widget serves both outcomes: it disappears on an unlocked keyring and turns from
    // spinner to prompt on a dismissed one.
    EXPECT_EQ(prompt->isVisible(), !answered); // signed out: the sign-in prompt shows
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/works"));
    vemora::log.setOutput(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, LockedKeyringTab, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Unlocked" : "PromptDismissed"); });

TEST(MainShell, SwitchingTabsStopsThePreviewAndKeepsBranches)
{
    ShellFixture s;
    s.signIn();
    s.tap(0); // the tab on show: nothing changes, the preview keeps playing
    EXPECT_EQ(s.stops, 0);
    s.tap(1);
    EXPECT_EQ(s.stops, 1);
    EXPECT_EQ(s.f.router().currentLocation(), QStringLiteral("/works"));
    QWidget* works = s.f.router().shellNavigation()->branchPage(1);
    EXPECT_EQ(works->objectName(), QStringLiteral("MyWorksPage"));
    EXPECT_EQ(s.f.router().shellNavigation()->branchPage(2), nullptr); // built on first show only
    s.tap(0);
    s.tap(1);
    // The same pointer as before: a branch is kept while another one is shown, so its page does
    // not lose its state.
    EXPECT_EQ(s.f.router().shellNavigation()->branchPage(1), works);
}

TEST(MainShell, CentreButtonStopsThePreviewAndOpensAnEmptyEditor)
{
    ShellFixture s;
    QTest::mouseClick(s.shell()->findChild<QToolButton*>(QStringLiteral("centreButton")), Qt::LeftButton);
    EXPECT_EQ(s.stops, 1);
    EXPECT_EQ(s.f.router().currentLocation(), QStringLiteral("/dubbing"));
    EXPECT_EQ(s.f.router().topPage()->objectName(), QStringLiteral("DubbingPage"));
}

TEST(MainShell, SecondBackWithinTwoSecondsLeaves)
{
    ShellFixture s;
    s.f.router().handleBackRequest();
    EXPECT_EQ(ToastHost::instance()->currentMessage(), QStringLiteral("再次返回退出Vemora"));
    EXPECT_EQ(s.f.exitRequests(), 0);
    s.f.router().handleBackRequest();
    EXPECT_EQ(s.f.exitRequests(), 1);
}

TEST(MainShell, BackAfterTheWindowShowsThePromptAgain)
{
    ShellFixture s;
    s.f.router().handleBackRequest();
    ASSERT_TRUE(s.shell()->leaveFlag());
    // Waits for the window to run out, with a second to spare for a slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.shell()->leaveFlag(); }, MainShell::leaveWindowMs + 1000));
    s.f.router().handleBackRequest();
    EXPECT_EQ(s.f.exitRequests(), 0);
    // The late press counts as a first one again and opens a new window.
    EXPECT_TRUE(s.shell()->leaveFlag());
}

TEST(MainShell, UpgradeCheckRunsOnceAfterTheFirstFrame)
{
    ShellFixture s;
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.upgradeChecks == 1; }, 10000));
    EXPECT_EQ(s.popupStarts, 1);
    // Showing the shell again sends a second show event, which must not start the check anew.
    s.shell()->hide();
    s.shell()->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(s.upgradeChecks, 1);

    // A shell gone before its first frame skips the check.
    ShellFixture gone;
    // Home is replaced before the event loop has run, so the shell never gets to its first frame.
    // Two passes follow, to catch a check that is posted from within the first.
    gone.f.router().go(QStringLiteral("/settings"));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(gone.upgradeChecks, 0);
}
