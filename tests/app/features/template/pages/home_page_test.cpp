/*
 * Drives the home page inside a routed window with a fake backend and checks its layout, its taps
 * and its behaviour when requests fail. Tests open the page through a shared helper, then wait
 * until the section they need is showing, because content arrives asynchronously. Results are read
 * from the widgets, from the router's depth and top page, or from the backend's request counts. A
 * test that needs its own first answer scripts it before opening the page, since opening sends the
 * requests; otherwise the frame's defaults apply, with 3 banners and 7 featured templates.
 */
#include "pages_frame.h"
#include "qcoro_test_helpers.h"

#include "features/home/pages/home_page.h"
#include "features/home/providers/home_provider.h"
#include "features/home/widgets/category_grid_widget.h"
#include "features/home/widgets/featured_list_widget.h"
#include "features/home/widgets/home_banner_widget.h"
#include "features/home/widgets/search_bar_widget.h"
#include "features/template/pages/template_page.h"
#include "features/template/pages/template_search_page.h"
#include "features/template/widgets/template_card_list.h"
#include "features/template/widgets/template_list_item.h"
#include "shared/pages/main_shell.h"
#include "shared/providers/app_setting_provider.h"
#include "shared/widgets/banner_carousel.h"
#include "shared/widgets/paginator.h"

#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kBanners = QStringLiteral("/api/v1/config/banners");
const QString kCategories = QStringLiteral("/api/v1/templates/categories");
const QString kTemplates = QStringLiteral("/api/v1/templates");

QJsonArray categories(int n)
{
    QJsonArray out;
    for (int i = 0; i < n; ++i)
        out.append(QJsonObject{{"id", QStringLiteral("c%1").arg(i)}, {"name", QStringLiteral("分类%1").arg(i)}});
    return out;
}

// The home page is branch 0 inside the shell, not the router's top page. The result is null if
// either cast fails, so callers assert on it before use.
HomePage* goHome(PagesFrame& f)
{
    f.goTo(QStringLiteral("/home"));
    auto* shell = qobject_cast<MainShell*>(f.router->topPage());
    return shell ? qobject_cast<HomePage*>(shell->navigation()->branchPage(0)) : nullptr;
}

// The list must be on show before its cards are counted. The count has to match exactly, so a
// shorter or longer list ends in false after five seconds.
bool waitFeatured(HomePage* page, int cards)
{
    return QTest::qWaitFor([&] {
        return page->featuredList()->showing() == QLatin1String("list")
            && page->featuredList()->column()->cards().size() == cards;
    }, 5000);
}

} // namespace

// ---------------------------------------------------------------------------
// Layout arithmetic.

TEST(HomeLayout, CarouselColumnsAndHeaderArithmetic)
{
    // The height is 9/16 of the width: 375 * 9 / 16 = 210.9375. A width of 600 would give 337.5
    // but is capped at 280, and a negative width gives 0. The section is 30 px lower than the
    // carousel: 210.9375 - 30 = 180.9375.
    EXPECT_DOUBLE_EQ(HomePage::carouselHeight(375), 210.9375);
    EXPECT_DOUBLE_EQ(HomePage::sectionHeight(375), 180.9375);
    EXPECT_DOUBLE_EQ(HomePage::carouselHeight(600), 280);
    EXPECT_DOUBLE_EQ(HomePage::carouselHeight(-5), 0);
    // The values fit one column for each full 80 px, kept between 4 and 8: 335 / 80 is 4.19 and
    // gives 4, 560 gives 7, 900 would give 11 but stops at 8, and 300 would give 3 but is raised
    // to 4.
    const std::pair<double, int> columns[] = {{335, 4}, {560, 7}, {640, 8}, {900, 8}, {300, 4}};
    for (const auto& [inner, expected] : columns)
        EXPECT_EQ(CategoryGridWidget::columnsFor(inner), expected) << inner;
    // With 4 columns a page holds 12 tiles, which is three rows, so the 13th tile needs a second
    // page.
    EXPECT_EQ(CategoryGridWidget::pageCountFor(13, 4), 2);
    EXPECT_EQ(CategoryGridWidget::pageCountFor(12, 4), 1);
    // Opacity rises in a straight line between the scroll positions 150 and 250, for example (200
    // - 150) / 100 = 0.5, and is held at 0 and 1 outside that range.
    const std::pair<double, double> opacity[] = {{0, 0}, {150, 0}, {200, 0.5}, {250, 1}, {400, 1}};
    for (const auto& [position, expected] : opacity)
        EXPECT_DOUBLE_EQ(HomePage::headerOpacityAt(position), expected) << position;
}

TEST(HomeLayout, GridPagesShrinkBackAndOnePageShowsNoDots)
{
    PagesFrame f; // 390 px: 350 px inside the panel, 4 columns
    f.ctx.backend.onJson("GET", kCategories, 200, categories(13));
    HomePage* page = goHome(f);
    ASSERT_NE(page, nullptr);
    CategoryGridWidget* grid = page->categoryGrid();
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid->showing() == QLatin1String("grid"); }, 5000));
    EXPECT_EQ(grid->columns(), 4);
    EXPECT_EQ(grid->pageCount(), 2);
    EXPECT_TRUE(grid->dotsShown());
    // The second page is selected first, so that the shrink to one page below would leave the
    // index out of range if the grid did not pull it back to 0.
    grid->setCurrentPageIndex(1);
    EXPECT_EQ(grid->currentPageIndex(), 1);

    f.ctx.backend.onJson("GET", kCategories, 200, categories(5));
    runTask(page->onRefresh());
    EXPECT_EQ(grid->pageCount(), 1);
    EXPECT_EQ(grid->currentPageIndex(), 0);
    EXPECT_FALSE(grid->dotsShown());
    EXPECT_EQ(grid->tiles().size(), 5);
    // One page holds no empty row: two rows of tiles, two rows high.
    EXPECT_EQ(grid->findChild<QWidget*>(QStringLiteral("categoryPages"))->height(), 2 * CategoryItem::kHeight);
}

// The customer-service tab at the right edge stays clear of the grid's last
// column, on a phone-wide window and on a wide one.
TEST(HomeLayout, TheServiceTabLeavesTheLastColumnFree)
{
    for (const int width : {375, 800}) {
        PagesFrame f;
        f.window.resize(width, 760);
        // 16 tiles fill the last column at both widths: with 4 columns the first page holds three
        // full rows, and with 8 columns there are two full rows.
        f.ctx.backend.onJson("GET", kCategories, 200, categories(16));
        HomePage* page = goHome(f);
        ASSERT_NE(page, nullptr);
        CategoryGridWidget* grid = page->categoryGrid();
        ASSERT_TRUE(QTest::qWaitFor([&] { return grid->showing() == QLatin1String("grid"); }, 5000));
        // Pending layout events must run before positions are read, or the mapped coordinates
        // could be those from before the final layout.
        QCoreApplication::processEvents();
        QWidget* tab = page->customerServiceButton();
        const int tabLeft = tab->mapTo(page, QPoint(0, 0)).x();
        EXPECT_EQ(tabLeft + tab->width(), page->width()) << width;
        int rightmost = 0;
        for (CategoryItem* tile : grid->tiles()) {
            const int left = tile->mapTo(page, QPoint(0, 0)).x();
            if (tile->isVisibleTo(grid) && left >= 0 && left < page->width()) // the page on show
                rightmost = std::max(rightmost, left + tile->width());
        }
        // Guards the next check. If no tile were counted, rightmost would stay 0 and the
        // comparison with the tab would pass without testing anything.
        EXPECT_GT(rightmost, page->width() / 2) << width;
        EXPECT_LE(rightmost, tabLeft) << width;
    }
}

TEST(HomeLayout, TheHeaderStripFollowsTheScrollAndRepaintsOnlyOnVisibleChanges)
{
    // A window only 500 px high makes the content long enough to scroll.
    PagesFrame f(false, QSize(390, 500));
    HomePage* page = goHome(f);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFeatured(page, 7));
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    // A scroll bar clamps values to its maximum, so position 400 can only be tested once the
    // content has grown far enough.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() >= 400; }, 5000));
    const std::pair<int, double> cases[] = {{0, 0}, {150, 0}, {200, 0.5}, {250, 1}, {400, 1}};
    for (const auto& [position, expected] : cases) {
        bar->setValue(position);
        EXPECT_DOUBLE_EQ(page->headerOpacity(), expected) << position;
        // At opacity 0 the strip is hidden altogether instead of being drawn transparent, while
        // the search bar stays visible at each position.
        EXPECT_EQ(page->headerStrip()->isVisible(), expected > 0) << position;
        EXPECT_TRUE(page->searchBar()->isVisible()) << position;
    }
    // The count is taken at 200, where opacity is 0.5. Moving to 203 gives 0.53 and one repaint;
    // moving to 100 drops it to 0 and gives the second. From there to 140 the opacity stays 0, so
    // the count must not move.
    bar->setValue(200);
    const int repaints = page->headerRepaints();
    bar->setValue(203);
    EXPECT_EQ(page->headerRepaints(), repaints + 1);
    bar->setValue(100);
    EXPECT_EQ(page->headerRepaints(), repaints + 2);
    bar->setValue(120); // still transparent: nothing to repaint
    bar->setValue(140);
    EXPECT_EQ(page->headerRepaints(), repaints + 2);
}

// ---------------------------------------------------------------------------
// Actions.

struct BannerJumpCase {
    const char* name;
    std::optional<QString> action;
    std::optional<QString> link;
    QString expectedTop; // empty: nothing opens
};

class BannerJump : public ::testing::TestWithParam<BannerJumpCase> {};

TEST_P(BannerJump, OpensOnlyWhatOutsideContentMayOpen)
{
    const BannerJumpCase& c = GetParam();
    PagesFrame f;
    // Starts from a plain page at depth 1, so a depth of 2 later means that exactly one page was
    // opened.
    f.goTo(QStringLiteral("/opener"));
    QWidget* before = f.router->topPage();
    // The tap handler is static and takes the router, so the rule can be tested without building a
    // banner widget. The link goes in before the action, unlike the field order of the table.
    HomeBannerWidget::handleBannerTap(*f.router, HomeBanner{QStringLiteral("https://img/1.png"), c.link, c.action});
    QCoreApplication::processEvents();
    if (c.expectedTop.isEmpty()) {
        EXPECT_EQ(f.router->topPage(), before);
        EXPECT_EQ(f.router->depth(), 1);
    } else {
        ASSERT_EQ(f.router->depth(), 2);
        EXPECT_EQ(f.router->topPage()->objectName(), c.expectedTop);
    }
}

// There are three outcomes. A permitted page opens, and http or https addresses open in
// WebViewPage. A page path that is refused or unknown still opens something, namely ErrorPage. An
// empty target, a file or script address, or an unrecognised action opens nothing, even if a link
// is given beside that action.
INSTANTIATE_TEST_SUITE_P(
    Table, BannerJump,
    ::testing::Values(
        BannerJumpCase{"AllowedPage", "jump_page@/templates", std::nullopt, "TemplatePage"},
        BannerJumpCase{"RefusedConsole", "jump_page@/rcsp-test", std::nullopt, "ErrorPage"},
        BannerJumpCase{"RefusedRequiredExtra", "jump_page@/work-player", std::nullopt, "ErrorPage"},
        BannerJumpCase{"UnknownPath", "jump_page@/no-such-page", std::nullopt, "ErrorPage"},
        BannerJumpCase{"EmptyPageTarget", "jump_page@", std::nullopt, ""},
        BannerJumpCase{"NoActionNoLink", std::nullopt, std::nullopt, ""},
        BannerJumpCase{"HttpUrl", "jump_url@https://example.com/a", std::nullopt, "WebViewPage"},
        BannerJumpCase{"PlainLink", std::nullopt, "http://example.com/b", "WebViewPage"},
        BannerJumpCase{"FileUrl", "jump_url@file:///etc/passwd", std::nullopt, ""},
        BannerJumpCase{"ScriptUrl", "jump_url@javascript:alert(1)", std::nullopt, ""},
        BannerJumpCase{"OtherAction", "jump_online_customer_service", "https://example.com", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HomeActions, ABannerTapRunsItsAction)
{
    PagesFrame f;
    HomePage* page = goHome(f);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->bannerWidget()->showing() == QLatin1String("carousel"); }, 5000));
    BannerCarousel* carousel = page->bannerWidget()->carousel();
    EXPECT_EQ(carousel->count(), 3);
    EXPECT_EQ(carousel->currentIndex(), 0);
    QTest::mouseClick(carousel->pageButton(0), Qt::LeftButton); // "jump_page@/templates"
    EXPECT_NE(f.waitTop<TemplatePage>(), nullptr);
}

TEST(HomeActions, TheCarouselLoopsBothWaysAndFollowsADrag)
{
    PagesFrame f;
    HomePage* page = goHome(f);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->bannerWidget()->showing() == QLatin1String("carousel"); }, 5000));
    BannerCarousel* carousel = page->bannerWidget()->carousel();
    EXPECT_TRUE(carousel->isAutoPlaying());
    // With three banners, previous() from index 0 wraps to 2. Three calls of next() then pass 0
    // and 1 and return to 2, and a fourth wraps to 0.
    carousel->previous();
    EXPECT_EQ(carousel->currentIndex(), 2);
    carousel->next();
    carousel->next();
    carousel->next();
    EXPECT_EQ(carousel->currentIndex(), 2);
    carousel->next();
    EXPECT_EQ(carousel->currentIndex(), 0);
    // A drag to the left turns to the next page and is no tap.
    QWidget* shown = carousel->pageButton(0);
    // Starting 20 px from the right edge leaves room for a drag of 160 px to the left.
    const QPoint from(shown->width() - 20, shown->height() / 2);
    // Pressing pauses the automatic turning so that the page does not move under the pointer;
    // releasing starts it again.
    QTest::mousePress(shown, Qt::LeftButton, {}, from);
    EXPECT_FALSE(carousel->isAutoPlaying());
    // The pointer moves in steps of 20 px, so the carousel sees a series of moves as in a real
    // drag, not one jump.
    for (int dx = 20; dx <= 160; dx += 20)
        QTest::mouseMove(shown, from - QPoint(dx, 0));
    QTest::mouseRelease(shown, Qt::LeftButton, {}, from - QPoint(160, 0));
    EXPECT_EQ(carousel->currentIndex(), 1);
    EXPECT_TRUE(carousel->isAutoPlaying());
    // The banner under the pointer would open the template page if the release counted as a tap,
    // so a depth of 1 shows that it did not.
    EXPECT_EQ(f.router->depth(), 1);
}

TEST(HomeActions, ACategoryTileOpensTheLibraryAndAReturnedTemplateTheEditor)
{
    PagesFrame f;
    HomePage* page = goHome(f);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->categoryGrid()->showing() == QLatin1String("grid"); }, 5000));
    // The tile is looked up by category id, not by position, so the test does not depend on the
    // order of the default categories.
    CategoryItem* greeting = nullptr;
    for (CategoryItem* tile : page->categoryGrid()->tiles())
        if (tile->category().id == QLatin1String("greeting"))
            greeting = tile;
    ASSERT_NE(greeting, nullptr);
    QTest::mouseClick(greeting, Qt::LeftButton);
    auto* library = f.waitTop<TemplatePage>();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->categoryId(), QStringLiteral("greeting"));
    TemplateListItem* card = nullptr;
    // The search is repeated inside the wait because the cards exist only after the list has been
    // answered. A card must also be visible, since it is clicked next.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (auto* c : library->findChildren<TemplateListItem*>())
            if (c->item().id == QLatin1String("t3") && c->isVisible())
                card = c;
        return card != nullptr;
    }, 5000));
    QTest::mouseClick(card->makeButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->currentRouteName() == QStringLiteral("dubbing"); }, 5000));
    // The library closes when it hands back the chosen template, so only home and the editor
    // remain: depth 2, not 3.
    EXPECT_EQ(f.router->depth(), 2);
}

TEST(HomeActions, ACancelledSearchOpensNothingAndAChosenTemplateTheEditor)
{
    PagesFrame f;
    HomePage* page = goHome(f);
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->searchBar(), Qt::LeftButton);
    auto* search = f.waitTop<TemplateSearchPage>();
    ASSERT_NE(search, nullptr);
    QTest::mouseClick(search->findChild<QPushButton*>(QStringLiteral("templateSearchCancel")), Qt::LeftButton);
    // Cancelling closes the search page and leaves home alone on the stack. The depth is checked
    // again below, after posted events have run, because an editor opened by mistake would only
    // appear then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->depth() == 1; }, 5000));
    ASSERT_TRUE(waitForPostedEvents(3)); // the empty answer has reached the home page
    EXPECT_EQ(f.router->depth(), 1);

    QTest::mouseClick(page->searchBar(), Qt::LeftButton);
    search = f.waitTop<TemplateSearchPage>();
    ASSERT_NE(search, nullptr);
    // The field must have the focus before text is typed into it, and a newly opened page may not
    // give it at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->field()->hasFocus(); }, 5000));
    typeText(search->field(), QStringLiteral("荔枝"));
    // Waiting for exactly one card makes sure that the filtered result is on show and not a longer
    // list from before.
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->results()->column()->cards().size() == 1; }, 5000));
    QTest::mouseClick(search->results()->column()->cards().first()->makeButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->currentRouteName() == QStringLiteral("dubbing"); }, 5000));
    EXPECT_EQ(f.router->depth(), 2);
}

TEST(HomeActions, TheFeaturedMakeOpensTheEditorAndSpeakersComeInOneRequest)
{
    PagesFrame f;
    HomePage* page = goHome(f);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFeatured(page, 7));
    const QList<TemplateListItem*> cards = page->featuredList()->column()->cards();
    // The request count means something only after each card has its speaker; checked earlier, it
    // could miss a request still to come. Seven cards must share one request.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return std::all_of(cards.begin(), cards.end(), [](auto* c) { return c->speaker().has_value(); });
    }, 5000));
    EXPECT_EQ(f.requests(QStringLiteral("/api/v1/speakers")), 1);
    QTest::mouseClick(cards.first()->makeButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->currentRouteName() == QStringLiteral("dubbing"); }, 5000));
}

TEST(HomeActions, TheCustomerServiceTabToastsWhenTheChatCannotOpen)
{
    const QString failed = QStringLiteral("联系微信客服失败，请确保您已经安装微信.");
    // An empty link shows the toast even when the launcher would accept it, and a good link shows
    // it when the launcher refuses. Only a link that is present and accepted stays silent.
    const struct {
        const char* link;
        bool opens;
        bool toast;
    } cases[] = {{"", true, true}, {"https://example.com/service", false, true}, {"https://example.com/service", true, false}};
    for (const auto& c : cases) {
        PagesFrame f;
        HomePage* page = goHome(f);
        ASSERT_NE(page, nullptr);
        // The setting is put in place before the click. Each case has its own frame, so a toast
        // from one case cannot be mistaken for that of the next.
        AppSetting setting;
        setting.wechatCustomerServiceLink = QString::fromLatin1(c.link);
        f.container().read(appSettingProvider)->set(setting);
        // Fixes the launcher's reply, so no real application has to be installed or started.
        f.launcher->answer = c.opens;
        QTest::mouseClick(page->customerServiceButton(), Qt::LeftButton);
        EXPECT_EQ(f.toasts->shown.contains(failed), c.toast) << c.link << c.opens;
    }
}

// ---------------------------------------------------------------------------
// Failures.

TEST(HomeFailures, FailedCategoriesShowOnlyTheErrorViewAndRetryRefreshesAll)
{
    PagesFrame f;
    f.ctx.backend.onJson("GET", kCategories, 500,
                         QJsonObject{{"error", QJsonObject{{"type", "internal_server_error"}, {"message", "分类出错"}}}});
    HomePage* page = goHome(f);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showsError(); }, 5000));
    // The error view replaces the whole page, so the search bar and the service tab must go as
    // well.
    EXPECT_FALSE(page->searchBar()->isVisible());
    EXPECT_FALSE(page->customerServiceButton()->isVisible());
    auto* error = page->findChild<DefaultErrorIndicator*>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message(), QStringLiteral("分类出错"));

    // The first banner request must be recorded before the retry. The total of 2 below then stands
    // for one request from opening the page and one from the retry.
    ASSERT_TRUE(f.ctx.backend.waitForRequests(kBanners, 1));
    f.ctx.backend.onJson("GET", kCategories, 200, categories(3));
    // Retry reloads the banners too, although only the categories had failed.
    QTest::mouseClick(error->findChild<QPushButton*>(QStringLiteral("retryButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->showsError(); }, 5000));
    EXPECT_EQ(f.requests(kBanners), 2);
    EXPECT_EQ(f.requests(kCategories), 2);
    EXPECT_TRUE(page->searchBar()->isVisible());
}

TEST(HomeFailures, FailedBannersLeaveTheSpaceEmpty)
{
    PagesFrame f;
    f.ctx.backend.onJson("GET", kBanners, 500, QJsonObject{});
    HomePage* page = goHome(f);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->bannerWidget()->showing() == QLatin1String("none"); }, 5000));
    EXPECT_FALSE(page->showsError());
    // The failed carousel keeps the height it would have had, so the sections below do not shift.
    // For content 390 px wide that is 219.375, rounded to 219.
    EXPECT_EQ(page->bannerWidget()->height(), qRound(HomePage::carouselHeight(page->scrollArea()->widget()->width())));
    ASSERT_TRUE(waitFeatured(page, 7));
}

TEST(HomeFailures, AFailedNextPageKeepsTheListAndAsksAgain)
{
    PagesFrame f(false, QSize(390, 500));
    // The first page is recognised by the missing next_cursor and succeeds with four templates;
    // each request that carries a cursor fails.
    f.ctx.backend.on("GET", kTemplates, [](const FakeExchangePtr& ex) {
        if (ex->request().query.hasQueryItem(QStringLiteral("next_cursor"))) {
            ex->respond(FakeResponse::error(500, QStringLiteral("internal_server_error")));
            return;
        }
        QJsonArray data;
        for (int i = 0; i < 4; ++i)
            data.append(QJsonObject{{"id", QStringLiteral("f%1").arg(i)},
                                    {"param", QJsonObject{{"dubbing_name", QStringLiteral("精选%1").arg(i)}}}});
        ex->respond(FakeResponse::json(200, QJsonObject{{"data", data}, {"pagination", QJsonObject{{"next_cursor", "p2"}}}}));
    });
    HomePage* page = goHome(f);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFeatured(page, 4));
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    // Without a scroll range, setting the bar to its maximum would change nothing and no further
    // page would be asked for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 5000));
    bar->setValue(bar->maximum());
    ASSERT_TRUE(f.ctx.backend.waitForRequests(kTemplates, 2));
    // The failed request must be finished before the list is checked and before the second
    // attempt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->paginator()->isLoadingMore(); }, 5000));
    EXPECT_EQ(page->featuredList()->column()->cards().size(), 4);
    // The failure leaves no trace in the footer, and the four cards already loaded stay in place.
    EXPECT_EQ(page->featuredList()->column()->footer()->showing(), QStringLiteral("none"));
    // A scroll bar reports only changes of value, so the bar has to leave the end and come back to
    // trigger another attempt.
    bar->setValue(0);
    bar->setValue(bar->maximum());
    EXPECT_TRUE(f.ctx.backend.waitForRequests(kTemplates, 3));
}

TEST(HomeFailures, TheTabKeepsItsStateAcrossTabSwitchesWithoutRequests)
{
    PagesFrame f(false, QSize(390, 500));
    HomePage* page = goHome(f);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitFeatured(page, 7));
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    // The range must reach 300 first, or the bar would clamp the position that is compared after
    // the tab switch.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() >= 300; }, 5000));
    bar->setValue(300);
    // The tab's own lists (pictures and speaker names may still be arriving).
    auto listRequests = [&] {
        return f.ctx.backend.requestCount(kBanners) + f.ctx.backend.requestCount(kCategories)
            + f.ctx.backend.requestCount(kTemplates);
    };
    const int before = listRequests();
    auto* shell = qobject_cast<MainShell*>(f.router->topPage());
    shell->navigation()->goBranch(3);
    shell->navigation()->goBranch(0);
    // The same pointer comes back, so the page was kept and not built again; the scroll position
    // survives for the same reason.
    EXPECT_EQ(shell->navigation()->branchPage(0), page);
    EXPECT_EQ(bar->value(), 300);
    // Lets work queued by the tab switch run before the requests are counted; otherwise the
    // equality could hold merely because nothing had been sent yet.
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_EQ(listRequests(), before);
}
