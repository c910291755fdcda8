// Every list built on the paged list, against the orderings that once left a
// list stalled or showing the wrong rows: a refresh that fails while a next
// page or a keyword read is on its way.

#include "fake_backend/backend_test_context.h"
#include "features/dubbing/providers/featured_music_provider.h"
#include "features/dubbing/providers/user_music_provider.h"
#include "features/home/providers/home_provider.h"
#include "features/profile/providers/dubbing_consumption_provider.h"
#include "features/profile/providers/order_record_provider.h"
#include "features/profile/providers/user_dubbing_package_provider.h"
#include "features/profile/providers/works_provider.h"
#include "features/template/providers/template_provider.h"
#include "qcoro_test_helpers.h"

#include <QJsonArray>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using namespace vemora;
using namespace vemora::test;

namespace {

// One row that every list's model reads (each takes the fields it knows).
QJsonObject row(const QString& id)
{
    // Text fields are built from the id, so row("a") has the name "ka", the work_id "wa" and the
    // trade_no "ta". A row that lands in the wrong list or position can thus be told by its id
    // alone.
    return {{"id", id},
            {"name", "k" + id},
            {"audio_url", "https://cdn.example/" + id + ".mp3"},
            {"param", QJsonObject{{"dubbing_name", "k" + id}}},
            {"work_id", "w" + id},
            {"source_type", "package"},
            {"trade_no", "t" + id},
            {"order_type", "package"},
            {"order_status", "paid"},
            {"total_fee", 100},
            {"created_at", "2026-01-01T00:00:00Z"}};
}

// Without a cursor argument next_cursor is sent as JSON null rather than left out, as in
// page({"d"}); page({"c"}, "c2") carries the cursor that the following request has to repeat.
QJsonObject page(const QStringList& ids, const QJsonValue& cursor = QJsonValue::Null)
{
    QJsonArray rows;
    for (const QString& id : ids)
        rows.append(row(id));
    return {{"data", rows}, {"pagination", QJsonObject{{"next_cursor", cursor}}}};
}

// The list on screen: its row ids and whether it waits for a next page.
struct Shown {
    // Kept in list order, so a comparison catches rows that are missing, doubled or out of place.
    QStringList ids;
    bool loadingMore = false;
    // Also serves std::optional<Shown>, where an empty value compares unequal to any list instead
    // of failing.
    bool operator==(const Shown&) const = default;
};
void PrintTo(const Shown& s, std::ostream* os)
{
    *os << s.ids.join(',').toStdString() << (s.loadingMore ? " (loading more)" : "");
}

// Takes the rows through a pointer to member, because the loaded types name their row lists
// differently (templates, bgmList, works, items). The result is empty when the state holds another
// alternative, such as an error, which is how the tests tell "no list" from "an empty list".
template<typename Loaded, typename State, typename Rows>
std::optional<Shown> shownIn(const State& state, Rows Loaded::*rows)
{
    const Loaded* loaded = nullptr;
    // std::get_if compiles only for a variant. A list whose state is the loaded struct itself, as
    // with UserMusicState, takes the first branch and so has a value at every moment.
    if constexpr (std::is_same_v<State, Loaded>)
        loaded = &state;
    else
        loaded = std::get_if<Loaded>(&state);
    if (!loaded)
        return std::nullopt;
    Shown shown{{}, loaded->isLoadingMore};
    for (const auto& r : loaded->*rows)
        shown.ids << r.id;
    return shown;
}

// A free coroutine that takes the list by value: the parameter is copied into the coroutine frame
// and keeps the list alive until the call has finished. A lambda coroutine would keep its captures
// in the closure instead, which may be gone by the time it resumes.
template<typename N>
QCoro::Task<> refreshOf(std::shared_ptr<N> list)
{
    co_await list->refresh();
}
template<typename N>
QCoro::Task<> loadMoreOf(std::shared_ptr<N> list)
{
    co_await list->loadMore();
}
// The keyword is taken by value for the same reason as the list: it has to outlive the caller's
// argument while the coroutine is suspended.
template<typename N>
QCoro::Task<> searchOf(std::shared_ptr<N> list, QString keyword)
{
    co_await list->search(std::move(keyword));
}

// A list as the test drives it.
struct Driver {
    // Typed as QObject so that one Driver fits every list; the closures below hold their own
    // shared pointers to the concrete type.
    std::shared_ptr<QObject> list;
    std::function<QCoro::Task<>()> refresh;
    std::function<QCoro::Task<>()> loadMore;
    std::function<QCoro::Task<>(QString)> search; // empty: the list has no keyword
    // Reads the state anew at each call, so a wait loop can poll it.
    std::function<std::optional<Shown>()> shown;
};

// Erases the list's type: the test bodies see just these functions, while N and the row member
// stay inside the closures. The closures are plain functions that start the coroutines above, not
// coroutines themselves.
template<typename N, typename Loaded, typename Rows>
Driver driverOf(std::shared_ptr<N> list, Rows Loaded::*rows)
{
    Driver d;
    d.list = list;
    d.refresh = [list] {
        return refreshOf(list);
    };
    d.loadMore = [list] {
        return loadMoreOf(list);
    };
    // N is a template parameter, so a list without search() makes this condition false instead of
    // breaking the build, and d.search stays empty.
    if constexpr (requires { list->search(QString()); })
        d.search = [list](QString keyword) {
            return searchOf(list, std::move(keyword));
        };
    d.shown = [list, rows] {
        return shownIn<Loaded>(list->state(), rows);
    };
    return d;
}

// One line of the table below. The flags describe how a list differs from the others, and the
// tests choose their cases and expectations by them.
struct ListKind {
    const char* name;
    QString path;                 // where its pages come from
    bool keyword;                 // it has a keyword search
    bool failedRefreshShowsError; // a failed refresh replaces the list with the error
    // Makes the list and starts its first load.
    std::function<Driver(BackendTestContext&)> make;
};

void PrintTo(const ListKind& kind, std::ostream* os) { *os << kind.name; }

const QString kTemplates = QStringLiteral("/api/v1/templates");
const QString kWorks = QStringLiteral("/api/v1/dubbing-works");

// Some providers are ready to use once read; UserMusic, Works, Drafts and Orders also need their
// load called, and make runs it to the end. A new list joins the next-page race by its entry here,
// and the keyword race too if its keyword flag is true.
const ListKind kKinds[] = {
    {"TemplateCategory", kTemplates, false, false,
     [](BackendTestContext& ctx) {
         return driverOf(ctx.container.read(templateForCategoryProvider, QStringLiteral("c1")),
                         &TemplateListLoaded::templates);
     }},
    {"HomeFeatured", kTemplates, false, true,
     [](BackendTestContext& ctx) {
         // Registered before the provider is read, so the answer is in place whenever the list
         // asks for its categories.
         ctx.backend.onJson("GET", "/api/v1/templates/categories", 200,
                            QJsonArray{QJsonObject{{"id", "c1"}, {"name", "n"}}});
         return driverOf(ctx.container.read(homeFeaturedProvider), &HomeFeaturedLoaded::templates);
     }},
    {"MusicCategory", QStringLiteral("/api/v1/bgm"), false, false,
     [](BackendTestContext& ctx) {
         return driverOf(ctx.container.read(bgmForCategoryProvider, QStringLiteral("c1")), &BgmListLoaded::bgmList);
     }},
    {"UserMusic", QStringLiteral("/api/v1/user-bgm"), true, false,
     [](BackendTestContext& ctx) {
         auto list = ctx.container.read(userMusicProvider);
         runTask(list->load());
         return driverOf(list, &UserMusicState::bgmList);
     }},
    {"Works", kWorks, true, false,
     [](BackendTestContext& ctx) {
         auto list = ctx.container.read(worksProvider);
         runTask(list->loadWorks());
         return driverOf(list, &work_list_state::Loaded::works);
     }},
    {"Drafts", kWorks, true, false,
     [](BackendTestContext& ctx) {
         // Drafts share the path and the loaded type with Works; the provider and the load call
         // are what set the two entries apart.
         auto list = ctx.container.read(draftsProvider);
         runTask(list->loadDrafts());
         return driverOf(list, &work_list_state::Loaded::works);
     }},
    {"Packages", QStringLiteral("/api/v1/dubbing-packages"), false, false,
     [](BackendTestContext& ctx) {
         return driverOf(ctx.container.read(userDubbingPackageProvider), &UserDubbingPackageLoaded::items);
     }},
    {"Consumption", QStringLiteral("/api/v1/dubbing-packages/consumptions"), false, false,
     [](BackendTestContext& ctx) {
         return driverOf(ctx.container.read(dubbingConsumptionProvider, QStringLiteral("p1")),
                         &DubbingConsumptionLoaded::items);
     }},
    {"Orders", QStringLiteral("/api/v1/orders"), false, false,
     [](BackendTestContext& ctx) {
         auto list = ctx.container.read(orderRecordProvider);
         runTask(list->loadOrders());
         return driverOf(list, &OrderRecordListLoaded::items);
     }},
};

// Whether the failed refresh answers before the read it races, or after.
enum class Order { refreshFailsFirst, refreshFailsLast };

using RaceCase = std::tuple<ListKind, Order>;

// Test names must be unique and made of letters, digits and underscores, so the kind's name and
// the order are joined, as in "Works_RefreshFailsLast".
std::string raceName(const ::testing::TestParamInfo<RaceCase>& info)
{
    const Order order = std::get<1>(info.param);
    return std::string(std::get<0>(info.param).name)
           + (order == Order::refreshFailsFirst ? "_RefreshFailsFirst" : "_RefreshFailsLast");
}

class RaceFixture : public ::testing::TestWithParam<RaceCase> {
protected:
    // The list showing a, b with a next page behind the cursor "c1".
    Driver shownList()
    {
        const ListKind& kind = std::get<0>(GetParam());
        // The route has to answer before make runs, since make starts the first load.
        ctx.backend.onJson("GET", kind.path, 200, page({"a", "b"}, "c1"));
        Driver list = kind.make(ctx);
        // A non-fatal check, because ASSERT_TRUE returns without a value and cannot be used in a
        // function that returns a Driver. The message shows the rows that were there when the wait
        // ran out.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return list.shown() == Shown{{"a", "b"}, false};
            },
            5000))
            << (list.shown() ? list.shown()->ids.join(',').toStdString() : "no list");
        return list;
    }

    // Answers the held read `raced` with `answer` and the held refresh with a
    // failure, in the order of the case, each once the other has been taken.
    template<typename Raced, typename Refresh>
    void answerBoth(int raced, const Raced& racedTask, int refresh, const Refresh& refreshTask,
                    const QJsonObject& answer)
    {
        const auto fail = FakeResponse::error(500, "internal_server_error", "服务器开小差了");
        if (std::get<1>(GetParam()) == Order::refreshFailsFirst) {
            held->exchanges().at(refresh)->respond(fail);
            // Waiting for the task, not just sending the response, is what fixes the order: the
            // list has dealt with the failure before the other answer leaves.
            ASSERT_TRUE(QTest::qWaitFor([&] { return refreshTask.done(); }, 5000));
            held->exchanges().at(raced)->respond(FakeResponse::json(200, answer));
            ASSERT_TRUE(QTest::qWaitFor([&] { return racedTask.done(); }, 5000));
        } else {
            held->exchanges().at(raced)->respond(FakeResponse::json(200, answer));
            ASSERT_TRUE(QTest::qWaitFor([&] { return racedTask.done(); }, 5000));
            held->exchanges().at(refresh)->respond(fail);
            ASSERT_TRUE(QTest::qWaitFor([&] { return refreshTask.done(); }, 5000));
        }
    }

    BackendTestContext ctx;
    // Set by each test after shownList(), so that the first page is answered at once and just the
    // racing reads wait for the test.
    std::shared_ptr<HeldRoute> held;
};

// Two suites with one fixture, because they run over different kinds: this one over the whole
// table, the next over the lists with a keyword.
class PagedListNextPageRace : public RaceFixture {};
class PagedListKeywordRace : public RaceFixture {};

TEST_P(PagedListNextPageRace, AFailedRefreshLetsTheNextPageLand)
{
    const QString path = std::get<0>(GetParam()).path;
    Driver list = shownList();
    held = ctx.backend.hold("GET", path);
    auto more = startTask(list.loadMore());
    // The next page must have reached the backend before the refresh starts; this pins it to
    // exchange 0 and the refresh to exchange 1, the indexes given to answerBoth.
    ASSERT_TRUE(held->waitFor(1));
    EXPECT_EQ(held->exchanges().at(0)->request().query.queryItemValue("next_cursor"), "c1");
    auto refresh = startTask(list.refresh());
    ASSERT_TRUE(held->waitFor(2));
    answerBoth(0, more, 1, refresh, page({"c"}, "c2"));
    // Only this order leaves the error on screen. If the refresh fails first, the next page lands
    // after it, and even this list has to end up with a, b, c.
    if (std::get<0>(GetParam()).failedRefreshShowsError && std::get<1>(GetParam()) == Order::refreshFailsLast) {
        // This list's failed refresh replaces what it shows with the error.
        EXPECT_EQ(list.shown(), std::nullopt);
        return;
    }
    // Loading more must be false as well: a list still waiting here would be stalled, although its
    // rows are right.
    EXPECT_EQ(list.shown(), (Shown{{"a", "b", "c"}, false}));

    // The list goes on paging from the page that landed.
    auto next = startTask(list.loadMore());
    ASSERT_TRUE(held->waitFor(3));
    // The cursor comes from the page that landed: "c1" again would fetch c a second time.
    EXPECT_EQ(held->exchanges().at(2)->request().query.queryItemValue("next_cursor"), "c2");
    held->exchanges().at(2)->respond(FakeResponse::json(200, page({"d"})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return next.done(); }, 5000));
    EXPECT_EQ(list.shown(), (Shown{{"a", "b", "c", "d"}, false}));
}

TEST_P(PagedListKeywordRace, AFailedRefreshKeepsTheSearchsAnswer)
{
    Driver list = shownList();
    // Calling an empty std::function throws, so a kind wrongly marked as having a keyword stops
    // here with a plain failure.
    ASSERT_TRUE(list.search);
    held = ctx.backend.hold("GET", std::get<0>(GetParam()).path);
    auto search = startTask(list.search(QStringLiteral("k")));
    ASSERT_TRUE(held->waitFor(1));
    // Started while the search is still unanswered, so the refresh has to take over the new
    // keyword before any row for it has arrived.
    auto refresh = startTask(list.refresh());
    ASSERT_TRUE(held->waitFor(2));
    // Both ask for the keyword.
    EXPECT_EQ(held->exchanges().at(1)->request().query.queryItemValue("keyword"), "k");
    answerBoth(0, search, 1, refresh, page({"s"}));
    // The search's page replaces a, b instead of being added to them, and the failure leaves it in
    // place in both orders.
    EXPECT_EQ(list.shown(), (Shown{{"s"}, false}));
}

const auto kOrders = ::testing::Values(Order::refreshFailsFirst, Order::refreshFailsLast);

// Filters the table by its flag, which picks UserMusic, Works and Drafts.
std::vector<ListKind> keywordKinds()
{
    std::vector<ListKind> kinds;
    for (const ListKind& kind : kKinds)
        if (kind.keyword)
            kinds.push_back(kind);
    return kinds;
}

// Combine pairs each kind with both orders: nine kinds give 18 cases here, and the three keyword
// kinds give 6 below.
INSTANTIATE_TEST_SUITE_P(EveryList, PagedListNextPageRace, ::testing::Combine(::testing::ValuesIn(kKinds), kOrders),
                         raceName);
INSTANTIATE_TEST_SUITE_P(EveryListWithAKeyword, PagedListKeywordRace,
                         ::testing::Combine(::testing::ValuesIn(keywordKinds()), kOrders), raceName);

} // namespace
