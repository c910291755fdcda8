/*
 * Runs the speaker service and the caching notifier above it against a scripted HTTP backend,
 * checking both the resulting state and the requests that were sent. A test scripts an answer for
 * a path, runs a coroutine to its end, then reads the state, the request count or the last query
 * string. Scripting a path again replaces its earlier answer, which lets one test go through
 * several server behaviours. The tests about overlapping calls hold the requests instead and
 * answer them by hand, so that the order of arrival is fixed.
 */
#include "fake_backend/backend_test_context.h"
#include "param_names.h"
#include "fake_backend/dubbing_routes.h"
#include "features/speaker/providers/speaker_provider.h"
#include "features/speaker/services/speaker_api_service.h"
#include "qcoro_test_helpers.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

#include <QTest>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kSpeakers = QStringLiteral("/api/v1/speakers");
const QString kCategories = QStringLiteral("/api/v1/speakers/categories");

QJsonObject speakerJson(qint64 id) { return {{"id", id}, {"name", QStringLiteral("发音人%1").arg(id)}}; }

QJsonArray speakerArray(std::initializer_list<qint64> ids)
{
    QJsonArray a;
    for (qint64 id : ids)
        a.append(speakerJson(id));
    return a;
}

// Without a cursor argument, next_cursor is written as an explicit JSON null, so the pagination
// object is present but names no further page.
QJsonObject page(const QJsonArray& data, const QJsonValue& cursor = QJsonValue::Null)
{
    return {{"data", data}, {"pagination", QJsonObject{{"next_cursor", cursor}}}};
}

class SpeakerFixture : public ::testing::Test {
protected:
    std::shared_ptr<SpeakerApiService> api() { return ctx.container.read(speakerApiServiceProvider); }
    std::shared_ptr<SpeakerNotifier> cache() { return ctx.container.read(speakerProvider); }
    // Needs at least one recorded speakers request, because last() must not be called on an empty
    // list. The string keeps the order of the parameters, so comparing it checks the order as well
    // as the values.
    QString lastQuery() const
    {
        return ctx.backend.requests(kSpeakers).last().query.toString(QUrl::FullyDecoded);
    }

    // GoogleTest builds a new fixture for each test, so request counts start at zero and cached
    // speakers do not leak from one test to the next.
    BackendTestContext ctx;
};

// The optional fields let a row tell an absent value from an empty string; the table expects both
// to leave the parameter out of the query.
struct QueryCase {
    const char* name;
    std::optional<QString> category;
    QList<qint64> ids;
    std::optional<QString> cursor;
    int pageSize;
    QString expected;
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class SpeakerQueries : public SpeakerFixture, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(SpeakerQueries, carryOnlyTheGivenParametersInOrder)
{
    const QueryCase& c = GetParam();
    ctx.backend.onJson("GET", kSpeakers, 200, page({}));
    const auto result = runTask(api()->getSpeakers(c.category, c.ids, c.cursor, c.pageSize));
    ASSERT_TRUE(result.isOk());
    EXPECT_EQ(lastQuery(), c.expected);
}

// Page size comes first, then ids, category or cursor if given. The ids 5 and 9 must become two
// pairs, "ids=5&ids=9", not one joined value.
INSTANTIATE_TEST_SUITE_P(
    Table, SpeakerQueries,
    ::testing::Values(QueryCase{"defaults", {}, {}, {}, 20, "page_size=20"},
                      QueryCase{"empty ids and category", QString(""), {}, QString(""), 20, "page_size=20"},
                      QueryCase{"ids repeat in order", {}, {5, 9}, {}, 2, "page_size=2&ids=5&ids=9"},
                      QueryCase{"category and cursor", QString("hot"), {}, QString("c20"), 20,
                                "page_size=20&category_id=hot&next_cursor=c20"}),
    vemora::test::CaseNameOf());

TEST_F(SpeakerFixture, readsPagesCategoriesAndSingleSpeakers)
{
    ctx.backend.onJson("GET", kSpeakers, 200, QJsonObject{{"data", speakerArray({4})}});
    const auto list = runTask(api()->getSpeakers());
    ASSERT_TRUE(list.isOk());
    EXPECT_FALSE(list.value().pagination.hasMore()); // no pagination: the last page

    // A single speaker is fetched through the list path with page_size=1 and its id, so the list
    // answer scripted above serves this call too.
    const auto detail = runTask(api()->getSpeakerDetail(4));
    ASSERT_TRUE(detail.isOk());
    EXPECT_EQ(detail.value().name, "发音人4");
    EXPECT_EQ(lastQuery(), "page_size=1&ids=4");

    // The server answers 200 with an empty page, and it is the service that turns this into a
    // notFound error with its own message.
    ctx.backend.onJson("GET", kSpeakers, 200, page({}));
    const auto missing = runTask(api()->getSpeakerDetail(77));
    ASSERT_TRUE(missing.isErr());
    EXPECT_EQ(missing.error().type(), ApiErrorType::notFound);
    EXPECT_EQ(missing.error().toString(), "发音人不存在");

    // The second entry has no name. One bad record fails the whole list instead of being skipped,
    // and the error is internalServer although the HTTP status is 200.
    ctx.backend.onJson("GET", kSpeakers, 200, QJsonObject{{"data", QJsonArray{speakerJson(1), QJsonObject{{"id", 2}}}}});
    const auto bad = runTask(api()->getSpeakers());
    ASSERT_TRUE(bad.isErr());
    EXPECT_EQ(bad.error().type(), ApiErrorType::internalServer);

    ctx.backend.onJson("GET", kCategories, 200, QJsonArray{QJsonObject{{"id", "a"}, {"name", "热门"}}});
    const auto categories = runTask(api()->getCategories());
    ASSERT_TRUE(categories.isOk());
    EXPECT_EQ(categories.value(), (QList<SpeakerCategory>{{"a", "热门"}}));
    // Categories are expected as a bare array. The same list wrapped in a "data" object must be an
    // error, not an empty result.
    ctx.backend.onJson("GET", kCategories, 200, QJsonObject{{"data", QJsonArray{}}});
    EXPECT_TRUE(runTask(api()->getCategories()).isErr());
}

TEST_F(SpeakerFixture, pagesACategoryAndStopsAtTheLastPage)
{
    QJsonArray all;
    for (int id = 1; id <= 45; ++id)
        all.append(speakerJson(id));
    // 45 speakers at 20 a page arrive as 20, 20 and 5, with the cursors c20 and c40 leading to the
    // second and third page.
    onCursorPages(ctx.backend, kSpeakers, all);
    auto notifier = cache();

    runTask(notifier->loadSpeakers("hot"));
    EXPECT_EQ(notifier->state().getCategoryState("hot")->speakerIds.size(), 20);
    EXPECT_EQ(notifier->state().getCategoryState("hot")->nextCursor, QStringLiteral("c20"));
    // A repeated call continues from the stored cursor and appends, so three calls in a row walk
    // through the whole category.
    runTask(notifier->loadSpeakers("hot"));
    runTask(notifier->loadSpeakers("hot"));
    const auto loaded = *notifier->state().getCategoryState("hot");
    EXPECT_EQ(loaded.speakerIds.size(), 45);
    EXPECT_EQ(loaded.speakerIds.last(), 45);
    EXPECT_FALSE(loaded.hasMore);
    EXPECT_EQ(ctx.backend.requestCount(kSpeakers), 3);
    EXPECT_EQ(lastQuery(), "page_size=20&category_id=hot&next_cursor=c40");

    runTask(notifier->loadSpeakers("hot")); // last page loaded: nothing is sent
    EXPECT_EQ(ctx.backend.requestCount(kSpeakers), 3);

    // The second argument starts the category over from its first page: its id list shrinks from
    // 45 to 20 instead of growing.
    runTask(notifier->loadSpeakers("hot", true));
    EXPECT_EQ(notifier->state().getCategoryState("hot")->speakerIds.size(), 20);
    EXPECT_EQ(notifier->state().speakers.size(), 45); // speakers of other pages stay cached
    EXPECT_EQ(notifier->state().getSpeakersForCategory("hot").first().id, 1);
}

TEST_F(SpeakerFixture, aCategoryRequestInFlightIsNeverDoubled)
{
    auto held = ctx.backend.hold("GET", kSpeakers);
    auto notifier = cache();
    bool finished = false;
    // The notifier is passed by value so that the coroutine frame keeps it alive across co_await.
    // Captures live in the lambda object, not in the frame, so the lambda is a named local that
    // outlives the task.
    auto run = [&](std::shared_ptr<SpeakerNotifier> n) -> QCoro::Task<> {
        co_await n->loadSpeakers(QStringLiteral("hot"));
        finished = true;
    };
    auto first = run(notifier);
    ASSERT_TRUE(held->waitFor(1));
    EXPECT_TRUE(notifier->state().getCategoryState("hot")->isLoading);
    // Both calls must return while the first request is still held, which shows that they do not
    // wait for it. Even the forced reload gives way to the running request.
    runTask(notifier->loadSpeakers("hot"));
    runTask(notifier->loadSpeakers("hot", true));
    held->releaseAll(FakeResponse::error(500, "internal_server_error"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 5000));
    EXPECT_EQ(held->count(), 1);
    // A failed first page leaves the default entry, so the next call asks for it again.
    EXPECT_EQ(notifier->state().getCategoryState("hot"), CategoryLoadState{});
}

TEST_F(SpeakerFixture, preloadAsksOnceForTheMissingSpeakersOnly)
{
    ctx.backend.onJson("GET", kSpeakers, 200, page(speakerArray({7})));
    auto notifier = cache();
    runTask(notifier->preloadSpeakers({7}));
    ASSERT_TRUE(notifier->state().speakers.contains(7));

    ctx.backend.onJson("GET", kSpeakers, 200, page(speakerArray({5})));
    // 0 and -3 are dropped, the repeated 5 counts once and 7 is already cached, so five ids shrink
    // to one request for 5 with page_size=1.
    runTask(notifier->preloadSpeakers({0, -3, 5, 5, 7}));
    EXPECT_EQ(ctx.backend.requestCount(kSpeakers), 2);
    EXPECT_EQ(lastQuery(), "page_size=1&ids=5");
    runTask(notifier->preloadSpeakers({5, 7}));
    EXPECT_EQ(ctx.backend.requestCount(kSpeakers), 2);

    // An id of 0 gives no speaker and 5 comes from the cache; neither adds a request.
    EXPECT_FALSE(runTask(notifier->getSpeaker(0)).has_value());
    EXPECT_EQ(runTask(notifier->getSpeaker(5))->id, 5);
    EXPECT_EQ(ctx.backend.requestCount(kSpeakers), 2);
}

TEST_F(SpeakerFixture, aLateCategoryAnswerDoesNotOverwriteANewerOne)
{
    auto held = ctx.backend.hold("GET", kCategories);
    auto notifier = cache();
    int done = 0;
    auto run = [&](std::shared_ptr<SpeakerNotifier> n) -> QCoro::Task<> {
        co_await n->refreshCategories();
        ++done;
    };
    auto older = run(notifier);
    // Unlike the paged loading of a category, a refresh does not give way to a running one: two
    // calls leave two held requests, the older at index 0 and the newer at index 1.
    auto newer = run(notifier);
    ASSERT_TRUE(held->waitFor(2));
    // The newer request is answered first, and waiting for done == 1 makes sure its list is in
    // place before the older answer arrives.
    held->exchanges()[1]->respond(FakeResponse::json(200, QJsonArray{QJsonObject{{"id", "new"}, {"name", "新"}}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done == 1; }, 5000));
    // The late answer still completes its own call, so done reaches 2, but its list must be
    // discarded.
    held->exchanges()[0]->respond(FakeResponse::json(200, QJsonArray{QJsonObject{{"id", "old"}, {"name", "旧"}}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done == 2; }, 5000));
    EXPECT_EQ(notifier->state().categories, (QList<SpeakerCategory>{{"new", "新"}}));
    EXPECT_TRUE(notifier->state().isCategoriesLoaded());
}

TEST_F(SpeakerFixture, defaultSpeakerIsTheFirstOfTheFirstCategory)
{
    QStringList warnings;
    vemora::log.setOutput([&](const QString& line) { warnings << line; });
    ctx.backend.onJson("GET", kCategories, 200,
                       QJsonArray{QJsonObject{{"id", "a"}, {"name", "热门"}}, QJsonObject{{"id", "b"}, {"name", "其他"}}});
    ctx.backend.onJson("GET", kSpeakers, 200, page({}));
    auto notifier = cache();
    EXPECT_FALSE(runTask(notifier->getDefaultSpeaker()).has_value());
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings.last().contains("[SpeakerNotifier] No speakers found in category a"));

    ctx.backend.onJson("GET", kSpeakers, 200, page(speakerArray({8, 9})));
    // Restarting category "a" replaces its empty id list with 8 and 9, which makes 8 the default.
    // The categories themselves are not asked for again.
    runTask(notifier->loadSpeakers("a", true));
    EXPECT_EQ(runTask(notifier->getDefaultSpeaker())->id, 8);
    EXPECT_EQ(ctx.backend.requestCount(kCategories), 1);
    vemora::log.setOutput(nullptr);
}

TEST_F(SpeakerFixture, anEmptyCategoryListNeverCountsAsLoaded)
{
    ctx.backend.onJson("GET", kCategories, 200, QJsonArray{});
    auto notifier = cache();
    runTask(notifier->loadCategories());
    // An empty answer does not mark the categories as loaded, so the second call sends a second
    // request.
    runTask(notifier->loadCategories());
    EXPECT_FALSE(notifier->state().isCategoriesLoaded());
    EXPECT_EQ(ctx.backend.requestCount(kCategories), 2);

    // The message from the error body must reach the state unchanged, and the loading flag must be
    // cleared on failure too.
    ctx.backend.onResponse("GET", kCategories, FakeResponse::error(500, "internal_server_error", "挂了"));
    runTask(notifier->loadCategories());
    EXPECT_EQ(notifier->state().categoriesError, QStringLiteral("挂了"));
    EXPECT_FALSE(notifier->state().isCategoriesLoading);
}

} // namespace
