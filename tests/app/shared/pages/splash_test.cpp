/*
 * Drives start-up through the splash page inside a frame fixture and checks where the router
 * lands. Without a stored agreement the splash puts up the terms dialog, and the answer either
 * asks the app to exit or leads home; with the agreement stored, start-up runs its hooks and moves
 * on by itself. Preferences, hooks and the clock are put in place before the frame starts, because
 * start-up uses them from then on. The StartupSteps tests call the helper functions directly with
 * plain values and fakes, without a frame.
 */
#include "frame_fixture.h"

#include "platform/host_info.h"
#include "shared/core/startup_steps.h"
#include "shared/pages/md_page.h"
#include "shared/pages/main_shell.h"
#include "shared/pages/md_page.h"
#include "placeholder_page.h"
#include "qcoro_test_helpers.h"
#include "shared/pages/splash_page.h"
#include "shared/services/app_preferences.h"
#include "shared/widgets/overlay_dialog.h"
#include "utils/next_signal.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vemora;
using namespace std::chrono_literals;
using vemora::test::FrameFixture;

namespace {

// Runs the event loop until the top page's topmost dialog is the terms dialog, for at most five
// seconds. Each poll overwrites the pointer, so after a timeout it may hold some other dialog; the
// result of the wait decides whether it is returned. Callers must check for null before they look
// for buttons.
OverlayDialog* waitForTermsDialog(FrameFixture& f)
{
    OverlayDialog* dialog = nullptr;
    const bool shown = QTest::qWaitFor([&] {
        dialog = OverlayDialog::topmost(f.router().topPage());
        return dialog && dialog->objectName() == QLatin1String("UserTermDialog");
    }, 5000);
    return shown ? dialog : nullptr;
}

bool waitForHome(FrameFixture& f, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&] { return f.router().currentLocation() == QLatin1String("/home"); }, timeoutMs);
}

} // namespace

TEST(Splash, RefusingTheTermsClosesTheAppAndNeverReachesHome)
{
    FrameFixture f;
    f.start();
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/splash"));
    auto* splash = f.top<SplashPage>();
    ASSERT_NE(splash, nullptr);
    // The spy is attached before the dialog is answered. Its wait() below counts only signals that
    // arrive after wait() is called, so the test relies on the splash reporting the refusal from
    // the event loop, not inside the click.
    QSignalSpy finished(splash, &SplashPage::premiseFinished);
    OverlayDialog* dialog = waitForTermsDialog(f);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("refuseButton")), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(f.exitRequests(), 1);
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/splash"));
    // A refusal must not be stored as an agreement, or the next start would skip the question.
    EXPECT_FALSE(f.container().read(appPreferencesProvider)->userTermAgreed());
}

TEST(Splash, TermsAcceptedOnceAreNotAskedAgain)
{
    // Held outside the inner scope, so the stored agreement outlives the first frame. That frame
    // is destroyed at the end of the scope, before the second one is built on the same object.
    auto preferences = std::make_shared<InMemoryPreferences>();
    {
        FrameFixture f(preferences);
        f.start();
        OverlayDialog* dialog = waitForTermsDialog(f);
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("agreeButton")), Qt::LeftButton);
        ASSERT_TRUE(waitForHome(f));
        // A depth of one means home has replaced the splash; nothing is left beneath it to go back
        // to.
        EXPECT_EQ(f.router().depth(), 1);
        EXPECT_NE(f.top<MainShell>(), nullptr);
        EXPECT_EQ(preferences->getBool(QStringLiteral("USER_TERM_AGREED")), true);
        // No host information in the fixture: the fields stay empty and start-up goes on.
        EXPECT_TRUE(f.deviceInfo().osVersion.isEmpty());
        EXPECT_TRUE(f.deviceInfo().name.isEmpty());
    }
    // The next start shows no dialog.
    FrameFixture again(preferences);
    int signInChecks = 0;
    again.hooks().awaitSignInCheck = [&signInChecks](Container&) -> QCoro::Task<> {
        ++signInChecks;
        co_return;
    };
    again.start();
    ASSERT_TRUE(waitForHome(again));
    // The sign-in check runs exactly once per start, also when the terms step has nothing to ask.
    EXPECT_EQ(signInChecks, 1);
    EXPECT_EQ(OverlayDialog::topmost(nullptr), nullptr);
}

TEST(Splash, TheSplashStaysAtLeast800Milliseconds)
{
    // The chain's steps move a clock of the test's own; the splash asks that
    // clock for the rest of the floor, and stays until the wait is over.
    struct Case {
        const char* name;
        std::chrono::milliseconds signInCheck;
        std::chrono::milliseconds sdks;
        // The waits the splash is expected to ask for, in order. An empty list means it must not
        // ask at all.
        QList<std::chrono::milliseconds> waits;
    };
    // The floor is 800 ms from the start of the chain, shared by both steps: 100 + 200 leaves 500,
    // and 600 + 100 leaves 100. At exactly 800 nothing is left, and at 2000 the remainder must not
    // turn into a negative wait.
    const Case cases[] = {
        {"quickChainWaitsForTheRest", 100ms, 200ms, {500ms}},
        {"floorCountsFromTheStartOfTheChain", 600ms, 100ms, {100ms}},
        {"chainOfExactly800", 0ms, 800ms, {}},
        {"slowChainMovesOnAtOnce", 0ms, 2000ms, {}},
    };
    for (const Case& c : cases) {
        struct FakeTime {
            // Starts away from zero, so elapsed time has to be a difference of two readings. After
            // 100 + 200 ms the clock reads 1300; taken as the elapsed time itself, that would
            // already be past the floor.
            std::chrono::milliseconds now{1000};
            QList<std::chrono::milliseconds> waits;
            QTimer gate;
        };
        // Shared, because the clock's functions and both hooks keep their own copy of the pointer
        // and may use it for as long as the frame holds them.
        auto time = std::make_shared<FakeTime>();
        time->gate.setSingleShot(true);
        auto preferences = std::make_shared<InMemoryPreferences>();
        preferences->setBool(QStringLiteral("USER_TERM_AGREED"), true);
        FrameFixture f(preferences);
        SplashClock clock;
        clock.now = [time] { return time->now; };
        clock.wait = [time](std::chrono::milliseconds d) -> QCoro::Task<> {
            time->waits.append(d);
            // The wait ends only when the test starts the gate, so no real time is measured. The
            // request is recorded just before this suspension, so once the test sees it, the
            // coroutine is already listening for the timeout.
            co_await nextSignal(&time->gate, &QTimer::timeout);
            time->now += d;
        };
        // The override has to be in the container before start(), when the splash begins to read
        // the clock.
        f.container().overrideWithValue(splashClockProvider, std::make_shared<SplashClock>(clock));
        const auto signIn = c.signInCheck;
        const auto sdks = c.sdks;
        f.hooks().awaitSignInCheck = [time, signIn](Container&) -> QCoro::Task<> {
            time->now += signIn;
            co_return;
        };
        f.hooks().initSDKs = [time, sdks](Container&) -> QCoro::Task<> {
            time->now += sdks;
            co_return;
        };
        f.start();
        // Cases without a wait leave the gate closed. If the splash asked for a wait there after
        // all, it would never be released and the wait for home would time out.
        if (!c.waits.isEmpty()) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !time->waits.isEmpty(); }, 5000)) << c.name;
            // Held on the splash while the floor runs: whatever the chain set off meanwhile has run.
            ASSERT_TRUE(test::waitForPostedEvents(3)) << c.name;
            EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/splash")) << c.name;
            time->gate.start(0);
        }
        ASSERT_TRUE(waitForHome(f)) << c.name;
        // Comparing the whole list also catches a second request or one of the wrong length.
        EXPECT_EQ(time->waits, c.waits) << c.name;
    }
}

TEST(Splash, FailingStepsAreLoggedAndStartUpGoesOn)
{
    auto preferences = std::make_shared<InMemoryPreferences>();
    preferences->setBool(QStringLiteral("USER_TERM_AGREED"), true);
    FrameFixture f(preferences);
    bool recovered = false;
    f.hooks().initSDKs = [](Container&) -> QCoro::Task<> {
        throw std::runtime_error("no output device");
        // Never reached, but it makes the lambda a coroutine: the exception then travels in the
        // returned task and surfaces where that is awaited. Without it the call itself would
        // throw.
        co_return;
    };
    f.hooks().recoverPurchases = [&recovered](Container&) { recovered = true; };
    f.start();
    ASSERT_TRUE(waitForHome(f));
    // The failure of one step neither keeps the app on the splash nor stops the purchase recovery
    // hook from running.
    EXPECT_TRUE(recovered);
}

TEST(Splash, ThePlatformInitialRouteWaitsForTheSplash)
{
    auto preferences = std::make_shared<InMemoryPreferences>();
    preferences->setBool(QStringLiteral("USER_TERM_AGREED"), true);
    FrameFixture f(preferences);
    // Attached and started by hand so that the router can be given an initial location. That
    // location is held back: the splash shows first, and its end leads to the settings page in
    // place of home.
    f.attach();
    f.router().start(QStringLiteral("/settings"));
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/splash"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router().currentLocation() == QLatin1String("/settings"); }, 5000));
}

TEST(StartupSteps, ProxyDetection)
{
    struct Case {
        const char* label;
        std::map<std::string, QByteArray> env;
        bool expected;
    };
    // The first variable that is set decides, even when its value is empty: an empty http_proxy
    // gives false although HTTPS_PROXY holds a value. In the last case HTTP_PROXY is consulted
    // before the empty https_proxy, so the answer is true.
    const Case cases[] = {
        {"none", {}, false},
        {"empty_http_then_https", {{"http_proxy", ""}, {"HTTPS_PROXY", "http://p:1"}}, false},
        {"only_https_upper", {{"HTTPS_PROXY", "http://p:1"}}, true},
        {"http_lower", {{"http_proxy", "http://p:1"}}, true},
        {"order_http_upper_first", {{"HTTP_PROXY", "x"}, {"https_proxy", ""}}, true},
    };
    for (const Case& c : cases) {
        // Keeps "not set" (nullopt) apart from "set but empty" (an empty array); the second case
        // depends on that difference. Names are matched with their case.
        auto env = [&c](const char* name) -> std::optional<QByteArray> {
            auto it = c.env.find(name);
            if (it == c.env.end())
                return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(startup::detectHasProxy(env), c.expected) << c.label;
    }
}

TEST(StartupSteps, RemainingFloor)
{
    EXPECT_EQ(startup::remainingFloor(0ms), 800ms);
    EXPECT_EQ(startup::remainingFloor(300ms), 500ms);
    EXPECT_EQ(startup::remainingFloor(800ms), 0ms);
    // 800 - 2000 would be -1200; the result is held at zero.
    EXPECT_EQ(startup::remainingFloor(2000ms), 0ms);
}

TEST(StartupSteps, HostInformationFillsTheDeviceFields)
{
    struct FakeHost : HostInfoService {
        HostInformation hostInformation() override
        {
            HostInformation h;
            h.osName = QStringLiteral("Debian");
            h.osVersion = QStringLiteral("12");
            h.model = QStringLiteral("PC-1");
            h.computerName = QStringLiteral("studio");
            return h;
        }
    } host;
    DeviceInfo info;
    startup::fillHostInformation(info, host);
    // The system's name and its own version, nothing of the kernel.
    EXPECT_EQ(info.osVersion, QStringLiteral("Debian 12"));
    EXPECT_EQ(info.model, QStringLiteral("PC-1"));
    EXPECT_EQ(info.name, QStringLiteral("studio"));
    // The computer name fills two fields, the name and the product name.
    EXPECT_EQ(info.productName, QStringLiteral("studio"));
    EXPECT_EQ(info.manufacturer, QStringLiteral("APPLE"));
    EXPECT_FALSE(info.isRooted);
}

TEST(Splash, TermsLinksOpenTheDocumentsAndTheDialogAnswersAfterwards)
{
    FrameFixture f;
    f.start();
    OverlayDialog* dialog = waitForTermsDialog(f);
    ASSERT_NE(dialog, nullptr);
    auto* body = dialog->findChild<QLabel*>(QStringLiteral("termsBody"));
    ASSERT_NE(body, nullptr);
    QTextDocument shown; // the names hold word joiners, which are not seen
    shown.setHtml(body->text());
    EXPECT_TRUE(shown.toPlainText().remove(QChar(0x2060)).contains(QStringLiteral("《用户使用协议》")));
    // Emitted directly, which spares the test from finding the link's position in the laid-out
    // text.
    emit body->linkActivated(QStringLiteral("privacy_policy"));
    // Read without waiting: the document page is on top as soon as the signal returns. Only its
    // text arrives later, hence the wait below.
    auto* doc = qobject_cast<MdPage*>(f.router().topPage());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->title(), QStringLiteral("隐私政策"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !doc->text().isEmpty(); }, 5000));
    EXPECT_TRUE(doc->text().startsWith(QStringLiteral("# 隐私政策")));
    EXPECT_EQ(f.router().currentPathPattern(), QStringLiteral("/markdown/:name"));
    EXPECT_TRUE(f.router().currentLocation().startsWith(QStringLiteral("/markdown/privacy_policy")));
    // A back request pops the document; on the terms dialog it is ignored.
    f.router().handleBackRequest();
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/splash"));
    f.router().handleBackRequest();
    // The same dialog object must still be there, since the splash is waiting for its answer; the
    // click below shows that it can still give one.
    EXPECT_EQ(OverlayDialog::topmost(f.router().topPage()), dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("agreeButton")), Qt::LeftButton);
    ASSERT_TRUE(waitForHome(f));
}
