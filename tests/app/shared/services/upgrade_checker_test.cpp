/*
 * Runs the upgrade check against a fake backend with a clock the test sets, and looks at what was
 * shown and which day was stored. Each check builds a new checker, so only the preferences carry
 * the once-a-day rule from one check to the next. The stored value is a count of UTC days, not a
 * time, and a forced offer neither obeys nor changes it.
 */
#include "fake_backend/backend_test_context.h"
#include "qcoro_test_helpers.h"

#include "shared/services/app_preferences.h"
#include "shared/services/upgrade_api_service.h"
#include "shared/services/upgrade_checker.h"

#include <gtest/gtest.h>

using namespace vemora;

namespace {

// Being qint64, it keeps products such as 20'000 * msPerDay (1.728e12) from overflowing an int.
constexpr qint64 msPerDay = 86'400'000;

// `ctx` has to stay declared before `prefs`, whose initialiser reads it.
struct UpgradeFixture {
    test::BackendTestContext ctx;
    std::shared_ptr<AppPreferences> prefs = std::make_shared<AppPreferences>(ctx.preferences);
    qint64 now = 20'000 * msPerDay + 5; // just after 00:00 UTC of day 20000
    QString storePage = QStringLiteral("https://store.example/app/vemora");
    QList<UpgradeInfo> shown;

    // A later call replaces the earlier answer, which lets one test go through several offers.
    void offer(QJsonObject body) { ctx.backend.onJson("GET", QStringLiteral("/api/v1/config/upgrade"), 200, body); }
    bool check()
    {
        // The clock is read through the callback, so a change to `now` counts from the next check
        // on.
        UpgradeChecker checker(std::make_shared<UpgradeApiService>(ctx.client()), prefs, storePage,
                               [this] { return now; });
        return test::runTask(checker.checkAndShowIfNeeded([] { return true; },
                                                          [this](const UpgradeInfo& i) { shown.append(i); }));
    }
    // Asks for the key itself, so a day never stored isn't confused with a stored zero.
    bool stored() const { return ctx.preferences->containsKey(AppPreferences::lastUpdateShowTimeKey); }
};

QJsonObject plainOffer()
{
    return {{QStringLiteral("has_update"), true}, {QStringLiteral("latest_version"), QStringLiteral("1.2.0")},
            {QStringLiteral("description"), QStringLiteral("修复已知问题")}};
}

// Without an address the field is left out altogether rather than sent empty.
QJsonObject forcedOffer(const QString& downloadUrl = {})
{
    QJsonObject o = plainOffer();
    o.insert(QStringLiteral("force_update"), true);
    if (!downloadUrl.isEmpty())
        o.insert(QStringLiteral("download_url"), downloadUrl);
    return o;
}

} // namespace

// Covers `has_update` false winning over `force_update` true, a server error, and a string where a
// boolean belongs. Each ends as false without an exception.
TEST(UpgradeChecker, NoUpdateOrAFailedCheckShowsAndStoresNothing)
{
    UpgradeFixture f;
    f.offer({{QStringLiteral("has_update"), false}, {QStringLiteral("force_update"), true}});
    EXPECT_FALSE(f.check());
    f.ctx.backend.onJson("GET", QStringLiteral("/api/v1/config/upgrade"), 500, QJsonObject{});
    EXPECT_FALSE(f.check());
    f.offer({{QStringLiteral("has_update"), QStringLiteral("yes")}}); // unreadable
    EXPECT_FALSE(f.check());
    EXPECT_TRUE(f.shown.isEmpty());
    EXPECT_FALSE(f.stored());
}

TEST(UpgradeChecker, PlainOfferOncePerUtcDayAndNotWhileTheClockIsBehind)
{
    UpgradeFixture f;
    f.offer(plainOffer());
    EXPECT_TRUE(f.check());
    EXPECT_EQ(f.ctx.preferences->getInt(AppPreferences::lastUpdateShowTimeKey), 20'000);
    ASSERT_EQ(f.shown.size(), 1);
    EXPECT_EQ(f.shown[0].latestVersion, QStringLiteral("1.2.0"));

    // One millisecond before day 20001 still divides down to day 20000, which equals the stored
    // day, so nothing shows.
    f.now = 20'001 * msPerDay - 1; // 23:59:59.999 the same UTC day
    EXPECT_FALSE(f.check());
    f.now = 20'001 * msPerDay; // 00:00 UTC
    EXPECT_TRUE(f.check());
    EXPECT_EQ(f.ctx.preferences->getInt(AppPreferences::lastUpdateShowTimeKey), 20'001);

    // The clock set back three days: nothing until the stored day has passed.
    f.now = 19'998 * msPerDay;
    // Day 19998 differs from the stored 20001 but is not later, so a plain offer needs a day
    // greater than the stored one, not just another one.
    EXPECT_FALSE(f.check());
    f.now = 20'001 * msPerDay + 1000;
    EXPECT_FALSE(f.check());
    f.now = 20'002 * msPerDay;
    EXPECT_TRUE(f.check());
    // Shown on days 20000, 20001 and 20002.
    EXPECT_EQ(f.shown.size(), 3);
}

// The stored day 30000 lies far ahead of the clock's 20000 and would hold back a plain offer; the
// forced one shows twice regardless and leaves it as it was.
TEST(UpgradeChecker, ForcedOfferAtEveryCheckWithoutStoringTheDay)
{
    UpgradeFixture f;
    f.ctx.preferences->setInt(AppPreferences::lastUpdateShowTimeKey, 30'000);
    f.offer(forcedOffer());
    EXPECT_TRUE(f.check());
    EXPECT_TRUE(f.check());
    ASSERT_EQ(f.shown.size(), 2);
    EXPECT_TRUE(f.shown[1].forceUpdate);
    EXPECT_EQ(f.ctx.preferences->getInt(AppPreferences::lastUpdateShowTimeKey), 30'000);
}

TEST(UpgradeChecker, ForcedOfferThatCannotBeFollowedIsOfferedAsAPlainOne)
{
    UpgradeFixture f;
    f.storePage.clear();
    // A web download address can be followed: still forced.
    f.offer(forcedOffer(QStringLiteral("https://www.vemora.cn/download")));
    EXPECT_TRUE(f.check());
    ASSERT_EQ(f.shown.size(), 1);
    EXPECT_TRUE(f.shown[0].forceUpdate);
    EXPECT_FALSE(f.stored());

    // Neither a store page nor a web download address: plain, once a day.
    f.offer(forcedOffer(QStringLiteral("ftp://files.example/vemora.deb")));
    // Shows on the same day as the forced offer before it, because that one stored nothing.
    EXPECT_TRUE(f.check());
    ASSERT_EQ(f.shown.size(), 2);
    EXPECT_FALSE(f.shown[1].forceUpdate);
    EXPECT_EQ(f.ctx.preferences->getInt(AppPreferences::lastUpdateShowTimeKey), 20'000);
    // The answer still says forced, but treated as plain it is held back by the day just stored.
    EXPECT_FALSE(f.check());
}

// Calls the checker directly because the fixture's `check()` always reports the view as present.
// With no day stored, a later check that day can still make the offer.
TEST(UpgradeChecker, ViewGoneBeforeTheAnswerShowsNothing)
{
    UpgradeFixture f;
    f.offer(plainOffer());
    UpgradeChecker checker(std::make_shared<UpgradeApiService>(f.ctx.client()), f.prefs, f.storePage,
                           [&f] { return f.now; });
    bool presented = false;
    EXPECT_FALSE(test::runTask(checker.checkAndShowIfNeeded([] { return false; },
                                                            [&](const UpgradeInfo&) { presented = true; })));
    EXPECT_FALSE(presented);
    EXPECT_FALSE(f.stored());
}
