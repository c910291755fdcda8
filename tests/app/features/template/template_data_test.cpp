/*
 * Checks the template data from JSON reading, through the API service, to the category list and
 * search states, without widgets. Requests go to a fake backend, where setting a route again
 * changes the answer for later requests. Tests about ordering hold the requests and answer them by
 * index, so an older request can be made to finish last. Simple calls run to their end with
 * runTask, while startTask lets two calls overlap.
 */
#include "fake_backend/backend_test_context.h"
#include "api_traffic.h"
#include "gtest_qt_printers.h"
#include "param_names.h"
#include "qcoro_test_helpers.h"
#include "scripted_store/manual_clock.h"

#include "features/template/models/template_models.h"
#include "features/template/providers/template_provider.h"
#include "features/template/services/template_api_service.h"
#include "shared/core/api_error.h"
#include "shared/services/ui_clock.h"

#include "dev_api.h"

#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;
using vemora::devbackend::DevApi;
using vemora::devbackend::DevApiOptions;

namespace {

const QString kTemplates = QStringLiteral("/api/v1/templates");
const QString kCategories = QStringLiteral("/api/v1/templates/categories");

QJsonObject tmpl(const QString& id) { return {{"id", id}, {"param", QJsonObject{{"dubbing_name", "名" + id}}}}; }

// The default null cursor makes this the last page; passing a text such as "p2" makes the list
// expect another one.
QJsonObject page(const QStringList& ids, const QJsonValue& cursor = QJsonValue::Null)
{
    QJsonArray data;
    for (const QString& id : ids)
        data.append(tmpl(id));
    return {{"data", data}, {"pagination", QJsonObject{{"next_cursor", cursor}}}};
}

// Keeps the list's order, so comparing the result checks the order of the templates as well as
// their presence.
QStringList ids(const QList<Template>& list)
{
    QStringList out;
    for (const auto& t : list)
        out << t.id;
    return out;
}

// Keys come back in the order they were sent, with repeats kept, so a test can check the order of
// the query and not just its content.
QStringList queryKeys(const RecordedRequest& r)
{
    QStringList keys;
    for (const auto& [k, v] : r.query.queryItems())
        keys << k;
    return keys;
}

} // namespace

// --- TemplateParam reading and writing ------------------------------------------

struct ParamCase {
    const char* name;
    const char* json;
    std::function<bool(const TemplateParam&)> check; // null: the read must fail
};

class TemplateParamRead : public ::testing::TestWithParam<ParamCase> {};

TEST_P(TemplateParamRead, ReadsOrRefuses)
{
    const auto& c = GetParam();
    // Malformed text would become an empty object here without an error, so a row's JSON has to be
    // valid for the row to test anything.
    const QJsonObject o = QJsonDocument::fromJson(QByteArray(c.json)).object();
    if (!c.check) {
        EXPECT_THROW(TemplateParam::fromJson(o), JsonFormatError);
        // Must leave here, since calling an empty std::function throws std::bad_function_call.
        return;
    }
    EXPECT_TRUE(c.check(TemplateParam::fromJson(o)));
}

// Numbers convert between integer and real, cutting toward zero: 3.9 gives 3, and -3.9 gives -3
// where rounding down would give -4. Nothing converts between numbers, booleans and text, and a
// null reads as no value.
INSTANTIATE_TEST_SUITE_P(
    Table, TemplateParamRead,
    ::testing::Values(
        ParamCase{"IntegerFromReal", R"({"speaker_id": 7.0})", [](const TemplateParam& p) { return p.speakerId == 7; }},
        ParamCase{"IntegerTruncates", R"({"text_len": 3.9, "audio_len": -3.9})",
                  [](const TemplateParam& p) { return p.textLen == 3 && p.audioLen == -3; }},
        ParamCase{"RealFromInteger", R"({"voice_volume": 1})",
                  [](const TemplateParam& p) { return p.voiceVolume == 1.0; }},
        ParamCase{"NewMembers", R"({"sample_rate": 24000, "codec": "mp3", "audio_len": 1200})",
                  [](const TemplateParam& p) { return p.sampleRate == 24000 && p.codec == "mp3" && p.audioLen == 1200; }},
        ParamCase{"NullIsNone", R"({"voice_loop_mode": null, "codec": null})",
                  [](const TemplateParam& p) { return !p.voiceLoopMode && !p.codec; }},
        ParamCase{"BoolFromNumberFails", R"({"voice_loop_mode": 1})", nullptr},
        ParamCase{"TextFromNumberFails", R"({"codec": 3})", nullptr},
        ParamCase{"IntegerFromTextFails", R"({"sample_rate": "24000"})", nullptr}),
    CaseNameOf());

TEST(TemplateParamWrite, AllEighteenKeysInOrderWithNulls)
{
    // The bytes are compared because a QJsonObject keeps its keys sorted, so toJson() could not
    // show the written order. A new member needs its place in this text and a higher count below.
    const QByteArray json = TemplateParam{}.toJsonBytes();
    EXPECT_EQ(json, QByteArray(R"({"dubbing_name":null,"speaker_id":null,"text":null,"text_len":null,)"
                               R"("voice_volume":null,"voice_speed":null,"voice_delay_time":null,"voice_loop_mode":null,)"
                               R"("voice_loop_gap":null,"bgm_url":null,"bgm_name":null,"bgm_volume":null,)"
                               R"("bgm_start_time":null,"bgm_volume_down":null,"audio_url":null,"audio_len":null,)"
                               R"("sample_rate":null,"codec":null})"));
    EXPECT_EQ(TemplateParam{}.toJson().size(), 18);

    // A full record survives the round trip.
    TemplateParam p;
    p.dubbingName = "店";
    p.speakerId = 3;
    p.textLen = 10;
    p.voiceSpeed = 1.1;
    p.voiceLoopMode = true;
    p.codec = "mp3";
    p.sampleRate = 16000;
    // Members left unset above travel as nulls and must come back unset, so equality covers them
    // too.
    EXPECT_EQ(TemplateParam::fromJson(p.toJson()), p);
    // Only the start is compared; text was never set and is printed as null.
    EXPECT_TRUE(p.toString().startsWith("TemplateParam(dubbingName: 店, speakerId: 3, text: null, textLen: 10"));
}

TEST(TemplateModels, NameAudioAndRequiredMembers)
{
    const Template noParam = Template::fromJson(QJsonObject{{"id", "a"}});
    // The fallback name stands in for a missing param or a missing dubbing_name. A dubbing_name
    // that is present but empty stays empty, as the check further down shows.
    EXPECT_EQ(noParam.name(), "未命名模板");
    EXPECT_EQ(noParam.audioUrl(), std::nullopt);
    EXPECT_EQ(noParam.useCount, 0);
    EXPECT_EQ(Template::fromJson(QJsonObject{{"id", "a"}, {"param", QJsonObject{}}}).name(), "未命名模板");
    EXPECT_EQ(Template::fromJson(QJsonObject{{"id", "a"}, {"param", QJsonObject{{"dubbing_name", ""}}}}).name(), "");
    // A fractional count is cut, not rounded: 4.7 gives 4.
    EXPECT_EQ(Template::fromJson(QJsonObject{{"id", "a"}, {"use_count", 4.7}}).useCount, 4);
    EXPECT_THROW(Template::fromJson(QJsonObject{{"id", 3}}), JsonFormatError);
    EXPECT_THROW(TemplateCategory::fromJson(QJsonObject{{"id", "c"}}), JsonFormatError);

    // "pagination" is required; an empty cursor means no further page.
    EXPECT_THROW(TemplateListResponse::fromJson(QJsonObject{{"data", QJsonArray{}}}), JsonFormatError);
    // Leaving out "data" is accepted and reads as an empty list, while leaving out "pagination"
    // throws.
    const auto r = TemplateListResponse::fromJson(QJsonObject{{"pagination", QJsonObject{{"next_cursor", ""}}}});
    EXPECT_TRUE(r.data.isEmpty());
    EXPECT_FALSE(r.pagination.nextCursor.has_value());
}

// --- The service -------------------------------------------------------------------

TEST(TemplateApi, QueryOrderOmissionsAndBodies)
{
    BackendTestContext ctx;
    ctx.backend.onJson("GET", kTemplates, 200, page({"t1"}, "c2"));
    auto api = ctx.container.read(templateApiServiceProvider);

    ASSERT_TRUE(runTask(api->getTemplates(QStringLiteral("shop"), QStringLiteral("促销"), QStringLiteral("c9"))).isOk());
    ASSERT_TRUE(runTask(api->getTemplates(QString(), QString(), QString())).isOk());
    const auto requests = ctx.backend.requests(kTemplates);
    ASSERT_EQ(requests.size(), 2);
    // page_size comes first although the caller did not pass it; the service adds it with the
    // value 20.
    EXPECT_EQ(queryKeys(requests[0]), (QStringList{"page_size", "category_id", "keyword", "next_cursor"}));
    EXPECT_EQ(requests[0].query.queryItemValue("keyword", QUrl::FullyDecoded), "促销");
    EXPECT_EQ(requests[0].query.queryItemValue("page_size"), "20");
    EXPECT_EQ(queryKeys(requests[1]), QStringList{"page_size"}); // empty texts are left out

    // A page without "pagination" fails as internalServer.
    ctx.backend.onJson("GET", kTemplates, 200, QJsonObject{{"data", QJsonArray{}}});
    const auto broken = runTask(api->getTemplates(QStringLiteral("shop")));
    ASSERT_TRUE(broken.isErr());
    EXPECT_EQ(broken.error().type(), ApiErrorType::internalServer);

    // A null categories body is an empty list.
    ctx.backend.onResponse("GET", kCategories, FakeResponse::text(200, "null", "application/json"));
    const auto categories = runTask(api->getCategories());
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // good result.
    ASSERT_TRUE(categories.isOk()) << categories.error().toString().toStdString();
    EXPECT_TRUE(categories.value().isEmpty());
}

// --- List states -------------------------------------------------------------------

TEST(TemplateLists, RefreshAndLoadMoreFailuresKeepTheList)
{
    BackendTestContext ctx;
    ctx.backend.onJson("GET", kTemplates, 200, page({"t1", "t2"}, "p2"));
    // Reading the provider starts the first load by itself, which is why the route is set
    // beforehand and the test only waits.
    auto list = ctx.container.read(templateForCategoryProvider, QStringLiteral("shop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<TemplateListLoaded>(list->state()); }, 5000));

    // A failed refresh keeps the list, silently.
    ctx.backend.onResponse("GET", kTemplates, FakeResponse::error(500, "internal_server_error", "坏了"));
    runTask(list->refresh());
    ASSERT_TRUE(std::holds_alternative<TemplateListLoaded>(list->state()));
    EXPECT_EQ(ids(std::get<TemplateListLoaded>(list->state()).templates), (QStringList{"t1", "t2"}));

    // A failed loadMore ends its flag; the next one asks the same cursor.
    runTask(list->loadMore());
    // Refers into the list's state, so it is read before the next loadMore changes that state;
    // done is fetched anew for the same reason.
    const auto& after = std::get<TemplateListLoaded>(list->state());
    EXPECT_FALSE(after.isLoadingMore);
    EXPECT_EQ(after.nextCursor, "p2");
    ctx.backend.onJson("GET", kTemplates, 200, page({"t3"}));
    runTask(list->loadMore());
    const auto requests = ctx.backend.requests(kTemplates);
    EXPECT_EQ(requests.last().query.queryItemValue("next_cursor"), "p2");
    // The last two requests are the failed loadMore and its repeat. Both carry p2, so the failure
    // neither lost nor advanced the cursor.
    EXPECT_EQ(requests[requests.size() - 2].query.queryItemValue("next_cursor"), "p2");
    const auto& done = std::get<TemplateListLoaded>(list->state());
    // The new page is added after the old entries, and its null cursor ends the paging.
    EXPECT_EQ(ids(done.templates), (QStringList{"t1", "t2", "t3"}));
    EXPECT_FALSE(done.hasMore);

    // A first page that fails shows the error's message.
    auto other = ctx.container.read(templateForCategoryProvider, QStringLiteral("none"));
    ctx.backend.onResponse("GET", kTemplates, FakeResponse::error(500, "internal_server_error"));
    runTask(other->refresh());
    ASSERT_TRUE(std::holds_alternative<TemplateListError>(other->state()));
    EXPECT_EQ(std::get<TemplateListError>(other->state()).message, "服务器错误，请稍后重试");
}

TEST(TemplateLists, LoadMoreOlderThanARefreshIsDropped)
{
    BackendTestContext ctx;
    ctx.backend.onJson("GET", kTemplates, 200, page({"t1"}, "p2"));
    auto list = ctx.container.read(templateForCategoryProvider, QStringLiteral("shop"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<TemplateListLoaded>(list->state()); }, 5000));

    // Held only after the first page has loaded, so exchange 0 is the loadMore and exchange 1 the
    // refresh.
    auto held = ctx.backend.hold("GET", kTemplates);
    auto more = startTask(list->loadMore());
    // Waiting for each request before starting the next call fixes their order; without it the
    // indexes below could be swapped.
    ASSERT_TRUE(held->waitFor(1));
    auto refresh = startTask(list->refresh());
    ASSERT_TRUE(held->waitFor(2));
    // The refresh answers first, the old next page last.
    held->exchanges()[1]->respond(FakeResponse::json(200, page({"n1", "n2"})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refresh.done(); }, 5000));
    held->exchanges()[0]->respond(FakeResponse::json(200, page({"old"}, "p3")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return more.done(); }, 5000));
    const auto& state = std::get<TemplateListLoaded>(list->state());
    // Had the old page been taken, the list would be n1, n2, old, and its cursor p3 would have set
    // hasMore to true.
    EXPECT_EQ(ids(state.templates), (QStringList{"n1", "n2"}));
    EXPECT_FALSE(state.hasMore);
}

TEST(TemplateSearch, DebouncesAndDropsLateAnswers)
{
    BackendTestContext ctx;
    auto held = ctx.backend.hold("GET", kTemplates);
    auto clock = std::make_shared<ManualUiClock>();
    // The override has to come before the search state is read below, so that its pauses run on
    // the manual clock and end only when the test fires them.
    ctx.container.overrideWithValue<UiClock>(uiClockProvider, clock);
    const std::chrono::milliseconds pause(TemplateListUi::kDebounceMs);
    auto ui = ctx.container.read(templateListUiProvider);

    // "a" then "ab" within 500 ms: one search, for "ab" (both pauses have
    // ended, and with them any search they start, when the first answer is asked).
    ui->setSearchKeyword(QStringLiteral("a"));
    ui->setSearchKeyword(QStringLiteral("ab"));
    EXPECT_FALSE(ui->state().isSearching);
    // The result is the number of pauses ended. Both are still pending, so the newer keyword does
    // not remove the pause of "a"; that pause ends too and must start no search.
    ASSERT_EQ(clock->fire(pause), 2);
    // Without this wait a wrong search for "a" might not have been sent yet when the requests are
    // counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->woken() == 2; }, 5000));
    ASSERT_TRUE(held->waitFor(1));
    ASSERT_EQ(held->count(), 1);
    EXPECT_EQ(held->exchanges()[0]->request().query.queryItemValue("keyword"), "ab");
    EXPECT_TRUE(ui->state().isSearching);
    EXPECT_TRUE(ui->state().isSearchLoading);

    // "abc" searches while "ab" is still on its way; the late "ab" answer is dropped.
    ui->setSearchKeyword(QStringLiteral("abc"));
    ASSERT_EQ(clock->fire(pause), 1);
    ASSERT_TRUE(held->waitFor(2));
    // The cursor "more" matters for the end of this step: the late answer has none, so
    // searchHasMore would turn false if that answer were used.
    held->exchanges()[1]->respond(FakeResponse::json(200, page({"abc1"}, "more")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui->state().isSearchLoading; }, 5000));
    // Created after the "abc" answer was taken up, so the one answer it counts is the late one.
    ApiTraffic traffic(ctx.container);
    held->exchanges()[0]->respond(FakeResponse::json(200, page({"ab1", "ab2"})));
    // The late answer has arrived and has been taken up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return traffic.answered() == 1; }, 5000));
    // An answer that is ignored leaves no change to wait for, so the posted events are run to give
    // it the chance to do harm.
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_EQ(ids(ui->state().searchResults), QStringList{"abc1"});
    EXPECT_EQ(ui->state().searchKeyword, "abc");
    EXPECT_TRUE(ui->state().searchHasMore);

    // An empty keyword clears; selecting the selected category changes nothing.
    ui->setSearchKeyword(QString());
    // Clearing takes effect at once; no pause is fired on the clock before this check.
    EXPECT_FALSE(ui->state().isSearching);
    EXPECT_TRUE(ui->state().searchResults.isEmpty());
    ui->selectCategory(QStringLiteral("shop"));
    int notified = 0;
    // Connected after the first selection, so only the repeated one could be counted.
    QObject::connect(ui.get(), &Notifier::stateChanged, [&] { ++notified; });
    ui->selectCategory(QStringLiteral("shop"));
    EXPECT_EQ(notified, 0);
}

TEST(TemplateApi, DevelopmentRoutesServeTheCatalogue)
{
    BackendTestContext ctx;
    DevApiOptions options;
    options.useEspeak = false;
    // Adds its routes to the test's backend, so the service is used here against the development
    // answers instead of hand-written ones.
    DevApi dev(ctx.backend, options);
    auto api = ctx.container.read(templateApiServiceProvider);

    const auto categories = runTask(api->getCategories());
    ASSERT_TRUE(categories.isOk());
    ASSERT_FALSE(categories.value().isEmpty());
    const auto first = runTask(api->getTemplates(categories.value().first().id));
    ASSERT_TRUE(first.isOk());
    ASSERT_FALSE(first.value().data.isEmpty());
    // Refers into first, which has to stay alive until the search check at the end.
    const Template& t = first.value().data.first();
    ASSERT_TRUE(t.param);
    // The audio address must point at the running backend, whose base URL is known only at run
    // time.
    EXPECT_TRUE(t.param->audioUrl.value_or(QString()).startsWith(ctx.backend.baseUrl()));
    EXPECT_EQ(t.param->codec, "mp3");

    const auto found = runTask(api->getTemplates(std::nullopt, t.name()));
    ASSERT_TRUE(found.isOk());
    // Other templates may match the same keyword, so the check looks for this id anywhere in the
    // page instead of expecting a single result.
    EXPECT_TRUE(std::any_of(found.value().data.begin(), found.value().data.end(),
                            [&](const Template& x) { return x.id == t.id; }));
}
