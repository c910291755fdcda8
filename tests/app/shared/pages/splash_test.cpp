#include "frame_fixture.h"

#include "platform/host_info.h"
#include "shared/core/startup_steps.h"
#include "shared/pages/md_page.h"
#include "shared/pages/main_shell.h"
#include "shared/pages/placeholder_page.h"
#include "shared/pages/splash_page.h"
#include "shared/services/app_preferences.h"
#include "shared/widgets/overlay_dialog.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace std::chrono_literals;
using vemora::test::FrameFixture;

namespace {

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
    QSignalSpy finished(splash, &SplashPage::premiseFinished);
    OverlayDialog* dialog = waitForTermsDialog(f);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("refuseButton")), Qt::LeftButton);
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_EQ(f.exitRequests(), 1);
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/splash"));
    EXPECT_FALSE(f.container().read(appPreferencesProvider)->userTermAgreed());
}

TEST(Splash, TermsAcceptedOnceAreNotAskedAgain)
{
    auto preferences = std::make_shared<InMemoryPreferences>();
    {
        FrameFixture f(preferences);
        f.start();
        OverlayDialog* dialog = waitForTermsDialog(f);
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("agreeButton")), Qt::LeftButton);
        ASSERT_TRUE(waitForHome(f));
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
    EXPECT_EQ(signInChecks, 1);
    EXPECT_EQ(OverlayDialog::topmost(nullptr), nullptr);
}

TEST(Splash, TheSplashStaysAtLeast800Milliseconds)
{
    struct Case {
        std::chrono::milliseconds chain;
        qint64 atLeast; // the 2 s chain's own timer is a coarse one
        qint64 below;
    };
    for (const Case& c : {Case{300ms, 800, 1800}, Case{2000ms, 1900, 2700}}) {
        auto preferences = std::make_shared<InMemoryPreferences>();
        preferences->setBool(QStringLiteral("USER_TERM_AGREED"), true);
        FrameFixture f(preferences);
        const auto chain = c.chain;
        f.hooks().initSDKs = [chain](Container&) -> QCoro::Task<> { co_await QCoro::sleepFor(chain); };
        QElapsedTimer clock;
        clock.start();
        f.start();
        ASSERT_TRUE(waitForHome(f, 6000));
        const qint64 took = clock.elapsed();
        EXPECT_GE(took, c.atLeast) << c.chain.count();
        EXPECT_LT(took, c.below) << c.chain.count();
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
        co_return;
    };
    f.hooks().recoverPurchases = [&recovered](Container&) { recovered = true; };
    f.start();
    ASSERT_TRUE(waitForHome(f));
    EXPECT_TRUE(recovered);
}

TEST(Splash, ThePlatformInitialRouteWaitsForTheSplash)
{
    auto preferences = std::make_shared<InMemoryPreferences>();
    preferences->setBool(QStringLiteral("USER_TERM_AGREED"), true);
    FrameFixture f(preferences);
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
    const Case cases[] = {
        {"none", {}, false},
        {"empty_http_then_https", {{"http_proxy", ""}, {"HTTPS_PROXY", "http://p:1"}}, false},
        {"only_https_upper", {{"HTTPS_PROXY", "http://p:1"}}, true},
        {"http_lower", {{"http_proxy", "http://p:1"}}, true},
        {"order_http_upper_first", {{"HTTP_PROXY", "x"}, {"https_proxy", ""}}, true},
    };
    for (const Case& c : cases) {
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
    EXPECT_EQ(startup::remainingFloor(2000ms), 0ms);
}

TEST(StartupSteps, HostInformationFillsTheDeviceFields)
{
    struct FakeHost : HostInfoService {
        HostInformation hostInformation() override
        {
            return {QStringLiteral("Debian GNU/Linux"), 12, 5, 0, QStringLiteral("PC-1"), QStringLiteral("studio")};
        }
    } host;
    DeviceInfo info;
    startup::fillHostInformation(info, host);
    EXPECT_EQ(info.osVersion, QStringLiteral("Debian GNU/Linux 12.5.0"));
    EXPECT_EQ(info.model, QStringLiteral("PC-1"));
    EXPECT_EQ(info.name, QStringLiteral("studio"));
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
    EXPECT_TRUE(body->text().contains(QStringLiteral("《用户使用协议》")));
    emit body->linkActivated(QStringLiteral("privacy_policy"));
    auto* doc = qobject_cast<MdPage*>(f.router().topPage());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->title(), QStringLiteral("隐私政策"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !doc->text().isEmpty(); }, 5000));
    EXPECT_TRUE(doc->text().startsWith(QStringLiteral("# 隐私政策")));
    // A back request pops the document; on the terms dialog it is ignored.
    f.router().handleBackRequest();
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/splash"));
    f.router().handleBackRequest();
    EXPECT_EQ(OverlayDialog::topmost(f.router().topPage()), dialog);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("agreeButton")), Qt::LeftButton);
    ASSERT_TRUE(waitForHome(f));
}
