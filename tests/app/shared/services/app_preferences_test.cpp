#include "shared/providers/global_providers.h"
#include "shared/services/app_preferences.h"

#include <gtest/gtest.h>

using namespace vemora;

TEST(AppPreferences, FreshStoreDefaultsAndSetters)
{
    Container container;
    auto store = std::make_shared<InMemoryPreferences>();
    // Has to come before the read below: the preferences are built on this store, and without the
    // override the read throws.
    container.overrideWithValue<SharedPreferences>(sharedPreferencesProvider, store);
    auto prefs = container.read(appPreferencesProvider);
    EXPECT_FALSE(prefs->userTermAgreed());
    EXPECT_FALSE(prefs->downloadHintDismissed());
    EXPECT_EQ(prefs->lastUpdateShowTime(), 0);
    // An unset theme is reported as no value, while an unset time reads as 0.
    EXPECT_EQ(prefs->themeMode(), std::nullopt);

    prefs->setUserTermAgreed();
    prefs->setDownloadHintDismissed();
    EXPECT_TRUE(prefs->setLastUpdateShowTime(19700));
    EXPECT_EQ(store->getBool(QStringLiteral("USER_TERM_AGREED")), true);
    EXPECT_EQ(store->getBool(QStringLiteral("DOWNLOAD_HINT_DISMISSED")), true);
    EXPECT_EQ(store->getInt(QStringLiteral("LAST_UPDATE_SHOW_TIME")), 19700);
    EXPECT_EQ(&prefs->store(), store.get());
}

TEST(AppPreferences, NeedsThePreferencesOverride)
{
    Container container;
    try {
        container.read(appPreferencesProvider);
        // Reached only if the read does not throw; an exception of another type passes the catch
        // and fails the test as well.
        FAIL() << "reading without the override must fail";
    } catch (const UnimplementedError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("sharedPreferencesProvider")));
    }
}

// ---------------------------------------------------------------------------

#include "shared/services/store_launcher.h"
#include "fake_platform/recording_url_launcher.h"
#include "qcoro_test_helpers.h"
#include "utils/logger.h"

TEST(StoreLauncher, OpensTheStorePageThroughTheUrlOpenerOrReportsFalse)
{
    auto opener = std::make_shared<vemora::test::RecordingUrlLauncher>();
    StoreLauncher store(opener, QStringLiteral("https://store.example/app/vemora"));
    EXPECT_TRUE(vemora::test::runTask(store.launchStore()));
    EXPECT_EQ(opener->opened, QList<QUrl>{QUrl(QStringLiteral("https://store.example/app/vemora"))});

    // The platform's refusal is the answer.
    opener->answer = false;
    EXPECT_FALSE(vemora::test::runTask(store.launchStore()));

    QStringList lines;
    vemora::log.setOutput([&lines](const QString& l) { lines << l; });
    StoreLauncher none(opener, QString());
    EXPECT_FALSE(none.hasStorePage());
    EXPECT_FALSE(vemora::test::runTask(none.launchStore()));
    // The log function refers to the local lines, so it is taken out before they go away.
    vemora::log.setOutput(nullptr);
    // The accepted and the refused launch make two; the launcher without an address did not reach
    // the opener.
    EXPECT_EQ(opener->opened.size(), 2);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("Failed to launch App Store")));
}
