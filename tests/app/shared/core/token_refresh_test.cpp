// Token refresh over real sockets: one refresh for all waiting requests, the
// retry, and how each kind of refresh failure ends.
#include "fake_backend/backend_test_context.h"
#include "qcoro_test_helpers.h"

#include "features/auth/providers/auth_provider.h"
#include "shared/core/api_client.h"
#include "shared/core/api_result.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

// Sends requests through an ApiClient to a scripted backend and checks how the client gets from a
// 401 to a refresh, a retry or a sign-out. Calls begun with start() run side by side and leave
// their results in slots that waitAll() watches, while runTask() drives a single call to its end.
// Held routes fix the order of events: a test waits until a request has arrived, changes
// something, and only then releases the answer. Results are judged by what the caller receives,
// how many requests reached a route, what secure storage holds and whether sign-in was opened.
const QString kProfile = QStringLiteral("/api/v1/profile");
const QString kRefresh = QStringLiteral("/api/v1/auth/refresh-token");

// The answer given to a request that does not carry the new token; it is what sends the client
// into its refresh.
FakeResponse expired() { return FakeResponse::error(401, QStringLiteral("auth_access_token_expired")); }

// The default access token must stay equal to the one the route handlers compare with, "Bearer
// new-access". With another value the retry would get a 401 again.
FakeResponse newTokens(const QString& access = QStringLiteral("new-access"))
{
    return FakeResponse::json(200, QJsonObject{{"access_token", access}, {"refresh_token", "new-refresh"}});
}

// The profile answers 200 only to the new token.
void serveProfile(FakeBackend& backend)
{
    // The answer depends on the header alone and not on how many requests came before, so two old
    // requests and their retries may arrive in any order.
    backend.on("GET", kProfile, [](const FakeExchangePtr& ex) {
        if (ex->request().header("Authorization") == "Bearer new-access")
            ex->respond(FakeResponse::json(200, QJsonObject{{"name", "ok"}}));
        else
            ex->respond(expired());
    });
}

using Slot = std::shared_ptr<std::optional<ApiResult<ApiResponse>>>;

// Starts a GET without waiting for it. The returned slot stays empty until the call ends, and then
// holds either the response or the error, so an empty slot means "still running" and never
// "failed".
Slot start(std::shared_ptr<ApiClient> client, const QString& path, std::vector<QCoro::Task<>>& keep)
{
    auto slot = std::make_shared<std::optional<ApiResult<ApiResponse>>>();
    // Client, path and slot are parameters and not captures, because this lambda is gone once
    // start() returns. Parameters are copied into the coroutine's frame and live as long as it
    // does; captures would dangle after the first suspension.
    auto run = [](std::shared_ptr<ApiClient> c, QString p, Slot out) -> QCoro::Task<> {
        auto call = [c, p] { return c->get(p); };
        *out = co_await tryApiCall(std::move(call));
    };
    // The coroutine and the caller share ownership of the slot, so the write at the end has a
    // valid target even if the caller has dropped its copy.
    keep.push_back(run(client, path, slot));
    return slot;
}

// Runs the event loop until each slot is filled, or returns false after 8 seconds. Callers assert
// the result before they dereference a slot, since an empty optional must not be read. An empty
// list counts as done at once.
bool waitAll(const std::vector<Slot>& list)
{
    return QTest::qWaitFor([&] {
        return std::all_of(list.begin(), list.end(), [](const Slot& s) { return s->has_value(); });
    }, 8000);
}

// Two profile requests sent with the old token: the refresh the first one's
// 401 starts is held, and the second one's 401 waits on it.
struct TwoOnAHeldRefresh {
    // A failed ASSERT only returns from this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    void send(BackendTestContext& ctx)
    {
        ctx.storeTokens(QStringLiteral("old-access"), QStringLiteral("old-refresh"));
        serveProfile(ctx.backend);
        // The hold has to be in place before the requests go out, so that the refresh caused by
        // the first 401 finds it.
        refresh = ctx.backend.hold("POST", kRefresh);
        client = ctx.client();
        a = start(client, kProfile, keep);
        b = start(client, kProfile, keep);
        // Once the refresh has arrived and stays unanswered, the old token cannot be replaced, so
        // the other request is bound to get its 401 while the refresh is running.
        ASSERT_TRUE(refresh->waitFor(1));
        // The second 401 joins the running refresh instead of starting one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return client->tokenRefresh()->waitingRequests() == 1; }, 5000));
    }

    // Null until send() has run, as are the client and the slots; tests answer the refresh through
    // it.
    std::shared_ptr<HeldRoute> refresh;
    std::shared_ptr<ApiClient> client;
    std::vector<QCoro::Task<>> keep;
    Slot a, b;
};

} // namespace

TEST(TokenRefresh, ConcurrentExpiredRequestsShareOneRefreshAndBothRetry)
{
    BackendTestContext ctx;
    TwoOnAHeldRefresh t;
    ASSERT_NO_FATAL_FAILURE(t.send(ctx));
    t.refresh->releaseAll(newTokens());

    ASSERT_TRUE(waitAll({t.a, t.b}));
    EXPECT_TRUE((*t.a)->isOk()) << (*t.a)->toString().toStdString();
    EXPECT_TRUE((*t.b)->isOk()) << (*t.b)->toString().toStdString();
    EXPECT_EQ((*t.a)->value().data.toObject().value("name").toString(), QStringLiteral("ok"));
    // Two 401s but one refresh: the second request took the result of the first one's refresh.
    EXPECT_EQ(t.refresh->count(), 1);
    EXPECT_EQ(ctx.backend.requestCount(kProfile), 4); // two 401s, two retries

    const RecordedRequest refreshCall = ctx.backend.requests(kRefresh).first();
    EXPECT_EQ(refreshCall.json().value("refresh_token").toString(), QStringLiteral("old-refresh"));
    // The refresh proves itself with the refresh token in its body, so the expired access token is
    // not sent along.
    EXPECT_FALSE(refreshCall.hasHeader("Authorization"));
    EXPECT_EQ(refreshCall.header("Content-Type"), "application/json");
    EXPECT_EQ(refreshCall.header("X-Platform"), "macos");
    EXPECT_EQ(refreshCall.header("X-App-Channel"), "AppStore");

    EXPECT_EQ(ctx.secure->value(QStringLiteral("_ACCESS_TOKEN")), QStringLiteral("new-access"));
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_REFRESH_TOKEN")), QStringLiteral("new-refresh"));
    // This entry holds the access token too, so it has to change together with the other two.
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_USER_TOKEN")), QStringLiteral("new-access"));
    EXPECT_EQ(ctx.navigator->startLoginCalls, 0);
}

// The client is made before start-up has described the machine; the refresh
// call still carries the description every other request carries.
TEST(TokenRefresh, RefreshCarriesTheDeviceHeadersOfEveryOtherRequest)
{
    BackendTestContext ctx;
    ctx.storeTokens(QStringLiteral("old-access"), QStringLiteral("old-refresh"));
    serveProfile(ctx.backend);
    ctx.backend.onResponse("POST", kRefresh, newTokens());
    // The order matters: the fields below are set after the client exists, so a description copied
    // at construction would lack them.
    auto client = ctx.client();
    ctx.deviceInfo->appVersion = QStringLiteral("2.4.1");
    ctx.deviceInfo->model = QStringLiteral("Mac14,2");
    ctx.deviceInfo->manufacturer = QStringLiteral("Maker");
    ctx.deviceInfo->osVersion = QStringLiteral("14.5");
    // A name outside ASCII: if it travels as a header, both requests must encode it the same way.
    ctx.deviceInfo->name = QStringLiteral("小明的电脑");
    ctx.deviceInfo->productName = QStringLiteral("Mac mini");
    ctx.deviceInfo->hasProxy = true;

    auto result = runTask(tryApiCall([client] { return client->get(kProfile); }));
    ASSERT_TRUE(result.isOk()) << result.toString().toStdString();
    const RecordedRequest first = ctx.backend.requests(kProfile).first();
    const RecordedRequest refreshCall = ctx.backend.requests(kRefresh).first();
    int deviceHeaders = 0;
    // Takes the headers to compare from the profile request itself, so a device header added later
    // is covered without a change here. Names are lowered first because header names ignore case.
    for (const auto& [name, value] : first.headers) {
        if (!name.toLower().startsWith("x-"))
            continue;
        ++deviceHeaders;
        EXPECT_EQ(refreshCall.header(name), value) << name.toStdString();
    }
    // Without a lower bound the loop would also pass when no device header was sent at all.
    EXPECT_GE(deviceHeaders, 6);
    EXPECT_EQ(refreshCall.header("X-App-Version"), "2.4.1");
    EXPECT_FALSE(refreshCall.hasHeader("Authorization"));
}

// A 401 can be older than the stored token. The slow request left with old-access, and by the time
// its 401 comes new-access is stored, so the client only has to send it again; the refresh count
// stays at 1.
TEST(TokenRefresh, RequestSentWithOlderTokenRetriesAtOnce)
{
    BackendTestContext ctx;
    ctx.storeTokens(QStringLiteral("old-access"), QStringLiteral("old-refresh"));
    serveProfile(ctx.backend);
    ctx.backend.onResponse("POST", kRefresh, newTokens());
    auto slow = ctx.backend.hold("GET", QStringLiteral("/api/v1/slow"));
    auto client = ctx.client();
    std::vector<QCoro::Task<>> keep;

    // Sent with the old token, answered only after another request's refresh has finished.
    auto late = start(client, QStringLiteral("/api/v1/slow"), keep);
    // Makes sure the slow request has left with the old token before the profile request sets off
    // the refresh.
    ASSERT_TRUE(slow->waitFor(1));
    EXPECT_EQ(slow->exchanges().at(0)->request().header("Authorization"), "Bearer old-access");
    auto profile = start(client, kProfile, keep);
    ASSERT_TRUE(waitAll({profile}));
    ASSERT_TRUE((*profile)->isOk());
    ASSERT_EQ(ctx.backend.requestCount(kRefresh), 1);

    slow->releaseOne(expired());
    // Arrivals are counted from the start, answered ones included: the original is exchange 0 and
    // the retry exchange 1.
    ASSERT_TRUE(slow->waitFor(2));
    EXPECT_EQ(slow->exchanges().at(1)->request().header("Authorization"), "Bearer new-access");
    slow->releaseOne(FakeResponse::json(200, QJsonObject{}));
    ASSERT_TRUE(waitAll({late}));
    EXPECT_TRUE((*late)->isOk()) << (*late)->toString().toStdString();
    EXPECT_EQ(ctx.backend.requestCount(kRefresh), 1);
}

TEST(TokenRefresh, NoRefreshTokenSignsOutWithSynthesizedError)
{
    BackendTestContext ctx;
    // Written directly and not through storeTokens(), so that no refresh token is stored.
    ctx.secure->setValue(QStringLiteral("_ACCESS_TOKEN"), QStringLiteral("old-access"));
    ctx.backend.onResponse("GET", kProfile, FakeResponse::error(401, QStringLiteral("auth_access_token_invalid")));
    auto result = runTask(tryApiCall([c = ctx.client()] { return c->get(kProfile); }));
    ASSERT_TRUE(result.isErr());
    // The backend spoke of the access token, yet the caller gets the refresh token error: the
    // client made it itself, as no refresh request was sent.
    EXPECT_EQ(result.error().type(), ApiErrorType::authRefreshTokenInvalid);
    EXPECT_EQ(result.error().toString(), QStringLiteral("登录状态异常，请重新登录"));
    EXPECT_EQ(ctx.backend.requestCount(kRefresh), 0);
    EXPECT_EQ(ctx.navigator->startLoginCalls, 1);
    auto auth = ctx.container.read(authProvider);
    // Polled, because the auth state may change only after the caller has its error.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<auth_state::Unauthenticated>(auth->state()); }));
}

TEST(TokenRefresh, RefusedRefreshFailsEveryWaiterAndOpensOneSignInPage)
{
    BackendTestContext ctx;
    TwoOnAHeldRefresh t;
    ASSERT_NO_FATAL_FAILURE(t.send(ctx));
    t.refresh->releaseAll(FakeResponse::error(401, QStringLiteral("auth_refresh_token_expired")));
    ASSERT_TRUE(waitAll({t.a, t.b}));
    for (const Slot& s : {t.a, t.b}) {
        ASSERT_TRUE((*s)->isErr());
        EXPECT_EQ((*s)->error().type(), ApiErrorType::authRefreshTokenExpired);
        EXPECT_EQ((*s)->error().toString(), QStringLiteral("登录已过期，请重新登录"));
    }
    // Counts pages opened and not calls to open one, so two failing waiters may both ask as long
    // as a single page results.
    EXPECT_EQ(ctx.navigator->loginPagesOpened, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ctx.secure->contains(QStringLiteral("_REFRESH_TOKEN")); }));
}

TEST(TokenRefresh, UnreachableRefreshKeepsTheSession)
{
    BackendTestContext ctx(TransportTimeouts{5000, 10000, 300});
    ctx.storeTokens(QStringLiteral("old-access"), QStringLiteral("old-refresh"));
    serveProfile(ctx.backend);
    // The request is still recorded although it gets no answer, which is why the count below can
    // be 1.
    ctx.backend.on("POST", kRefresh, [](const FakeExchangePtr&) { /* never answers */ });
    RequestOptions patient; // the first answer gets its time; only the refresh runs out
    patient.receiveTimeout = std::chrono::seconds(10);
    auto result = runTask(tryApiCall([c = ctx.client(), patient] { return c->get(kProfile, {}, patient); }));
    ASSERT_TRUE(result.isErr());
    // A refresh that timed out is not sent a second time.
    EXPECT_EQ(ctx.backend.requestCount(kRefresh), 1);
    // A transport problem is reported as one, and signs nobody out.
    EXPECT_EQ(result.error().type(), ApiErrorType::connectionTimeout);
    EXPECT_EQ(ctx.navigator->startLoginCalls, 0);
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_REFRESH_TOKEN")), QStringLiteral("old-refresh"));
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_ACCESS_TOKEN")), QStringLiteral("old-access"));
}

// The refresh's answer is lost on the way back (the connection closes once the
// refresh token is in): the token reached the backend once, and with no answer
// nothing is known of it, so the session and the stored pair stay.
TEST(TokenRefresh, LostRefreshAnswerSendsTheTokenOnceAndKeepsTheSession)
{
    BackendTestContext ctx;
    ctx.storeTokens(QStringLiteral("old-access"), QStringLiteral("old-refresh"));
    serveProfile(ctx.backend);
    ctx.backend.onCloseAbruptly("POST", kRefresh);
    auto result = runTask(tryApiCall([c = ctx.client()] { return c->get(kProfile); }));
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(ctx.backend.requestCount(kRefresh), 1);
    EXPECT_EQ(result.error().type(), ApiErrorType::networkError);
    EXPECT_EQ(ctx.navigator->startLoginCalls, 0);
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_REFRESH_TOKEN")), QStringLiteral("old-refresh"));
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_ACCESS_TOKEN")), QStringLiteral("old-access"));
}

// The refresh works and the retry fails: 401, refresh, then 500. The caller must see the retry's
// own error and message, not the 401 before it. The new pair stays stored, since a server error
// says nothing against the tokens.
TEST(TokenRefresh, FailedRetryReachesCallerAndNewTokensStay)
{
    BackendTestContext ctx;
    ctx.storeTokens(QStringLiteral("old-access"), QStringLiteral("old-refresh"));
    ctx.backend.onResponse("POST", kRefresh, newTokens());
    ctx.backend.on("GET", kProfile, [](const FakeExchangePtr& ex) {
        ex->respond(ex->request().header("Authorization") == "Bearer new-access"
                        ? FakeResponse::error(500, QStringLiteral("internal_server_error"), QStringLiteral("坏了"))
                        : expired());
    });
    auto result = runTask(tryApiCall([c = ctx.client()] { return c->get(kProfile); }));
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().type(), ApiErrorType::internalServer);
    EXPECT_EQ(result.error().toString(), QStringLiteral("坏了"));
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_ACCESS_TOKEN")), QStringLiteral("new-access"));
    EXPECT_EQ(ctx.navigator->startLoginCalls, 0);
}

TEST(TokenRefresh, StreamedRequestIsRefreshedAndStreamsAgain)
{
    BackendTestContext ctx;
    ctx.storeTokens(QStringLiteral("old-access"), QStringLiteral("old-refresh"));
    ctx.backend.onResponse("POST", kRefresh, newTokens());
    ctx.backend.on("POST", QStringLiteral("/api/v1/dubbing/tts"), [](const FakeExchangePtr& ex) {
        if (ex->request().header("Authorization") == "Bearer new-access")
            ex->streamChunks(200, {{"Content-Type", "text/event-stream"}}, {"event: done\ndata: {}\n\n"}, 5);
        else
            ex->respond(expired());
    });
    auto stream = runTask(ctx.client()->stream("POST", QStringLiteral("/api/v1/dubbing/tts"), QJsonObject{{"t", 1}}));
    // The caller reads only the second answer; nothing of the 401 shows up in the stream.
    EXPECT_EQ(runTask(stream->readAll()), QByteArray("event: done\ndata: {}\n\n"));
    const auto calls = ctx.backend.requests(QStringLiteral("/api/v1/dubbing/tts"));
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls.last().json().value("t").toInt(), 1); // same body on the retry
    EXPECT_EQ(calls.last().header("X-Platform"), "macos");
}

// A sign-out or a new sign-in while a refresh is out: what the older session's
// refresh and 401s bring back later changes nothing.
TEST(TokenRefreshAcrossSessions, SignOutDuringRefreshIsNotUndone)
{
    BackendTestContext ctx;
    // A token that has not yet expired lets start-up end signed in. The backend still answers it
    // with 401, because it is not new-access.
    ctx.storeTokens(makeJwtExpiringIn(600), QStringLiteral("old-refresh"));
    serveProfile(ctx.backend);
    ctx.backend.onJson("POST", QStringLiteral("/api/v1/auth/logout"), 200, QJsonObject{});
    auto refresh = ctx.backend.hold("POST", kRefresh);
    auto auth = ctx.container.read(authProvider);
    runTask(auth->initialized());
    ASSERT_TRUE(isAuthenticated(auth->state()));
    std::vector<QCoro::Task<>> keep;
    auto call = start(ctx.client(), kProfile, keep);
    // The refresh must be on its way before the logout, or there would be no late answer to
    // ignore.
    ASSERT_TRUE(refresh->waitFor(1));

    runTask(auth->logout());
    refresh->releaseAll(newTokens());
    ASSERT_TRUE(waitAll({call}));
    EXPECT_TRUE((*call)->isErr());
    EXPECT_TRUE(std::holds_alternative<auth_state::Unauthenticated>(auth->state()));
    for (const char* key : {"_ACCESS_TOKEN", "_REFRESH_TOKEN", "_USER_TOKEN"})
        EXPECT_FALSE(ctx.secure->contains(QLatin1String(key))) << key;
    // Storage keeps a token in memory as well, so clearing the secure entries alone would not be
    // enough.
    EXPECT_EQ(ctx.container.read(tokenStorageProvider)->accessToken(), QString());
    // The retry with the old account's new token never left.
    EXPECT_EQ(ctx.backend.requestCount(kProfile), 1);
    // The next start finds no sign-in.
    TokenStorage nextStart(ctx.secure, nullptr);
    // This second TokenStorage shares only the secure store with the first, so it sees just what
    // was persisted.
    EXPECT_EQ(runTask(nextStart.getTokens()), std::nullopt);
}

TEST(TokenRefreshAcrossSessions, LateSignOutOfAnOlderSessionKeepsTheNewSignIn)
{
    BackendTestContext ctx;
    ctx.storeTokens(makeJwtExpiringIn(600), QStringLiteral("old-refresh"));
    serveProfile(ctx.backend);
    auto refresh = ctx.backend.hold("POST", kRefresh);
    ctx.backend.onJson("POST", QStringLiteral("/api/v1/auth/login"), 200,
                       QJsonObject{{"access_token", "a1"}, {"refresh_token", "r1"}});
    auto auth = ctx.container.read(authProvider);
    runTask(auth->initialized());
    std::vector<QCoro::Task<>> keep;
    auto call = start(ctx.client(), kProfile, keep);
    ASSERT_TRUE(refresh->waitFor(1));

    // Another account signs in while the old session's refresh is out; the
    // refresh is then refused, which would sign the old session out.
    runTask(auth->loginWithPhoneCode(QStringLiteral("13800138000"), QStringLiteral("123456")));
    refresh->releaseAll(FakeResponse::error(401, QStringLiteral("auth_refresh_token_expired")));
    ASSERT_TRUE(waitAll({call}));
    EXPECT_TRUE((*call)->isErr());
    // Lets queued work run first, so that a late sign-out would show in the checks below.
    ASSERT_TRUE(waitForPostedEvents(3));
    // The state and both stored entries must still be the new account's pair, a1 and r1, although
    // the old session's refresh was refused after that sign-in.
    EXPECT_EQ(auth->state(), AuthState(auth_state::Authenticated{"a1", "r1", false}));
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_ACCESS_TOKEN")), QStringLiteral("a1"));
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_REFRESH_TOKEN")), QStringLiteral("r1"));
    EXPECT_EQ(ctx.navigator->startLoginCalls, 0);
}
