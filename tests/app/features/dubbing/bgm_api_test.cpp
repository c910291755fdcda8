/*
 * Runs the music service against an in-process fake backend and checks both directions: the exact
 * query or path that goes out, and what becomes of good and malformed answers. A call driven by
 * runTask goes through the service to a fake route, which answers and records the request, so a
 * test can read it back afterwards. The service returns failures as an error result, whereas
 * fromJson of a model can throw, which the last test checks directly.
 */
#include "fake_backend/backend_test_context.h"
#include "fake_backend/music_routes.h"
#include "qcoro_test_helpers.h"

#include "features/dubbing/models/bgm_models.h"
#include "features/dubbing/services/bgm_api_service.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

QJsonObject track(const QString& id, const QString& name, const QString& category)
{
    return {{"id", id}, {"name", name}, {"audio_url", "https://cdn.example/" + id + ".mp3"}, {"category_id", category}};
}

// Members initialise in the order they are declared, and that order matters: the context first,
// then the stored tokens, then the routes on its backend, then the service read from its
// container.
struct ApiFixture {
    BackendTestContext ctx;
    // The user's own tracks need a signed-in user.
    bool signedIn = (ctx.storeTokens(makeJwtExpiringIn(3600), QStringLiteral("refresh")), true);
    std::shared_ptr<FakeMusicLibrary> music = installMusicRoutes(ctx.backend);
    std::shared_ptr<BgmApiService> api = ctx.container.read(bgmApiServiceProvider);

    // Returns the query still percent-encoded, so a test sees the escapes themselves. At least one
    // request to the path must have been recorded.
    QString lastQuery(const QString& path) const
    {
        return ctx.backend.requests(path).last().query.toString(QUrl::FullyEncoded);
    }
};

} // namespace

TEST(BgmApiService, QueryOrderAndOmissions)
{
    ApiFixture f;
    f.music->tracks = {track("1", "晨光", "c 1"), track("2", "夜曲", "c 1")};
    const QString bgm = QStringLiteral("/api/v1/bgm");
    const QString user = QStringLiteral("/api/v1/user-bgm");

    auto list = runTask(f.api->getList(QStringLiteral("c 1")));
    ASSERT_TRUE(list.isOk());
    EXPECT_EQ(list.value().data.size(), 2);
    EXPECT_EQ(f.lastQuery(bgm), QStringLiteral("category_id=c%201&page_size=20"));
    // An empty cursor counts as no cursor: the parameter is left out rather than sent blank.
    runTask(f.api->getList(QStringLiteral("c 1"), QString()));
    EXPECT_EQ(f.lastQuery(bgm), QStringLiteral("category_id=c%201&page_size=20"));
    // The plus sign must travel as %2B, because many servers read a bare plus in a query as a
    // space.
    runTask(f.api->getList(QStringLiteral("c 1"), QStringLiteral("c+2")));
    EXPECT_EQ(f.lastQuery(bgm), QStringLiteral("category_id=c%201&page_size=20&next_cursor=c%2B2"));

    // Search sends an empty keyword, whereas the user list further down drops it.
    runTask(f.api->search(QString()));
    EXPECT_EQ(f.lastQuery(bgm), QStringLiteral("keyword=&page_size=20"));
    auto found = runTask(f.api->search(QStringLiteral("夜"), QStringLiteral("c0")));
    ASSERT_TRUE(found.isOk());
    EXPECT_EQ(found.value().data.size(), 1);
    EXPECT_TRUE(f.lastQuery(bgm).startsWith(QStringLiteral("keyword=%E5%A4%9C&page_size=20&next_cursor=c0")));

    runTask(f.api->getUserList());
    EXPECT_EQ(f.lastQuery(user), QStringLiteral("page_size=20"));
    runTask(f.api->getUserList(QString(), QString()));
    EXPECT_EQ(f.lastQuery(user), QStringLiteral("page_size=20"));
    // Here page_size precedes the keyword, the reverse of search. An unescaped & would end the
    // keyword after the a.
    runTask(f.api->getUserList(QStringLiteral("a&b"), QStringLiteral("c20")));
    EXPECT_EQ(f.lastQuery(user), QStringLiteral("page_size=20&keyword=a%26b&next_cursor=c20"));
}

TEST(BgmApiService, MalformedAnswersFailAsInternalServer)
{
    struct Case {
        const char* name;
        QJsonValue body;
    };
    // Each body is well-formed JSON sent with status 200, so the error can come only from its
    // shape.
    const Case cases[] = {
        {"no pagination", QJsonObject{{"data", QJsonArray{}}}},
        {"numeric id", QJsonObject{{"data", QJsonArray{QJsonObject{{"id", 7}, {"name", "a"}, {"audio_url", "u"}}}},
                                   {"pagination", QJsonObject{}}}},
        {"data not a list", QJsonObject{{"data", "x"}, {"pagination", QJsonObject{}}}},
    };
    for (const Case& c : cases) {
        BackendTestContext ctx;
        ctx.backend.onJson("GET", "/api/v1/bgm", 200, c.body);
        ctx.backend.onJson("GET", "/api/v1/user-bgm", 200, c.body);
        auto api = ctx.container.read(bgmApiServiceProvider);
        const auto library = runTask(api->getList(QStringLiteral("c")));
        const auto own = runTask(api->getUserList());
        ASSERT_TRUE(library.isErr()) << c.name;
        ASSERT_TRUE(own.isErr()) << c.name;
        EXPECT_EQ(library.error().type(), ApiErrorType::internalServer) << c.name;
        EXPECT_EQ(own.error().type(), ApiErrorType::internalServer) << c.name;
        EXPECT_TRUE(library.error().message().has_value()) << c.name;
    }

    // A category list must be an array; an empty one is fine.
    BackendTestContext ctx;
    // The answers are used in order: the first call gets an object and fails, the second gets an
    // empty array and succeeds.
    ctx.backend.onSequence("GET", "/api/v1/bgm/categories",
                           {FakeResponse::json(200, QJsonObject{}), FakeResponse::json(200, QJsonArray{})});
    auto api = ctx.container.read(bgmApiServiceProvider);
    EXPECT_EQ(runTask(api->getCategories()).error().type(), ApiErrorType::internalServer);
    const auto empty = runTask(api->getCategories());
    ASSERT_TRUE(empty.isOk());
    EXPECT_TRUE(empty.value().isEmpty());
}

TEST(BgmApiService, DeleteSendsTheIdAsOneSegment)
{
    ApiFixture f;
    f.music->userTracks = {QJsonObject{{"id", "a/b?c"}, {"name", "x"}, {"audio_url", "u"}}};
    const auto result = runTask(f.api->deleteBgm(QStringLiteral("a/b?c")));
    ASSERT_TRUE(result.isOk());
    const RecordedRequest r = f.ctx.backend.requests().last();
    EXPECT_EQ(r.method, "DELETE");
    // The server reads the whole id as one: the "?" did not start a query.
    EXPECT_EQ(r.path, QStringLiteral("/api/v1/user-bgm/a/b?c"));
    EXPECT_TRUE(r.query.isEmpty());
    EXPECT_TRUE(f.music->userTracks.isEmpty());
}

TEST(BgmModels, RecordsReadTheirKeys)
{
    // A missing category_id stays absent through toJson and back.
    const FeaturedBgm noCategory = FeaturedBgm::fromJson(QJsonObject{{"id", "1"}, {"name", "n"}, {"audio_url", "u"}});
    EXPECT_FALSE(noCategory.categoryId.has_value());
    EXPECT_EQ(FeaturedBgm::fromJson(noCategory.toJson()), noCategory);
    const UserBgm sample{"1", "n", "u"};
    EXPECT_TRUE(sample.toString().startsWith(QStringLiteral("UserBgm(id: ")));

    // QJsonObject iterates its keys in sorted order, which would give a, key, m, z. The raw bytes
    // are passed along as well so that the order z, a, key, m survives as sent. The fraction in
    // 12.9 is dropped, not rounded up to 13.
    const QByteArray raw = R"({"host":"https://oss.example","key":"k/a.mp3","cdn_url":"c","expire_at":12.9,
        "form_fields":{"z":"1","a":"2","key":"override","m":"3"}})";
    const auto sign = UploadSignResponse::fromJson(QJsonDocument::fromJson(raw).object(), raw);
    EXPECT_EQ(sign.expireAt, 12);
    const QList<QPair<QString, QString>> order{{"z", "1"}, {"a", "2"}, {"key", "override"}, {"m", "3"}};
    EXPECT_EQ(sign.formFields, order);
    EXPECT_THROW(UploadSignResponse::fromJson(QJsonObject{{"host", "h"}, {"key", "k"}, {"cdn_url", "c"}}),
                 JsonFormatError);
}
