/*
 * Checks how the home screen's banners, categories and featured templates load from a scripted
 * backend and how they affect each other. A table covers the way a banner's action and link become
 * a type and a target; the other tests read notifiers from a container and wait for their state to
 * change. The featured list follows the first category: a changed category list restarts it, an
 * equal one leaves it alone, and a late page of an earlier category is dropped. Checks that
 * nothing happened first let posted events run, since they would otherwise pass too early.
 */
#include "fake_backend/backend_test_context.h"
#include "api_traffic.h"
#include "gtest_qt_printers.h"
#include "param_names.h"
#include "qcoro_test_helpers.h"

#include "features/home/models/banner_models.h"
#include "features/home/providers/home_provider.h"
#include "features/home/services/home_api_service.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kTemplates = QStringLiteral("/api/v1/templates");
const QString kCategories = QStringLiteral("/api/v1/templates/categories");

QJsonArray categories(const QStringList& ids)
{
    QJsonArray out;
    for (const QString& id : ids)
        out.append(QJsonObject{{"id", id}, {"name", "类" + id}});
    return out;
}

// Each page holds one template with nothing but an id, so a list's size equals the number of pages
// loaded into it.
QJsonObject page(const QString& id, const QJsonValue& cursor = QJsonValue::Null)
{
    return {{"data", QJsonArray{QJsonObject{{"id", id}}}}, {"pagination", QJsonObject{{"next_cursor", cursor}}}};
}

QStringList ids(const QList<Template>& list)
{
    QStringList out;
    for (const auto& t : list)
        out << t.id;
    return out;
}

} // namespace

// An optional target lets a row tell "no target" from an empty one: "jump_url@" gives an empty
// string, while an unknown action gives nullopt.
struct BannerCase {
    const char* name;
    std::optional<QString> action;
    std::optional<QString> link;
    BannerActionType type;
    std::optional<QString> target;
};

class BannerAction : public ::testing::TestWithParam<BannerCase> {};

TEST_P(BannerAction, TypeAndTarget)
{
    const auto& c = GetParam();
    // HomeBanner takes the link before the action, the reverse of the field order in BannerCase.
    // Both have the same type, so swapping them would still compile.
    const HomeBanner banner{QStringLiteral("https://img/1.png"), c.link, c.action};
    EXPECT_EQ(banner.actionType(), c.type);
    EXPECT_EQ(banner.actionTarget(), c.target);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BannerAction,
    ::testing::Values(
        BannerCase{"NoActionLink", std::nullopt, "https://a.cn", BannerActionType::jumpUrl, "https://a.cn"},
        BannerCase{"EmptyActionEmptyLink", "", "", BannerActionType::none, ""},
        BannerCase{"NothingAtAll", std::nullopt, std::nullopt, BannerActionType::none, std::nullopt},
        BannerCase{"JumpUrl", "jump_url@https://b.cn/x", "https://ignored", BannerActionType::jumpUrl, "https://b.cn/x"},
        BannerCase{"JumpUrlEmptyTarget", "jump_url@", std::nullopt, BannerActionType::jumpUrl, ""},
        BannerCase{"JumpPage", "jump_page@/templates", std::nullopt, BannerActionType::jumpPage, "/templates"},
        BannerCase{"CaseSensitive", "JUMP_URL@https://b.cn", std::nullopt, BannerActionType::none, std::nullopt},
        BannerCase{"CustomerService", "jump_online_customer_service", "https://c.cn", BannerActionType::none,
                   std::nullopt}),
    CaseNameOf());

TEST(HomeData, BannersLoadAndABadBannerFailsTheRequest)
{
    BackendTestContext ctx;
    ctx.backend.onJson("GET", "/api/v1/config/banners", 200,
                       QJsonArray{QJsonObject{{"image_url", "https://img/1.png"}, {"link_url", QJsonValue::Null},
                                              {"action", "jump_page@/templates"}}});
    auto banners = ctx.container.read(homeBannersProvider);
    // Reading the provider is enough to start the load; no refresh is called before this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<HomeBannerLoaded>(banners->state()); }, 5000));
    EXPECT_EQ(std::get<HomeBannerLoaded>(banners->state()).banners.first().actionType(), BannerActionType::jumpPage);

    // A banner without "image_url": the whole request fails, the refresh shows the error.
    ctx.backend.onJson("GET", "/api/v1/config/banners", 200,
                       QJsonArray{QJsonObject{{"image_url", "https://img/1.png"}}, QJsonObject{{"link_url", "x"}}});
    runTask(banners->refresh());
    ASSERT_TRUE(std::holds_alternative<HomeBannerError>(banners->state()));
    EXPECT_TRUE(std::get<HomeBannerError>(banners->state()).message.contains("image_url"));
}

TEST(HomeData, FeaturedFollowsCategoriesByValue)
{
    BackendTestContext ctx;
    ctx.backend.onJson("GET", kCategories, 200, categories({"shop", "story"}));
    // The id echoes the requested category, so "shop-1" proves which category was asked for. The
    // constant cursor "more" keeps another page available for loadMore.
    ctx.backend.on("GET", kTemplates, [](const FakeExchangePtr& ex) {
        const QString category = ex->request().query.queryItemValue("category_id");
        ex->respond(FakeResponse::json(200, page(category + "-1", "more")));
    });
    auto featured = ctx.container.read(homeFeaturedProvider);
    auto cats = ctx.container.read(homeCategoriesProvider);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<HomeFeaturedLoaded>(featured->state()); }, 5000));
    EXPECT_EQ(ids(std::get<HomeFeaturedLoaded>(featured->state()).templates), QStringList{"shop-1"});
    // The second page carries the id "shop-1" again and the list keeps both entries, hence a size
    // of 2.
    runTask(featured->loadMore());
    EXPECT_EQ(std::get<HomeFeaturedLoaded>(featured->state()).templates.size(), 2);

    // An equal category list does not restart the featured list.
    const int before = ctx.backend.requestCount(kTemplates);
    // Created after the first loads, so that it counts only the requests that start from here on.
    ApiTraffic traffic(ctx.container);
    runTask(cats->refresh());
    // The featured list has taken the new categories up, asking nothing: the
    // one request is the categories' own.
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_EQ(traffic.started(), 1);
    EXPECT_EQ(ctx.backend.requestCount(kTemplates), before);
    EXPECT_EQ(std::get<HomeFeaturedLoaded>(featured->state()).templates.size(), 2);

    // A changed one restarts from the first page of the new first category.
    ctx.backend.onJson("GET", kCategories, 200, categories({"story"}));
    runTask(cats->refresh());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto* l = std::get_if<HomeFeaturedLoaded>(&featured->state());
        return l && ids(l->templates) == QStringList{"story-1"};
    }, 5000));
    EXPECT_EQ(featured->categoryId(), "story");

    // No categories: an empty loaded list, not a loading state for ever.
    ctx.backend.onJson("GET", kCategories, 200, QJsonArray{});
    // With the only category gone, the state must be settled as soon as the refresh returns, so
    // there is no wait here.
    runTask(cats->refresh());
    ASSERT_TRUE(std::holds_alternative<HomeFeaturedLoaded>(featured->state()));
    EXPECT_TRUE(std::get<HomeFeaturedLoaded>(featured->state()).templates.isEmpty());
    EXPECT_FALSE(std::get<HomeFeaturedLoaded>(featured->state()).hasMore);
}

TEST(HomeData, FeaturedPageOfThePreviousCategoryIsDropped)
{
    BackendTestContext ctx;
    ctx.backend.onJson("GET", kCategories, 200, categories({"shop"}));
    // Template requests are held while categories are answered at once, which leaves the test to
    // decide which page arrives first.
    auto held = ctx.backend.hold("GET", kTemplates);
    auto featured = ctx.container.read(homeFeaturedProvider);
    auto cats = ctx.container.read(homeCategoriesProvider);
    ASSERT_TRUE(held->waitFor(1));
    // The first category changes while the page for "shop" is still open, so a second template
    // request goes out for "story".
    ctx.backend.onJson("GET", kCategories, 200, categories({"story"}));
    runTask(cats->refresh());
    ASSERT_TRUE(held->waitFor(2));
    // Index 1 is the request for "story". It is answered first, so its list is already on show
    // when the older page comes in.
    held->exchanges()[1]->respond(FakeResponse::json(200, page("story-1")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<HomeFeaturedLoaded>(featured->state()); }, 5000));
    // Counting starts after the page for "story" has been handled, so the one answer awaited below
    // is the late page for "shop".
    ApiTraffic traffic(ctx.container);
    held->exchanges()[0]->respond(FakeResponse::json(200, page("shop-1")));
    // The late page has arrived and has been taken up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return traffic.answered() == 1; }, 5000));
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_EQ(ids(std::get<HomeFeaturedLoaded>(featured->state()).templates), QStringList{"story-1"});
}
