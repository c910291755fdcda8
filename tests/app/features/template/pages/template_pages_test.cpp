/*
 * Drives the template library and the template search through real routes and mouse clicks, with
 * the fake backend answering. openLibrary and openSearch put the opener at the bottom of the
 * stack, push the page under test and hand back both the page and the optional that its result
 * will land in. The tests then wait for a card or a page state, act on it, and compare what is
 * shown, what the opener received and how many requests were made. Where timing matters, replies
 * are held back in the backend or the typing pause runs on a manual clock.
 */
#include "pages_frame.h"
#include "qcoro_test_helpers.h"
#include "scripted_store/manual_clock.h"

#include "features/template/pages/template_page.h"
#include "features/template/pages/template_search_page.h"
#include "features/template/providers/template_provider.h"
#include "features/template/widgets/search_pill.h"
#include "features/template/widgets/template_card_list.h"
#include "features/template/widgets/template_list_item.h"
#include "shared/widgets/paginator.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kCategories = QStringLiteral("/api/v1/templates/categories");
const QString kTemplates = QStringLiteral("/api/v1/templates");

// A page of templates named by id, the dubbing name "<prefix><id>".
QJsonObject templatePage(const QStringList& ids, const QString& prefix = QStringLiteral("模板"),
                         const QJsonValue& cursor = QJsonValue::Null)
{
    // With ids {"a", "b"} and prefix "促销" the names are "促销a" and "促销b". The default null cursor
    // tells that no further page follows; a string announces one.
    QJsonArray data;
    for (const QString& id : ids)
        data.append(QJsonObject{{"id", id}, {"param", QJsonObject{{"dubbing_name", prefix + id}, {"text", "内容" + id}}}});
    return {{"data", data}, {"pagination", QJsonObject{{"next_cursor", cursor}}}};
}

// `categoryId` travels as the route's extra, and an empty any stands for no wish. `result` is
// replaced before the wait, so it belongs to this push even if the page does not come up and null
// is returned.
TemplatePage* openLibrary(PagesFrame& f, std::shared_ptr<std::optional<std::any>>& result, std::any categoryId = {})
{
    f.goTo(QStringLiteral("/opener"));
    result = f.open(QStringLiteral("templates"), std::move(categoryId));
    return f.waitTop<TemplatePage>();
}

// Waits up to 5 s for a real card with this id below `root`, and gives null if none comes. The
// pointer belongs to the list and holds no longer than the list keeps the card.
TemplateListItem* waitCard(QWidget* root, const QString& id)
{
    TemplateListItem* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            // isVisibleTo leaves out cards inside a hidden ancestor, such as another tab's list,
            // but accepts a card scrolled out of view. Skeletons are placeholders and do not
            // count.
            for (auto* card : root->findChildren<TemplateListItem*>())
                if (card->item().id == id && card->isVisibleTo(root->window()) && !card->isSkeleton())
                    found = card;
            return found != nullptr;
        },
        5000);
    return shown ? found : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// The library.

struct FirstTabCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ between the cases.
    const char* name;
    std::any extra;
    // The tab expected to open; 0 is also where a missing or unknown category ends up.
    int index;
};

class LibraryFirstTab : public ::testing::TestWithParam<FirstTabCase> {};

TEST_P(LibraryFirstTab, OpensOnTheNamedCategoryOrTheFirst)
{
    PagesFrame f;
    std::shared_ptr<std::optional<std::any>> result;
    TemplatePage* page = openLibrary(f, result, GetParam().extra);
    ASSERT_NE(page, nullptr);
    // The page may be on top before it has its categories. Until a tab is chosen the index is
    // negative and cannot be used to look up a list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->currentTabIndex() >= 0; }, 5000));
    EXPECT_EQ(page->currentTabIndex(), GetParam().index);
    const QString id = page->listView(GetParam().index)->categoryId();
    // The selection follows the tab after the first frame, and only that tab's list loads.
    auto ui = f.container().read(templateListUiProvider);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui->state().selectedCategoryId == id; }, 5000));
    // t1 is a card of the first category and t3 one of "greeting", so the card proves that the
    // right list was filled.
    ASSERT_NE(waitCard(page, GetParam().index == 0 ? QStringLiteral("t1") : QStringLiteral("t3")), nullptr);
    // Counted once a card is there, so the list's own request is included; a load for another tab
    // would make it 2.
    EXPECT_EQ(f.requests(kTemplates), 1);
    EXPECT_EQ(page->tabs().at(GetParam().index)->property("selected").toBool(), true);
}

INSTANTIATE_TEST_SUITE_P(Extra, LibraryFirstTab,
                         ::testing::Values(FirstTabCase{"None", std::any{}, 0},
                                           FirstTabCase{"Unknown", QStringLiteral("no-such-category"), 0},
                                           FirstTabCase{"Known", QStringLiteral("greeting"), 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TemplateLibrary, LoadedCategoriesShowTheTabsOnTheFirstFrame)
{
    PagesFrame f;
    auto categories = f.container().read(templateCategoriesProvider);
    // Reading the provider is enough to start the load; the page is opened only when the
    // categories are in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<TemplateCategoriesLoaded>(categories->state()); }, 5000));
    std::shared_ptr<std::optional<std::any>> result;
    TemplatePage* page = openLibrary(f, result);
    ASSERT_NE(page, nullptr);
    // Checked without a wait: the tabs must be there as soon as the page is found on top. The
    // single request below shows that the page used the categories already loaded.
    EXPECT_EQ(page->showing(), QStringLiteral("tabs"));
    EXPECT_EQ(f.requests(kCategories), 1);
}

TEST(TemplateLibrary, AnEmptyCategoryListShowsNoDataWithRetryAndNoStrip)
{
    PagesFrame f;
    // Replaces the catalogue's answer, and must do so before the page opens and asks for it.
    f.ctx.backend.onJson("GET", kCategories, 200, QJsonArray{});
    std::shared_ptr<std::optional<std::any>> result;
    TemplatePage* page = openLibrary(f, result);
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("empty"); }, 5000));
    auto* empty = page->findChild<DefaultEmptyIndicator*>();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->message(), QStringLiteral("暂无数据"));
    EXPECT_FALSE(page->findChild<QWidget*>(QStringLiteral("templateTabStrip"))->isVisibleTo(page));
    // The answer changes before the retry, since a second empty list would look just like the
    // first and could not show that the button worked.
    f.ctx.backend.onJson("GET", kCategories, 500, QJsonObject{{"error", QJsonObject{{"type", "internal_server_error"}, {"message", "分类出错"}}}});
    QTest::mouseClick(empty->findChild<QPushButton*>(QStringLiteral("actionButton")), Qt::LeftButton);
    // Waiting for the second request first separates a button that does nothing from an answer
    // that is not shown.
    ASSERT_TRUE(f.ctx.backend.waitForRequests(kCategories, 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("error"); }, 5000));
    EXPECT_EQ(page->findChild<DefaultErrorIndicator*>()->message(), QStringLiteral("分类出错"));
}

TEST(TemplateLibrary, SwitchingTabsAndBackKeepsTheScrollPositionWithoutARequest)
{
    // Lower than the default 760, so that the first list overflows and can be scrolled.
    PagesFrame f(false, QSize(390, 520));
    std::shared_ptr<std::optional<std::any>> result;
    TemplatePage* page = openLibrary(f, result);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(waitCard(page, QStringLiteral("t1")), nullptr);
    QScrollBar* bar = page->listView(0)->cardList()->verticalScrollBar();
    // A scroll bar clamps its value to its maximum, so setting 120 before the cards are laid out
    // would leave a smaller number.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 150; }, 5000));
    bar->setValue(120);

    QTest::mouseClick(page->tabs().at(1), Qt::LeftButton);
    ASSERT_NE(waitCard(page, QStringLiteral("t3")), nullptr);
    EXPECT_FALSE(page->listView(0)->isVisible());
    QTest::mouseClick(page->tabs().at(0), Qt::LeftButton);
    // No waits from here on: the first list was hidden, not destroyed, so it must be back at once
    // with its old position.
    EXPECT_EQ(page->currentTabIndex(), 0);
    EXPECT_TRUE(page->listView(0)->isVisible());
    EXPECT_EQ(bar->value(), 120);
    // One request for each category, although the first tab was shown twice: coming back loads
    // nothing.
    EXPECT_EQ(f.requests(kTemplates, QStringLiteral("category_id=shop")), 1);
    EXPECT_EQ(f.requests(kTemplates, QStringLiteral("category_id=greeting")), 1);
    EXPECT_EQ(f.container().read(templateListUiProvider)->state().selectedCategoryId, QStringLiteral("shop"));
}

TEST(TemplateLibrary, TheBackButtonAndEscapeReturnNothingAndStopThePreview)
{
    // Each way back gets a frame of its own, since the first pass ends with the page closed. The
    // second pass calls the router's back handler directly and sends no key event.
    for (const bool escape : {false, true}) {
        PagesFrame f;
        std::shared_ptr<std::optional<std::any>> result;
        TemplatePage* page = openLibrary(f, result);
        ASSERT_NE(page, nullptr);
        TemplateListItem* card = waitCard(page, QStringLiteral("t1"));
        ASSERT_NE(card, nullptr);
        auto music = f.container().read(musicPlayerProvider);
        runTask(music->play(card->item().audioUrl().value_or(QString()), false));
        // The preview must really be playing before the page closes, or the later check that it
        // stopped would pass without proving anything.
        ASSERT_TRUE(QTest::qWaitFor([&] { return music->state().isPlaying; }, 10000));
        if (escape)
            f.router->handleBackRequest();
        else
            QTest::mouseClick(page->findChild<QToolButton*>(QStringLiteral("backButton")), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 5000));
        // The outer optional is set because the page closed; the any inside is empty because no
        // template was chosen.
        EXPECT_FALSE(result->value().has_value());
        // Polled, because the player may stop a little after the result arrives.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !music->state().isPlaying; }, 5000));
        EXPECT_EQ(f.router->currentRouteName(), QStringLiteral("opener"));
    }
}

TEST(TemplateLibrary, MakeOnACardHandsTheTemplateToTheOpener)
{
    PagesFrame f;
    std::shared_ptr<std::optional<std::any>> result;
    // Opened on "greeting", the tab that holds t4, so no tab has to be switched first.
    TemplatePage* page = openLibrary(f, result, QStringLiteral("greeting"));
    ASSERT_NE(page, nullptr);
    TemplateListItem* card = waitCard(page, QStringLiteral("t4"));
    ASSERT_NE(card, nullptr);
    QTest::mouseClick(card->makeButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 5000));
    // A result of another type would come out as "<no template>" here and fail the comparison.
    EXPECT_EQ(templateIdOf(*result), QStringLiteral("t4"));
}

TEST(TemplateLibrary, ATemplateChosenInTheSearchClosesBothPagesForTheOpener)
{
    PagesFrame f;
    std::shared_ptr<std::optional<std::any>> result;
    TemplatePage* page = openLibrary(f, result);
    ASSERT_NE(page, nullptr);
    QTest::mouseClick(page->findChild<SearchPill*>(QStringLiteral("templateSearchBox")), Qt::LeftButton);
    auto* search = f.waitTop<TemplateSearchPage>();
    ASSERT_NE(search, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->field()->hasFocus(); }, 5000));
    typeText(search->field(), QStringLiteral("开业"));
    // Looked for below the search page, so a card of the library underneath cannot be taken for a
    // search result. The wait covers the typing pause, the request and the layout.
    TemplateListItem* card = waitCard(search, QStringLiteral("t10"));
    ASSERT_NE(card, nullptr) << search->showing().toStdString() << " " << search->field()->text().toStdString();
    QTest::mouseClick(card->makeButton(), Qt::LeftButton);
    // This optional belongs to the push of the library, not of the search, so it is filled only
    // once the library has passed the choice on and closed too.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 5000));
    EXPECT_EQ(templateIdOf(*result), QStringLiteral("t10"));
    EXPECT_EQ(f.router->currentRouteName(), QStringLiteral("opener"));
    // A depth of 1 leaves just the opener, which shows that both pages are gone.
    EXPECT_EQ(f.router->depth(), 1);
}

// ---------------------------------------------------------------------------
// The search.

TemplateSearchPage* openSearch(PagesFrame& f, std::shared_ptr<std::optional<std::any>>& result)
{
    // The search is pushed straight onto the opener, without the library, so `result` receives
    // what the search page itself returns.
    f.goTo(QStringLiteral("/opener"));
    result = f.open(QStringLiteral("templateSearch"));
    auto* page = f.waitTop<TemplateSearchPage>();
    // Null unless the field takes the focus in time.
    if (page && !QTest::qWaitFor([&] { return page->field()->hasFocus(); }, 5000))
        return nullptr;
    return page;
}

TEST(TemplateSearch, TheHintShowsWhileTheFieldIsEmptyAlsoAfterDeletingTheText)
{
    PagesFrame f;
    auto clock = std::make_shared<ManualUiClock>();
    // Put in place before the list state is read and the page opened, so that the pauses after
    // typing wait on this clock and real time cannot end them.
    f.container().overrideWithValue<UiClock>(uiClockProvider, clock);
    // A search left over from an earlier visit is cleared.
    auto ui = f.container().read(templateListUiProvider);
    ui->setSearchKeyword(QStringLiteral("旧词"));
    std::shared_ptr<std::optional<std::any>> result;
    TemplateSearchPage* page = openSearch(f, result);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(ui->state().searchKeyword, QString());
    EXPECT_EQ(page->showing(), QStringLiteral("hint"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("searchHint"))->text(), QStringLiteral("输入关键词搜索模板"));
    typeText(page->field(), QStringLiteral("新"));
    // One character is enough to leave the hint, and as the clock stands still, no search has
    // begun.
    EXPECT_EQ(page->showing(), QStringLiteral("noResults"));
    QTest::keyClick(page->field(), Qt::Key_Backspace);
    EXPECT_EQ(page->showing(), QStringLiteral("hint"));
    // The pauses after the keys end: an empty field searches nothing.
    const std::chrono::milliseconds pause(TemplateListUi::kDebounceMs);
    // Ends the waits of exactly this length and tells how many there were. The test needs at least
    // one, or the check for no requests would prove nothing.
    const int pauses = clock->fire(pause);
    ASSERT_GE(pauses, 1); // the field waits on this clock
    // Firing the clock only releases the waiters. The test lets them all wake and then gives the
    // event loop a few turns, so that a request they caused would have been sent before it counts.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->woken() == pauses; }, 5000));
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_EQ(clock->pending(pause), 0);
    EXPECT_EQ(f.requests(kTemplates), 0);
}

TEST(TemplateSearch, NoResultsDuringTheDebounceThenTheSkeletonThenTheResults)
{
    PagesFrame f;
    // Held before anything is typed, so the search stays unanswered and the skeleton lasts until
    // the release below.
    auto held = f.ctx.backend.hold("GET", kTemplates);
    std::shared_ptr<std::optional<std::any>> result;
    TemplateSearchPage* page = openSearch(f, result);
    ASSERT_NE(page, nullptr);
    typeText(page->field(), QStringLiteral("促销"));
    // The event loop has not run since the last key, so the pause cannot have ended yet.
    EXPECT_EQ(page->showing(), QStringLiteral("noResults"));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("noResults"))->text(), QStringLiteral("未找到相关模板"));
    // The arrival of the request marks the end of the pause, and from then on the skeleton is due.
    ASSERT_TRUE(held->waitFor(1));
    EXPECT_EQ(page->showing(), QStringLiteral("skeleton"));
    // Two keys were typed, yet the first request carries both characters: the first key alone
    // started no search.
    EXPECT_EQ(held->exchanges().first()->request().query.queryItemValue(QStringLiteral("keyword")), QStringLiteral("促销"));
    held->releaseAll(FakeResponse::json(200, templatePage({"a", "b"}, QStringLiteral("促销"), QStringLiteral("next"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("results"); }, 5000));
    EXPECT_EQ(page->results()->column()->cards().size(), 2);
    // More may come: the footer never tells of the end. Two cards do not fill
    // the view, so the next page may already be on its way.
    const QString footer = page->results()->column()->footer()->showing();
    EXPECT_TRUE(footer == QLatin1String("none") || footer == QLatin1String("loading")) << footer.toStdString();
}

TEST(TemplateSearch, EarlierResultsStayHighlightedWithTheNewWordsUntilTheNewSearchStarts)
{
    PagesFrame f;
    std::shared_ptr<std::optional<std::any>> result;
    TemplateSearchPage* page = openSearch(f, result);
    ASSERT_NE(page, nullptr);
    typeText(page->field(), QStringLiteral("开"));
    TemplateListItem* card = waitCard(page, QStringLiteral("t10"));
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->keyword(), QStringLiteral("开"));
    // Held only now, so that the first search was answered normally and just the one for "开业"
    // waits.
    auto held = f.ctx.backend.hold("GET", kTemplates);
    typeText(page->field(), QStringLiteral("业"));
    // Checked before the event loop runs again, so these are still the cards found for "开"; the
    // same card now carries the longer keyword, without having been fetched anew.
    EXPECT_EQ(page->showing(), QStringLiteral("results"));
    EXPECT_EQ(card->keyword(), QStringLiteral("开业"));
    ASSERT_TRUE(held->waitFor(1));
    EXPECT_EQ(page->showing(), QStringLiteral("skeleton"));
    // An empty page with no cursor: the search is over and found nothing, so the earlier cards
    // must not come back.
    held->releaseAll(FakeResponse::json(200, templatePage({}, QString())));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->showing() == QLatin1String("noResults"); }, 5000));
}

TEST(TemplateSearch, CancelReturnsNothing)
{
    PagesFrame f;
    std::shared_ptr<std::optional<std::any>> result;
    TemplateSearchPage* page = openSearch(f, result);
    ASSERT_NE(page, nullptr);
    // Nothing was typed, so cancelling must close the page even though no search ever ran.
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("templateSearchCancel")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 5000));
    EXPECT_FALSE(result->value().has_value());
}
