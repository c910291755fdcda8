/*
 * Drives one app window through the works screens, once per theme, and keeps a named picture of
 * each state. The served data and sign-in state are set first, then a route is opened, and the
 * picture is taken once the page reports the expected state. Pages are stacked by successive
 * pushes within a pass, so later steps depend on the session, theme and provider state left by
 * earlier ones.
 */
#include "works_frame.h"

#include "features/profile/pages/my_drafts_page.h"
#include "features/profile/pages/my_works_page.h"
#include "features/profile/pages/work_player_page.h"
#include "features/profile/providers/works_provider.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/theme_installer.h"

#include "contrast.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;
using namespace std::chrono_literals;

// The works tab signed out, empty and with works, the pushed page in select
// mode and with the edit-mode choice, the drafts box and the work player, in
// both themes; the open works page follows a theme change.
TEST(Screens, WorksPagesInBothThemes)
{
    // The ASSERT checks return from the whole test, so a failure in the light pass also skips the
    // dark one.
    for (const bool dark : {false, true}) {
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Built inside the loop, so the dark pass doesn't inherit the light pass's session or page
        // stack.
        WorksFrame f;
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        f.serve({});
        f.router().go(QStringLiteral("/works"));
        auto* tab = f.window()->findChild<MyWorksPage*>();
        ASSERT_NE(tab, nullptr);
        keepScreen(f.window(), f.shot(), QStringLiteral("works_tab_signed_out_") + mode);
        f.signIn();
        ASSERT_TRUE(QTest::qWaitFor([&] { return tab->showing() == QLatin1String("empty"); }, 5000));
        keepScreen(f.window(), f.shot(), QStringLiteral("works_tab_empty_") + mode);
        // Samples one point near the left edge; rgb() leaves alpha out of the comparison.
        EXPECT_EQ(f.shot().pixelColor(5, 300).rgb(), AppTheme::current().colors.background.rgb());

        f.serve({f.work("w1", "早安问候", true, "亲爱的顾客，早上好！今天店内全场八折，欢迎光临选购。"),
                 f.work("w2", "周末促销", true,
                        "周末大促销开始啦！所有商品买一送一，数量有限，先到先得。活动时间：本周六至周日，"
                        "地址：人民路88号。"),
                 f.work("w3", "无音频作品", false)});
        // The tab is already open, so the refresh is run to its end here and the count can be
        // checked without polling.
        runTask(f.container().read(worksProvider)->refresh());
        ASSERT_EQ(tab->items().size(), 3);
        ASSERT_TRUE(waitForPostedEvents(2)); // the list's layout settles
        keepScreen(f.window(), f.shot(), QStringLiteral("works_tab_list_") + mode);

        f.router().push(QStringLiteral("myWorks"));
        auto* page = f.waitTop<MyWorksPage>();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->items().size() == 3; }, 5000));
        f.container().read(worksProvider)->toggleSelectMode(QStringLiteral("w2"));
        keepScreen(f.window(), f.shot(), QStringLiteral("my_works_select_mode_") + mode);
        // Leaves select mode again, so the edit-mode dialog is pictured over the ordinary list.
        f.container().read(worksProvider)->toggleSelectMode();

        // The task is held rather than run to completion, because it needs the dialog's answer,
        // which is given only further down.
        auto choose = page->editWork(page->items().first()->work());
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->editModeDialog() != nullptr; }, 5000));
        ASSERT_TRUE(waitForPostedEvents(2)); // the dialog's layout settles
        keepScreen(f.window(), f.shot(), QStringLiteral("my_works_edit_mode_") + mode);
        // Answer with an empty result before running the task; in the reverse order it would wait
        // on a dialog nobody closes.
        page->editModeDialog()->finish({});
        runTask(std::move(choose));

        // A theme change reaches the open page.
        installTheme(dark ? AppTheme::lightTheme() : AppTheme::darkTheme());
        ASSERT_TRUE(waitForPostedEvents(2)); // the new style reaches the page
        const QImage switched = f.shot();
        // current() is now the opposite theme: in the dark pass the light background is expected.
        EXPECT_EQ(switched.pixelColor(5, 300).rgb(), AppTheme::current().colors.background.rgb());
        // Restores the pass's theme so the remaining pictures match the mode in their names.
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());

        f.serve({f.draft("d1", "新品上市", "新品上市，欢迎品尝！"), f.draft("d2", "未完成的草稿")});
        f.router().push(QStringLiteral("myDrafts"));
        auto* drafts = f.waitTop<MyDraftsPage>();
        ASSERT_NE(drafts, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return drafts->items().size() == 2; }, 5000));
        ASSERT_TRUE(waitForPostedEvents(2)); // the list's layout settles
        keepScreen(f.window(), f.shot(), QStringLiteral("my_drafts_") + mode);

        // Set before the page opens, since the total is expected to read 0:42.
        f.player->length = 42s;
        RouteArgs args;
        args.extra = Work::fromJson(f.work("w2", "周末促销", true,
                                           "周末大促销开始啦！所有商品买一送一，数量有限，先到先得。"));
        f.router().push(QStringLiteral("workPlayer"), args);
        auto* player = f.waitTop<WorkPlayerPage>();
        ASSERT_NE(player, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->totalText() == QLatin1String("0:42"); }, 5000));
        ASSERT_TRUE(waitForPostedEvents(2)); // the player's start has been taken up
        // Moves playback by hand, so the picture shows 0:12 of 0:42 whatever the machine's speed.
        f.player->advanceTo(12s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return player->positionText() == QLatin1String("0:12"); }, 5000));
        keepScreen(f.window(), f.shot(), QStringLiteral("work_player_") + mode);
    }
}
