/*
 * Checks the service for works and drafts one HTTP call at a time: which query, path and body go
 * out, and how an answer turns into a value or an error. Each test scripts the routes it needs on
 * a fake backend, runs a call to its end and then looks at the result and at the requests the
 * backend recorded. No sign-in takes place; the fixture starts from a bare test context.
 */
#include "fake_backend/backend_test_context.h"
#include "fake_backend/dubbing_routes.h"
#include "features/profile/services/work_api_service.h"
#include "qcoro_test_helpers.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kWorks = QStringLiteral("/api/v1/dubbing-works");

class WorkApiFixture : public ::testing::Test {
protected:
    std::shared_ptr<WorkApiService> api() { return ctx.container.read(workApiServiceProvider); }
    // Needs at least one recorded request, so it is called after an API call has finished. In the
    // fully decoded text a literal & looks like a separator, which is why the test with special
    // characters reads single query items instead.
    QString lastQuery() const { return ctx.backend.requests(kWorks).last().query.toString(QUrl::FullyDecoded); }

    BackendTestContext ctx;
};

TEST_F(WorkApiFixture, listsAskForTheirStatusPageAndKeyword)
{
    // With the service's page size of 20, 25 works give a full page ending in cursor c20 and a
    // second page of five without a cursor.
    QJsonArray works;
    for (int i = 1; i <= 25; ++i)
        works.append(QJsonObject{{"id", QString::number(i)}, {"status", "completed"}});
    onCursorPages(ctx.backend, kWorks, works);

    const auto first = runTask(api()->getWorks(QString()));
    ASSERT_TRUE(first.isOk());
    // An empty keyword is left out of the query rather than sent blank.
    EXPECT_EQ(lastQuery(), "status=completed&page_size=20");
    EXPECT_EQ(first.value().data.size(), 20);
    ASSERT_TRUE(first.value().pagination.nextCursor.has_value());

    const auto second = runTask(api()->getWorks(QStringLiteral("早安"), first.value().pagination.nextCursor));
    ASSERT_TRUE(second.isOk());
    EXPECT_EQ(lastQuery(), "status=completed&page_size=20&next_cursor=c20&keyword=早安");
    EXPECT_EQ(second.value().data.size(), 5);
    EXPECT_FALSE(second.value().pagination.hasMore());

    runTask(api()->getDrafts(QString()));
    EXPECT_EQ(lastQuery(), "status=draft&page_size=20");

    // Typed keywords and server cursors arrive exactly as they are.
    runTask(api()->getDrafts(QStringLiteral("C++ a&status=x %25"), QStringLiteral("b64+/=")));
    // Unescaped, the + could be read as a blank, the & would start a second status parameter and
    // %25 would shrink to %. The last check, for a single status value, catches the & in
    // particular.
    const QUrlQuery query = ctx.backend.requests(kWorks).last().query;
    EXPECT_EQ(query.queryItemValue("keyword", QUrl::FullyDecoded), "C++ a&status=x %25");
    EXPECT_EQ(query.queryItemValue("next_cursor", QUrl::FullyDecoded), "b64+/=");
    EXPECT_EQ(query.allQueryItemValues("status"), QStringList{"draft"});
}

TEST_F(WorkApiFixture, listAnswersAreCheckedWhole)
{
    // Null data counts as an empty list and an empty cursor as no further page.
    ctx.backend.onJson("GET", kWorks, 200, QJsonObject{{"data", QJsonValue::Null}, {"pagination", QJsonObject{{"next_cursor", ""}}}});
    const auto empty = runTask(api()->getWorks(QString()));
    ASSERT_TRUE(empty.isOk());
    EXPECT_TRUE(empty.value().data.isEmpty());
    EXPECT_FALSE(empty.value().pagination.hasMore());

    // The data is well formed here, but without a pagination object the whole answer is an error.
    ctx.backend.onJson("GET", kWorks, 200, QJsonObject{{"data", QJsonArray{}}});
    const auto noPaging = runTask(api()->getWorks(QString()));
    ASSERT_TRUE(noPaging.isErr());
    EXPECT_EQ(noPaging.error().type(), ApiErrorType::internalServer);

    // Neither item is complete: the first has no status, the second no id. The call ends in an
    // error and does not return a shortened list.
    ctx.backend.onJson("GET", kWorks, 200,
                       QJsonObject{{"data", QJsonArray{QJsonObject{{"id", "1"}}, QJsonObject{{"status", "draft"}}}},
                                   {"pagination", QJsonObject{}}});
    EXPECT_TRUE(runTask(api()->getDrafts(QString())).isErr());
}

TEST_F(WorkApiFixture, draftsAreCreatedAndUpdatedWithTheirBodies)
{
    ctx.backend.onJson("POST", kWorks, 200, QJsonObject{{"id", "d-1"}});
    DraftParam param;
    param.dubbingName = QStringLiteral("早安");
    param.speakerId = 3;
    param.mix.voiceVolume = 1.0;
    const auto created = runTask(api()->createDraft(param, QStringLiteral("draft")));
    ASSERT_TRUE(created.isOk());
    EXPECT_EQ(created.value(), "d-1");
    // Compared as raw bytes, because parsing would lose the order of the keys and the difference
    // between 1.0 and 1, and both matter here.
    const QByteArray body = ctx.backend.requests(kWorks).last().body;
    EXPECT_TRUE(body.startsWith(R"({"status":"draft","param":{"dubbing_name":"早安","speaker_id":3,)")) << body.data();
    EXPECT_TRUE(body.contains(R"("voice_volume":1.0)"));

    // The id has to be a string; the number 42 is not converted but makes the call fail.
    ctx.backend.onJson("POST", kWorks, 200, QJsonObject{{"id", 42}});
    EXPECT_TRUE(runTask(api()->createDraft(param, QStringLiteral("unsaved"))).isErr());

    // An id is one path segment, whatever it holds.
    ctx.backend.onJson("PUT", kWorks + "/*", 200, QJsonObject{});
    EXPECT_TRUE(runTask(api()->updateDraft(QStringLiteral("a/b?c"), param)).isOk());
    const RecordedRequest update = ctx.backend.requests().last();
    EXPECT_EQ(update.method, "PUT");
    // Left as it is, the slash would add a segment and the question mark would start a query.
    // Encoded, the id stays whole, and the empty query below confirms it.
    EXPECT_EQ(workPath(QStringLiteral("a/b?c")), kWorks + QStringLiteral("/a%2Fb%3Fc"));
    EXPECT_EQ(update.path, kWorks + QStringLiteral("/a/b?c")); // the server's decoded view
    EXPECT_TRUE(update.query.isEmpty());
    EXPECT_EQ(update.json().keys(), QStringList{"param"});
}

TEST_F(WorkApiFixture, deletingStopsAtTheFirstFailure)
{
    // Deleting nothing succeeds without sending a request.
    EXPECT_TRUE(runTask(api()->deleteWorks({})).isOk());
    EXPECT_TRUE(ctx.backend.requests().isEmpty());

    ctx.backend.onResponse("DELETE", kWorks + "/*", FakeResponse::json(200, QJsonObject{}));
    // Given after the wildcard, this route answers for work 2 in its place.
    ctx.backend.onResponse("DELETE", kWorks + "/2", FakeResponse::error(404, "not_found_error", "没有这个作品"));
    QStringList deleted;
    // The list passed in is filled as deletions succeed, so after a failure the caller knows what
    // is already gone: here "1" alone. Work 3 is not tried.
    const auto result = runTask(api()->deleteWorks({"1", "2", "3"}, &deleted));
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(deleted, QStringList{"1"});
    EXPECT_EQ(result.error().toString(), "没有这个作品");
    QStringList paths;
    for (const auto& r : ctx.backend.requests())
        paths << r.path;
    EXPECT_EQ(paths, (QStringList{kWorks + "/1", kWorks + "/2"}));
}

} // namespace
