/*
 * Takes one frame through the account pages in light and then in dark, keeping an image of every
 * screen under a name that ends in the mode. A pass starts signed out, signs in, and then opens
 * the pages one after another through the router; where a page loads data, the image waits until
 * the loading is over. Pages are popped once their image is kept, except feedback, which stays
 * open so that the switch to the other theme meets a live page. The installed theme outlives the
 * frame, so a pass ends by putting the light one back.
 */
#include "account_frame.h"

#include "features/profile/pages/about_page.h"
#include "features/profile/pages/dubbing_consumption_page.h"
#include "features/profile/pages/feedback_page.h"
#include "features/profile/pages/order_record_page.h"
#include "features/profile/pages/profile_page.h"
#include "features/profile/pages/settings_page.h"
#include "features/profile/pages/user_dubbing_package_page.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/theme_installer.h"

#include "contrast.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

// The account pages in both themes, over the development API's data; an open
// page follows a change of theme.
TEST(Screens, AccountPagesInBothThemes)
{
    for (const bool dark : {false, true}) {
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        AccountFrame f;
        // The theme goes in before the route is opened, so the pages of this pass are built under
        // it and need no switch.
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        f.router().go(QStringLiteral("/profile"));
        keepScreen(f.window(), f.shot(), QStringLiteral("profile_signed_out_") + mode);
        f.signIn();
        auto* profile = f.window()->findChild<ProfilePage*>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return profile->findChild<ProfileHeader*>() != nullptr; }, 5000));
        keepScreen(f.window(), f.shot(), QStringLiteral("profile_") + mode);

        auto* packages = f.open<UserDubbingPackagePage>(QStringLiteral("myPackage"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return packages->findChild<Paginator*>()->showing() == QLatin1String("list"); }, 5000));
        keepScreen(f.window(), f.shot(), QStringLiteral("my_package_") + mode);
        auto* consumption = f.open<DubbingConsumptionPage>(QStringLiteral("dubbingConsumption"),
                                                           RouteArgs{QStringLiteral("pkg-1001"), {}, {}});
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return consumption->findChild<Paginator*>()->showing() == QLatin1String("list"); }, 5000));
        keepScreen(f.window(), f.shot(), QStringLiteral("dubbing_consumption_") + mode);
        // Two pops, because the consumption page was opened on top of the packages page; with one,
        // the order records would open over the packages.
        f.router().pop();
        f.router().pop();

        auto* orders = f.open<OrderRecordPage>(QStringLiteral("orderRecord"));
        // Accepts whatever state follows loading, so an empty or error view would be kept here
        // too, unlike the two waits above, which insist on a list.
        ASSERT_TRUE(QTest::qWaitFor([&] { return orders->showing() != QLatin1String("loading"); }, 5000));
        keepScreen(f.window(), f.shot(), QStringLiteral("order_record_") + mode);
        f.router().pop();

        ASSERT_NE(f.open<SettingsPage>(QStringLiteral("settings")), nullptr);
        keepScreen(f.window(), f.shot(), QStringLiteral("settings_") + mode);
        f.router().pop();
        auto* about = f.open<AboutPage>(QStringLiteral("about"));
        ASSERT_NE(about, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !about->isChecking(); }, 5000));
        keepScreen(f.window(), f.shot(), QStringLiteral("about_") + mode);
        f.router().pop();
        ASSERT_NE(f.open<FeedbackPage>(QStringLiteral("feedback")), nullptr);
        keepScreen(f.window(), f.shot(), QStringLiteral("feedback_") + mode);

        // The open page follows a theme change: the window's background turns.
        installTheme(dark ? AppTheme::lightTheme() : AppTheme::darkTheme());
        const QImage switched = f.shot();
        // The sample is in the middle column, five pixels above the bottom edge. rgb() returns an
        // opaque value on both sides, so a difference in alpha alone would not show.
        EXPECT_EQ(switched.pixelColor(switched.width() / 2, switched.height() - 5).rgb(),
                  AppTheme::current().colors.background.rgb());
        installTheme(AppTheme::lightTheme());
    }
}
