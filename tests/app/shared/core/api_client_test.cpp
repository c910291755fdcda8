// The backend road over real sockets: headers, error decoding, global
// handling, time limits, cancellation and streamed answers.
#include "fake_backend/backend_test_context.h"
#include "qcoro_test_helpers.h"

#include "features/auth/providers/auth_provider.h"
#include "shared/core/api_client.h"
#include "shared/core/api_result.h"
#include "shared/models/cursor_pagination.h"
#include "shared/providers/global_providers.h"
#include "shared/services/keychain_secure_storage.h"
#include "shared/services/app_preferences.h"

#include <QJsonArray>
#include <QProcess>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

// Takes a task that is already running, since QCoro tasks start at once, and turns its outcome
// into a result value instead of an exception. tryApiCall wants a callable that returns a task;
// the task is move-only, so a shared pointer holds it and the lambda stays copyable. The lambda
// can hand the task over just once: a second invocation would return a moved-from task.
ApiResult<ApiResponse> call(QCoro::Task<ApiResponse> task)
{
    return runTask(tryApiCall([t = std::make_shared<QCoro::Task<ApiResponse>>(std::move(task))]() mutable {
        return std::move(*t);
    }));
}

// Builds the backend's error envelope, for example {"error":{"type":"quota_exceeded"}}. An empty
// message leaves the key out altogether, so a case that needs an empty message on the wire has to
// build its own object.
QJsonObject errorBody(const QString& type, const QString& message = {})
{
    QJsonObject error{{QStringLiteral("type"), type}};
    if (!message.isEmpty())
        error.insert(QStringLiteral("message"), message);
    return QJsonObject{{QStringLiteral("error"), error}};
}

} // namespace

TEST(ApiHeaders, WithoutTokenAllDeviceHeadersAndNoAuthorization)
{
    BackendTestContext ctx;
    ctx.secure->setValue(QStringLiteral("_ACCESS_TOKEN"), QString()); // an empty token counts as none
    ctx.backend.onJson("GET", "/api/v1/ping", 200, QJsonObject{});
    auto result = call(ctx.client()->get(QStringLiteral("/api/v1/ping")));
    ASSERT_TRUE(result.isOk()) << result.toString().toStdString();

    const RecordedRequest r = ctx.backend.requests().last();
    EXPECT_FALSE(r.hasHeader("Authorization"));
    for (const char* name : {"X-Platform", "X-App-Version", "X-App-Channel", "X-Device-Model", "X-Device-Manufacturer",
                             "X-Device-Os-Version", "X-Device-Is-Emulator", "X-Device-Is-Rooted",
                             "X-Device-Has-Proxy", "X-Device-Name", "X-Device-Product-Name"})
        EXPECT_TRUE(r.hasHeader(name)) << name;
    // The test sets no device values, so these are the defaults of the context and the client.
    EXPECT_EQ(r.header("X-Platform"), "macos");
    EXPECT_EQ(r.header("X-App-Channel"), "AppStore");
    EXPECT_EQ(r.header("X-Device-Is-Emulator"), "false");
    EXPECT_EQ(r.header("X-Device-Has-Proxy"), "false");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    // Qt asks for compressed answers itself and decodes them.
    EXPECT_TRUE(r.header("Accept-Encoding").contains("gzip"));
}

TEST(ApiHeaders, TokenAndDeviceValuesReadAtRequestTime)
{
    BackendTestContext ctx;
    ctx.storeTokens(QStringLiteral("tok-1"), QStringLiteral("ref-1"));
    ctx.backend.onJson("GET", "/api/v1/ping", 200, QJsonObject{});
    auto client = ctx.client();
    // Changed after the client was obtained: a client that had copied the device values when it
    // was created would still send the old ones, and the checks below would fail.
    ctx.deviceInfo->name = QStringLiteral("张三的 MacBook Pro");
    ctx.deviceInfo->productName = QStringLiteral("Office Mac 2");
    ctx.deviceInfo->appVersion = QStringLiteral("1.2.3");
    ctx.deviceInfo->hasProxy = true;
    ASSERT_TRUE(call(client->get(QStringLiteral("/api/v1/ping"))).isOk());

    const RecordedRequest r = ctx.backend.requests().last();
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    // Any character outside printable ASCII: the whole value percent-encoded, blanks too.
    EXPECT_EQ(r.header("X-Device-Name"), "%E5%BC%A0%E4%B8%89%E7%9A%84%20MacBook%20Pro");
    // Decoding the header as UTF-8 percent encoding gives the original name back, so nothing is
    // lost on the way.
    EXPECT_EQ(QUrl::fromPercentEncoding(r.header("X-Device-Name")), ctx.deviceInfo->name);
    // Printable ASCII only: unchanged, blanks included.
    EXPECT_EQ(r.header("X-Device-Product-Name"), "Office Mac 2");
    EXPECT_EQ(r.header("X-App-Version"), "1.2.3");
    EXPECT_EQ(r.header("X-Device-Has-Proxy"), "true");
}

TEST(ApiHeaders, SafeValueRule)
{
    // Punctuation, tilde and blank are printable ASCII, so the value passes unchanged.
    EXPECT_EQ(safeHeaderValue(QStringLiteral("A b~!*'()")), "A b~!*'()");
    // One character outside ASCII switches the whole value to encoding: é becomes its UTF-8 bytes
    // C3 A9, and the blank, which would stay in a plain value, becomes %20.
    EXPECT_EQ(safeHeaderValue(QStringLiteral("é a")), "%C3%A9%20a");
    // A tab is ASCII but not printable, so it triggers the encoding as well; a raw control
    // character has no place in a header value.
    EXPECT_EQ(safeHeaderValue(QStringLiteral("tab\there")), "tab%09here");
    // Within an encoded value the marks !*'()~-_. stay as they are; only ü is replaced, by C3 BC.
    EXPECT_EQ(safeHeaderValue(QStringLiteral("ü!*'()~-_.")), "%C3%BC!*'()~-_.");
    EXPECT_EQ(safeHeaderValue(QString()), "");
}

TEST(ApiBodies, JsonValuesTravelEncodedAndRawBytesCarryTheirContentType)
{
    BackendTestContext ctx;
    // Both verbs answer with an empty object, because this test looks at what the server received
    // and not at the answers.
    ctx.backend.onJson("POST", "/api/v1/echo", 200, QJsonObject{});
    ctx.backend.onJson("PUT", "/api/v1/echo", 200, QJsonObject{});

    // A JSON string is sent as a JSON string, quotes and escapes included.
    ASSERT_TRUE(call(ctx.client()->post(QStringLiteral("/api/v1/echo"), QJsonValue(QStringLiteral("说 \"hi\"")))).isOk());
    EXPECT_EQ(ctx.backend.requests().last().body, QStringLiteral("\"说 \\\"hi\\\"\"").toUtf8());
    EXPECT_EQ(ctx.backend.requests().last().header("Content-Type"), "application/json");

    // Objects and arrays as compact JSON.
    ASSERT_TRUE(call(ctx.client()->put(QStringLiteral("/api/v1/echo"), QJsonArray{1, QStringLiteral("a")})).isOk());
    EXPECT_EQ(ctx.backend.requests().last().body, R"([1,"a"])");

    // Bytes prepared by the caller (keys in its own order) go as they are,
    // under the content type given with them.
    ASSERT_TRUE(call(ctx.client()->post(QStringLiteral("/api/v1/echo"),
                                        RequestBody::raw(R"({"b":1,"a":2})", "application/json"))).isOk());
    // The key order is the point here: QJsonObject keeps its keys sorted, so the same data sent as
    // an object would arrive as {"a":2,"b":1}.
    EXPECT_EQ(ctx.backend.requests().last().body, R"({"b":1,"a":2})");
    ASSERT_TRUE(call(ctx.client()->post(QStringLiteral("/api/v1/echo"),
                                        RequestBody::raw("a=1&b=2", "application/x-www-form-urlencoded"))).isOk());
    EXPECT_EQ(ctx.backend.requests().last().body, "a=1&b=2");
    EXPECT_EQ(ctx.backend.requests().last().header("Content-Type"), "application/x-www-form-urlencoded");

    // No body: nothing is sent.
    ASSERT_TRUE(call(ctx.client()->post(QStringLiteral("/api/v1/echo"))).isOk());
    EXPECT_TRUE(ctx.backend.requests().last().body.isEmpty());
}

// ---------------------------------------------------------------------------
// Error mapping: what the caller receives for each kind of failure.

struct ErrorCase {
    // Also becomes part of the test's name once blanks are removed, so it must be unique in the
    // table and hold only letters, digits, underscores and blanks.
    const char* name;
    // Prepares the backend for the row. It must register POST /api/v1/thing, the one request the
    // test body sends.
    std::function<void(BackendTestContext&)> script;
    // The kind the caller must see, which need not follow from the HTTP status: a 418 with an
    // unknown code is expected as internalServer.
    ApiErrorType kind;
    QString message; // the text the user sees
    int receiveMs = 10000; // short only where the case is the time limit itself
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages;
// without it the struct would be dumped as raw bytes. It has to stay in the same namespace as
// ErrorCase.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

// Holds no state: each row builds its own context in the test body, because the receive limit is a
// constructor argument of that context.
class ApiErrorMapping : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ApiErrorMapping, CallerReceivesKindAndMessage)
{
    // The first two limits are the same for the whole table and the third comes from the row. With
    // 300 ms the case whose server never answers ends quickly instead of waiting out the usual 10
    // s.
    BackendTestContext ctx(TransportTimeouts{5000, 10000, GetParam().receiveMs});
    GetParam().script(ctx);
    auto result = call(ctx.client()->post(QStringLiteral("/api/v1/thing"), QJsonObject{{"a", 1}}));
    ASSERT_TRUE(result.isErr());
    // The kind is streamed by name so that a mismatch is readable in the output.
    EXPECT_EQ(result.error().type(), GetParam().kind) << api_error_type::name(result.error().type()).toStdString();
    EXPECT_EQ(result.error().toString(), GetParam().message);
    // None of these has a global consequence.
    EXPECT_EQ(ctx.navigator->startLoginCalls, 0);
    EXPECT_TRUE(ctx.navigator->pushed.isEmpty());
}

// Together the rows fix where the user's text comes from. A non-empty message in the error object
// wins; an error object without one gives the default of its kind; an answer that is no JSON gives
// the HTTP reason phrase, or a default if that is missing too. Failures of the connection itself
// have fixed texts.
INSTANTIATE_TEST_SUITE_P(
    Table, ApiErrorMapping,
    ::testing::Values(
        ErrorCase{"Quota422WithErrorObject",
                  [](BackendTestContext& c) {
                      c.backend.onJson("POST", "/api/v1/thing", 422,
                                       errorBody("quota_exceeded", QStringLiteral("本月次数已用完")));
                  },
                  ApiErrorType::quotaExceeded, QStringLiteral("本月次数已用完")},
        ErrorCase{"EmptyMessageFallsBackToDefault",
                  [](BackendTestContext& c) {
                      // Built by hand because errorBody() leaves out an empty message. An empty
                      // text must count as no text, or the user would see a blank toast.
                      c.backend.onJson("POST", "/api/v1/thing", 422,
                                       QJsonObject{{"error", QJsonObject{{"type", "quota_exceeded"}, {"message", ""}}}});
                  },
                  ApiErrorType::quotaExceeded, QStringLiteral("配额已用尽")},
        ErrorCase{"NonJson500UsesReasonPhrase",
                  [](BackendTestContext& c) {
                      // The HTML body must not reach the user; the text expected is the status
                      // line's reason phrase.
                      c.backend.onResponse("POST", "/api/v1/thing", FakeResponse::text(500, "<html>oops</html>"));
                  },
                  ApiErrorType::internalServer, QStringLiteral("Internal Server Error")},
        ErrorCase{"No reason phrase falls back to the default",
                  [](BackendTestContext& c) {
                      FakeResponse r = FakeResponse::text(502, "bad gateway");
                      // Sends the status line without its reason phrase, which takes away the text
                      // the previous row relied on.
                      r.withReason = false;
                      c.backend.onResponse("POST", "/api/v1/thing", r);
                  },
                  ApiErrorType::internalServer, QStringLiteral("服务器错误，请稍后重试")},
        ErrorCase{"NumericTypeIsMalformed",
                  [](BackendTestContext& c) {
                      // A type that is a number cannot be matched to a kind. The text expected is
                      // a general request error, which differs from the default for a 502 without
                      // a reason although the kind is the same.
                      c.backend.onJson("POST", "/api/v1/thing", 400, QJsonObject{{"error", QJsonObject{{"type", 7}}}});
                  },
                  ApiErrorType::internalServer, QStringLiteral("网络请求出错，请稍后重试")},
        ErrorCase{"UnknownWireCodeKeepsMessage",
                  [](BackendTestContext& c) {
                      // The server may introduce codes this client does not know. The kind falls
                      // back to internalServer, but the message is still shown.
                      c.backend.onJson("POST", "/api/v1/thing", 418, errorBody("teapot", QStringLiteral("茶壶")));
                  },
                  ApiErrorType::internalServer, QStringLiteral("茶壶")},
        ErrorCase{"ReceiveTimeout",
                  [](BackendTestContext& c) {
                      c.backend.on("POST", "/api/v1/thing", [](const FakeExchangePtr&) { /* never answers */ });
                  },
                  ApiErrorType::connectionTimeout, QStringLiteral("网络连接超时，请检查网络"), 300},
        ErrorCase{"ConnectionClosedWithoutAnswer",
                  [](BackendTestContext& c) { c.backend.onCloseAbruptly("POST", "/api/v1/thing"); },
                  ApiErrorType::networkError, QStringLiteral("网络错误，请检查网络连接")},
        ErrorCase{"BodyCutShort",
                  [](BackendTestContext& c) {
                      // The head announces 100 bytes and only the 5 bytes {"a": follow, then the
                      // connection drops. The 50 ms let head and fragment go out first, so this
                      // differs from the row above, where no answer comes at all. Capturing ex in
                      // the timer's lambda keeps the exchange alive until it fires.
                      c.backend.on("POST", "/api/v1/thing", [](const FakeExchangePtr& ex) {
                          ex->respondPartially(200, {{"Content-Type", "application/json"}}, "{\"a\":", 100);
                          QTimer::singleShot(50, ex.get(), [ex] { ex->closeAbruptly(); });
                      });
                  },
                  ApiErrorType::networkError, QStringLiteral("网络错误，请检查网络连接")}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name. Blanks are
        // removed, so "No reason phrase falls back to the default" runs as
        // Noreasonphrasefallsbacktothedefault; other punctuation would not be caught here.
        QString name = QString::fromLatin1(info.param.name);
        name.remove(QLatin1Char(' '));
        return name.toStdString();
    });

TEST(ApiErrors, NoServerListeningIsNetworkError)
{
    BackendTestContext ctx;
    // Port 0 lets the system pick a free port. The probe closes at the end of its scope, so the
    // number then belongs to a port where nothing listens and the connection is refused.
    quint16 port;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    // Made directly rather than through the context so that it can point at the dead port. The two
    // null arguments are the places for the token storage and the container, so this client runs
    // without either.
    auto client = std::make_shared<ApiClient>(ctx.deviceInfo, nullptr, nullptr,
                                              QStringLiteral("http://127.0.0.1:%1").arg(port));
    auto result = call(client->get(QStringLiteral("/api/v1/ping")));
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().type(), ApiErrorType::networkError);
}

TEST(ApiErrors, CancelledRequestAndPerRequestReceiveTimeout)
{
    BackendTestContext ctx;
    // Requests to this path reach the server and stay unanswered, so in the steps below only a
    // cancel or a time limit can end them.
    auto held = ctx.backend.hold("GET", "/api/v1/slow");
    auto client = ctx.client();

    auto token = CancelToken::create();
    auto cancelled = std::make_shared<std::optional<ApiResult<ApiResponse>>>();
    // The lambda captures nothing and takes its values as parameters: parameters are copied into
    // the coroutine's frame, whereas captures live in the lambda object and would dangle if that
    // went first. The result goes to a shared optional, which stays empty until the call has
    // ended.
    auto run = [](std::shared_ptr<ApiClient> c, std::shared_ptr<CancelToken> t,
                  std::shared_ptr<std::optional<ApiResult<ApiResponse>>> out) -> QCoro::Task<> {
        auto call = [c, t] { return c->get(QStringLiteral("/api/v1/slow"), {}, {}, t); };
        *out = co_await tryApiCall(std::move(call));
    };
    auto task = run(client, token, cancelled);
    // Waits until the server holds the request. Cancelling earlier could hit a request not yet
    // sent, which is the separate case further down.
    ASSERT_TRUE(held->waitFor(1));
    token->cancel(QStringLiteral("user cancelled"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cancelled->has_value(); }, 5000));
    ASSERT_TRUE((*cancelled)->isErr());
    EXPECT_EQ((*cancelled)->error().type(), ApiErrorType::requestCancelled);
    // The user's text is the fixed one for a cancelled request; the reason passed to cancel() does
    // not appear in it.
    EXPECT_EQ((*cancelled)->error().toString(), QStringLiteral("请求已取消"));

    // A token cancelled before the request fails it without sending.
    const int before = ctx.backend.requestCount(QStringLiteral("/api/v1/slow"));
    // The token stays cancelled after its first use, so it can be passed again here. The unchanged
    // request count shows that nothing went out.
    auto again = call(client->get(QStringLiteral("/api/v1/slow"), {}, {}, token));
    EXPECT_EQ(again.error().type(), ApiErrorType::requestCancelled);
    EXPECT_EQ(ctx.backend.requestCount(QStringLiteral("/api/v1/slow")), before);

    // The per-request receive limit replaces the client's 10 s.
    RequestOptions quick;
    quick.receiveTimeout = 200ms;
    auto timedOut = call(client->get(QStringLiteral("/api/v1/slow"), {}, quick));
    EXPECT_EQ(timedOut.error().type(), ApiErrorType::connectionTimeout);
}

// ---------------------------------------------------------------------------
// Global consequences.

TEST(ApiGlobalHandling, AuthenticationErrorSignsOutOnceAndCallerStillGetsError)
{
    BackendTestContext ctx;
    // The token is good for another hour, so the sign-in state starts as authenticated and the
    // sign-out below can only come from the server's 401.
    ctx.storeTokens(makeJwtExpiringIn(3600), QStringLiteral("ref"));
    // Two preferences with opposite fates: sign-out puts the theme back to "system", while the
    // agreement to the terms has to survive it.
    ctx.preferences->setString(AppPreferences::themeModeKey, QStringLiteral("dark"));
    ctx.preferences->setBool(AppPreferences::userTermAgreedKey, true);
    auto auth = ctx.container.read(authProvider);
    // The stored session is restored asynchronously; the state is not settled before this has
    // ended.
    runTask(auth->initialized());
    ASSERT_TRUE(isAuthenticated(auth->state()));

    ctx.backend.onJson("GET", "/api/v1/me", 401, errorBody("authentication_error"));
    auto result = call(ctx.client()->get(QStringLiteral("/api/v1/me")));
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().type(), ApiErrorType::authentication);
    EXPECT_EQ(result.error().toString(), QStringLiteral("登录已失效，请重新登录"));

    // The caller may have its error before the sign-out is complete, so the state is polled
    // instead of checked at once. The checks on navigator, storage and preferences rely on this
    // wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<auth_state::Unauthenticated>(auth->state()); }));
    EXPECT_EQ(ctx.navigator->startLoginCalls, 1);
    EXPECT_FALSE(ctx.secure->contains(QStringLiteral("_ACCESS_TOKEN")));
    EXPECT_FALSE(ctx.secure->contains(QStringLiteral("_REFRESH_TOKEN")));
    EXPECT_FALSE(ctx.secure->contains(QStringLiteral("_USER_TOKEN")));
    EXPECT_EQ(ctx.preferences->getString(AppPreferences::themeModeKey), QStringLiteral("system"));
    EXPECT_EQ(ctx.preferences->getBool(AppPreferences::userTermAgreedKey), true);
    // Not refreshable: no refresh call.
    EXPECT_EQ(ctx.backend.requestCount(QStringLiteral("/api/v1/auth/refresh-token")), 0);
}

// A task still running when its container ends (a report started at sign-in,
// the window closed meanwhile) keeps the client alive; the late answer reaches
// the task but none of the container's services.
TEST(ApiGlobalHandling, AnAnswerAfterTheContainerEndedReachesOnlyTheTask)
{
    FakeBackend backend;
    auto held = backend.hold("GET", QStringLiteral("/api/v1/me"));
    // Navigator and storage are created outside the container and shared with it, so they can
    // still be inspected after the container is gone.
    auto navigator = std::make_shared<RecordingNavigator>();
    auto secure = std::make_shared<InMemorySecureStorage>();
    secure->setValue(TokenStorage::accessTokenKey, makeJwtExpiringIn(3600));
    secure->setValue(TokenStorage::refreshTokenKey, QStringLiteral("ref"));
    auto out = std::make_shared<std::optional<ApiResult<ApiResponse>>>();
    // Parameters instead of captures, as the coroutine goes on after the block that starts it. Its
    // copy of the client pointer is what keeps the client alive past the container.
    auto run = [](std::shared_ptr<ApiClient> c, std::shared_ptr<std::optional<ApiResult<ApiResponse>>> result) -> QCoro::Task<> {
        auto get = [c] { return c->get(QStringLiteral("/api/v1/me")); };
        *result = co_await tryApiCall(std::move(get));
    };
    {
        auto container = std::make_unique<Container>();
        container->overrideWithValue<SharedPreferences>(sharedPreferencesProvider, std::make_shared<InMemoryPreferences>());
        container->overrideWithValue(deviceInfoProvider, std::make_shared<DeviceInfo>());
        container->overrideWithValue<SecureStorage>(secureStorageProvider, secure);
        container->overrideWithValue<GlobalNavigator>(globalNavigatorProvider, navigator);
        const QString base = backend.baseUrl();
        // The factory passes the container's own address to the client, and that is the pointer
        // which must not be used once the container has ended. The deleter queues the deletion in
        // the event loop, so the client is not destroyed in the middle of whichever call drops the
        // last reference.
        container->overrideWith(apiClientProvider, [base](Container& c) {
            return std::shared_ptr<ApiClient>(new ApiClient(c.read(deviceInfoProvider), c.read(tokenStorageProvider), &c, base),
                                              [](ApiClient* client) { client->deleteLater(); });
        });
        runTask(container->read(authProvider)->initialized());
        auto task = run(container->read(apiClientProvider), out);
        // The request has to be at the server before the block closes. At the closing brace the
        // task handle goes first and the container second; the coroutine itself keeps running
        // without its handle.
        ASSERT_TRUE(held->waitFor(1));
    }
    // Answers only now, with the error that would sign the user out if the container still
    // existed. The caller must get the authentication error all the same.
    held->releaseOne(FakeResponse::error(401, QStringLiteral("authentication_error")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return out->has_value(); }, 5000));
    ASSERT_TRUE((*out)->isErr());
    EXPECT_EQ((*out)->error().type(), ApiErrorType::authentication);
    EXPECT_EQ(navigator->startLoginCalls, 0);
    EXPECT_TRUE(secure->contains(TokenStorage::accessTokenKey)); // nobody signed out
}

TEST(ApiGlobalHandling, PhoneBindingRequiredOpensBindingPageUnlessShowing)
{
    BackendTestContext ctx;
    ctx.backend.onJson("GET", "/api/v1/works", 422, errorBody("phone_binding_required"));
    auto client = ctx.client();
    EXPECT_EQ(call(client->get(QStringLiteral("/api/v1/works"))).error().type(), ApiErrorType::phoneBindingRequired);
    EXPECT_EQ(ctx.navigator->pushed, QStringList{QStringLiteral("bindPhone")});

    // With the binding page already showing, the same error must not open it a second time: the
    // count stays at 1.
    ctx.navigator->path = QStringLiteral("/bind-phone");
    call(client->get(QStringLiteral("/api/v1/works")));
    EXPECT_EQ(ctx.navigator->pushed.size(), 1);

    ctx.navigator->context = false; // very early: nothing can be opened
    // Moves away from the binding page, so that the missing context is the only thing left that
    // can prevent a second push.
    ctx.navigator->path = QStringLiteral("/home");
    call(client->get(QStringLiteral("/api/v1/works")));
    EXPECT_EQ(ctx.navigator->pushed.size(), 1);
}

// ---------------------------------------------------------------------------
// Streamed answers.

// The head and its headers are there before any of the body; the body then
// comes as it is sent, in order and whole: the server sends each piece only
// once the client has taken the ones before.
TEST(ApiStreams, ChunksArriveOverTimeWithHeaders)
{
    BackendTestContext ctx;
    const QList<QByteArray> chunks{"event: progress\ndata: {\"p\":10}\n\n", "event: progress\ndata: {\"p\":60}\n\n",
                                   "event: done\ndata: {\"id\":\"w1\"}\n\n"};
    // Filled by the handler below, which captures it by reference, so that the test can send the
    // body by hand after the head has gone out.
    FakeExchangePtr exchange;
    ctx.backend.on("POST", "/api/v1/dubbing/export", [&exchange](const FakeExchangePtr& ex) {
        ex->startChunked(200, {{"Content-Type", "text/event-stream"}, {"X-Duration-Ms", "1234"}});
        exchange = ex;
    });
    RequestOptions options;
    options.accept = QStringLiteral("text/event-stream");
    options.receiveTimeout = 30s;
    // Returns although no part of the body has been sent: opening a stream waits for the head
    // only. The assertion after it shows that the handler ran and sent that head.
    auto stream = runTask(ctx.client()->stream("POST", QStringLiteral("/api/v1/dubbing/export"),
                                               QJsonObject{{"title", "t"}}, options));
    ASSERT_TRUE(exchange);
    EXPECT_EQ(stream->statusCode(), 200);
    EXPECT_EQ(stream->header("X-Duration-Ms"), "1234");
    EXPECT_EQ(ctx.backend.requests().last().header("Accept"), "text/event-stream");

    // Reads the generator to its end and appends every piece as it comes. Both begin() and the
    // increment are awaited, since either may have to wait for the network. The stream and the
    // list are parameters, so the coroutine's frame owns a share of both.
    auto collect = [](std::shared_ptr<ApiStream> s, std::shared_ptr<QList<QByteArray>> got) -> QCoro::Task<> {
        auto gen = s->chunks();
        for (auto it = co_await gen.begin(); it != gen.end(); co_await ++it)
            got->append(*it);
    };
    auto got = std::make_shared<QList<QByteArray>>();
    auto task = startTask(collect(stream, got));
    QByteArray sent;
    for (const QByteArray& chunk : chunks) {
        // A reader that finishes here took a pause between pieces for the end of the body.
        ASSERT_FALSE(task.done()) << "the body ended before its end was sent";
        exchange->sendChunk(chunk);
        sent += chunk;
        // Compares total bytes and not the number of pieces, because the network may split what
        // was sent. The three chunks bring the total to 32, 64 and 95 bytes. A task that ends
        // early stops the wait, so a failure does not cost the full 5 s.
        ASSERT_TRUE(QTest::qWaitFor([&] { return got->join().size() >= sent.size() || task.done(); }, 5000));
        EXPECT_EQ(got->join(), sent);
    }
    exchange->finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return task.done(); }, 5000));
    task.value();
    // A piece may arrive in several parts, hence at least 3. Two cannot merge into one, as the
    // next is sent only after the one before was read.
    EXPECT_GE(got->size(), chunks.size()); // each piece came before the next was sent
    EXPECT_EQ(got->join(), chunks.join());
    EXPECT_TRUE(stream->atEnd());
    EXPECT_FALSE(stream->failure().has_value());
}

TEST(ApiStreams, Streamed422IsDecodedLikeAnyOther)
{
    BackendTestContext ctx;
    ctx.backend.onJson("POST", "/api/v1/dubbing/export", 422, errorBody("quota_exceeded"));
    auto client = ctx.client();
    // The error answer fails the opening of the stream, so the caller gets an error and no stream
    // object whose body it would have to decode. The body has no message, so the kind's default
    // text is expected.
    auto result = runTask(tryApiCall([client] {
        return client->stream("POST", QStringLiteral("/api/v1/dubbing/export"), QJsonObject{});
    }));
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().type(), ApiErrorType::quotaExceeded);
    EXPECT_EQ(result.error().toString(), QStringLiteral("配额已用尽"));
}

// A streamed call behind a redirect within its origin gets the final answer's
// stream: its status, its own head (not the redirect's) and its whole body; a
// 307 keeps the method and the body. A redirect to another origin (another
// port) is not followed.
TEST(ApiStreams, RedirectedStreamIsTheFinalAnswer)
{
    BackendTestContext ctx;
    FakeBackend elsewhere;
    // 100003 bytes, a size that cannot be mistaken for the redirect's own 5-byte body "moved" when
    // Content-Length and content are compared below.
    const QByteArray audio = QByteArray("ID3") + QByteArray(100000, 'a');
    // Registered for any method, because the request that follows the redirect may be a GET or a
    // POST. The other origin has the same answer ready, so a redirect followed there by mistake
    // would succeed and be noticed.
    for (FakeBackend* server : {&ctx.backend, &elsewhere})
        server->onResponse("*", "/api/v1/dubbing/tts-final", FakeResponse::text(200, audio, "audio/mpeg"));
    const QJsonObject body{{QStringLiteral("text"), QStringLiteral("你好")}};
    auto client = ctx.client();
    for (const int status : {302, 307}) {
        for (FakeBackend* target : {&ctx.backend, &elsewhere}) {
            const bool sameOrigin = target == &ctx.backend;
            SCOPED_TRACE(QStringLiteral("%1 to %2").arg(status).arg(target->baseUrl()).toStdString());
            // Forgets the earlier rounds, so that the first recorded request to the final path
            // belongs to this one.
            ctx.backend.clearRequests();
            // Set anew in each of the four rounds, as status and target change. The redirect has
            // its own body and content type, which must not show up in the stream the caller gets.
            ctx.backend.onResponse("POST", "/api/v1/dubbing/tts",
                                   FakeResponse{status,
                                                {},
                                                true,
                                                {{"Location", target->baseUrl().toUtf8() + "/api/v1/dubbing/tts-final"},
                                                 {"Content-Type", "text/plain"}},
                                                "moved"});
            auto result = runTask(tryApiCall(
                [client, body] { return client->stream("POST", QStringLiteral("/api/v1/dubbing/tts"), body); }));
            if (!sameOrigin) {
                // An error alone would not prove enough: the request count shows that the other
                // origin was never contacted.
                ASSERT_TRUE(result.isErr());
                EXPECT_EQ(elsewhere.requestCount(QStringLiteral("/api/v1/dubbing/tts-final")), 0);
                continue;
            }
            ASSERT_TRUE(result.isOk()) << result.error().toString().toStdString();
            const std::shared_ptr<ApiStream> stream = result.value();
            EXPECT_EQ(stream->statusCode(), 200);
            EXPECT_EQ(stream->header("Content-Type"), "audio/mpeg");
            EXPECT_EQ(stream->header("Content-Length"), QByteArray::number(audio.size()));
            EXPECT_TRUE(stream->header("Location").isEmpty());
            EXPECT_EQ(runTask(stream->readAll()), audio);
            // value(0) gives a default-constructed record if the path was never asked, so the
            // method check fails instead of the list access crashing.
            const RecordedRequest moved = ctx.backend.requests(QStringLiteral("/api/v1/dubbing/tts-final")).value(0);
            // After a 302 a POST continues as a GET; a 307 requires the same method, and the check
            // below requires the same JSON body too.
            EXPECT_EQ(moved.method, status == 307 ? "POST" : "GET");
            if (status == 307) {
                EXPECT_EQ(moved.json(), body);
            }
        }
    }
}

TEST(ApiStreams, BrokenAndCancelledBodiesEndWithFailure)
{
    BackendTestContext ctx;
    // Sends a good head and two pieces 20 ms apart, then breaks the connection. Opening therefore
    // succeeds, and the failure can only show while the body is read.
    ctx.backend.on("POST", "/api/v1/dubbing/mix-preview", [](const FakeExchangePtr& ex) {
        ex->streamChunks(200, {{"Content-Type", "audio/ogg"}}, {"OggS-1", "OggS-2"}, 20, /*abortAtEnd=*/true);
    });
    auto client = ctx.client();
    auto stream = runTask(client->stream("POST", QStringLiteral("/api/v1/dubbing/mix-preview")));
    // Caught by hand instead of with EXPECT_THROW, because the kind of the error inside the
    // exception is checked as well.
    try {
        runTask(stream->readAll());
        FAIL() << "a body cut off must fail";
    } catch (const HttpFailure& f) {
        ASSERT_TRUE(f.error());
        EXPECT_EQ(f.error()->type(), ApiErrorType::networkError);
    }

    // Announced longer than what arrives before the connection drops.
    ctx.backend.on("POST", "/api/v1/dubbing/mix-preview", [](const FakeExchangePtr& ex) {
        // Only 9 of the 4096 announced bytes arrive before the connection drops.
        ex->respondPartially(200, {{"Content-Type", "audio/ogg"}, {"X-Duration-Ms", "5000"}}, "OggS-part", 4096);
        QTimer::singleShot(30, ex.get(), [ex] { ex->closeAbruptly(); });
    });
    auto partial = runTask(client->stream("POST", QStringLiteral("/api/v1/dubbing/mix-preview")));
    // The headers are usable even though the body will turn out to be incomplete.
    EXPECT_EQ(partial->header("X-Duration-Ms"), "5000");
    EXPECT_THROW(runTask(partial->readAll()), HttpFailure);
    // The failure that readAll() threw is also kept on the stream, for callers that look at its
    // state instead of catching.
    ASSERT_TRUE(partial->failure());
    EXPECT_EQ(partial->failure()->error()->type(), ApiErrorType::networkError);

    auto held = ctx.backend.hold("POST", "/api/v1/dubbing/tts");
    auto token = CancelToken::create();
    // The outer pointer is shared by the test and the coroutine; the inner one stays null until
    // the head has arrived, which is what the wait below looks for.
    auto pending = std::make_shared<std::shared_ptr<ApiStream>>();
    auto open = [](std::shared_ptr<ApiClient> c, std::shared_ptr<CancelToken> t,
                   std::shared_ptr<std::shared_ptr<ApiStream>> out) -> QCoro::Task<> {
        const RequestOptions options;
        *out = co_await c->stream("POST", QStringLiteral("/api/v1/dubbing/tts"), QJsonObject{}, options, t);
    };
    auto task = open(client, token, pending);
    ASSERT_TRUE(held->waitFor(1));
    // The held exchange is now driven by hand: head and one piece are sent but never the end, so
    // that cancelling is the only thing that can finish the stream.
    held->exchanges().first()->startChunked(200, {{"Content-Type", "text/event-stream"}});
    held->exchanges().first()->sendChunk("event: progress\n\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return *pending != nullptr; }));
    token->cancel(QStringLiteral("new mix request"));
    // Nobody reads the body here. The cancel must finish the stream all the same and leave
    // requestCancelled as its failure, not the networkError of a broken connection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (*pending)->isFinished(); }));
    ASSERT_TRUE((*pending)->failure());
    EXPECT_EQ((*pending)->failure()->error()->type(), ApiErrorType::requestCancelled);
}

// ---------------------------------------------------------------------------
// Paging over the wire: the cursor of each page asks for the next one.

TEST(ApiPaging, FollowsCursorsToTheLastPage)
{
    BackendTestContext ctx;
    ctx.backend.onPaged("GET", QStringLiteral("/api/v1/dubbing-works"),
                        {QJsonArray{1, 2}, QJsonArray{3, 4}, QJsonArray{5}});
    auto client = ctx.client();
    // Empty for the first request, which must then carry no next_cursor at all; hence the do loop,
    // which asks once before it looks at the cursor.
    std::optional<QString> cursor;
    QList<int> items;
    do {
        const ApiResponse r = runTask(client->get(QStringLiteral("/api/v1/dubbing-works"), pageQuery(cursor, 2)));
        const auto page = PagedResponse<int>::fromJson(r.data.toObject(), [](const QJsonValue& v) { return v.toInt(); });
        items += page.data;
        // The last page has no next cursor and ends the loop. With pages 1 2, 3 4 and 5 that makes
        // three requests, and the third carries the cursor that came with the second page.
        cursor = page.pagination.nextCursor;
    } while (cursor);
    EXPECT_EQ(items, (QList<int>{1, 2, 3, 4, 5}));
    const auto calls = ctx.backend.requests(QStringLiteral("/api/v1/dubbing-works"));
    ASSERT_EQ(calls.size(), 3);
    EXPECT_FALSE(calls.at(0).query.hasQueryItem(QStringLiteral("next_cursor")));
    EXPECT_EQ(calls.at(0).query.queryItemValue(QStringLiteral("page_size")), QStringLiteral("2"));
    EXPECT_EQ(calls.at(2).query.queryItemValue(QStringLiteral("next_cursor")), QStringLiteral("page-2"));
}

TEST(ApiPaging, CursorArrivesAsTheServerSentIt)
{
    BackendTestContext ctx;
    ctx.backend.onJson("GET", QStringLiteral("/api/v1/dubbing-works"), 200, QJsonObject{{"data", QJsonArray{}}});
    auto client = ctx.client();
    // Made of characters that a query string treats specially, plus é and a trailing blank. The
    // literal %2F is the hardest part: its percent sign must itself be encoded, as %252F, or the
    // server would read a slash.
    const QString cursor = QStringLiteral("a+b&c=d%2F/é ");
    runTask(client->get(QStringLiteral("/api/v1/dubbing-works"), pageQuery(cursor)));
    const auto calls = ctx.backend.requests(QStringLiteral("/api/v1/dubbing-works"));
    ASSERT_EQ(calls.size(), 1);
    // FullyDecoded undoes exactly one level of encoding. The default mode may leave some sequences
    // encoded and would not compare equal.
    EXPECT_EQ(calls.at(0).query.queryItemValue(QStringLiteral("next_cursor"), QUrl::FullyDecoded), cursor);
}

// The app closed right after a request it did not wait for (a sign-out): the
// request's task still holds the client as the application object goes. The
// network thread has ended by then, whether the event loop quit first (the
// app) or not (a test's end), instead of running on into the teardown; a
// stream and a client that outlive it can still be cancelled and used (the
// request fails as cancelled).
TEST(ApiClientExit, NetworkThreadEndsBeforeTheApplicationGoes)
{
    // The probe runs as a process of its own, since the end of an application object cannot be
    // observed from inside a test run that has to go on. The mode is its only argument.
    for (const QString& mode : {QStringLiteral("quit"), QStringLiteral("return")}) {
        SCOPED_TRACE(mode.toStdString());
        QProcess probe;
        probe.start(QStringLiteral(VEMORA_TRANSPORT_EXIT_PROBE), {mode});
        ASSERT_TRUE(probe.waitForFinished(30000));
        const QString output = QString::fromUtf8(probe.readAllStandardOutput());
        // A crash during teardown shows in the exit status, a failure that the probe itself
        // reports in the exit code, so both are checked.
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << probe.readAllStandardError().toStdString();
        EXPECT_EQ(probe.exitCode(), 0) << output.toStdString();
        // Confirms that a request was really pending; without one the remaining lines would prove
        // nothing.
        EXPECT_TRUE(output.contains(QStringLiteral("in flight: 1\n"))) << output.toStdString();
        // These lines are expected only when the event loop was quit first; the line about the
        // teardown is required in both modes.
        if (mode == QLatin1String("quit")) {
            EXPECT_TRUE(output.contains(QStringLiteral("after quit: 0\n"))) << output.toStdString();
            // What outlived the manager is used without touching its replies.
            EXPECT_TRUE(output.contains(QStringLiteral("stream: left as it was\n"))) << output.toStdString();
            EXPECT_TRUE(output.contains(QStringLiteral("asked again: cancel\n"))) << output.toStdString();
        }
        EXPECT_TRUE(output.contains(QStringLiteral("at teardown: 0\n"))) << output.toStdString();
    }
}
