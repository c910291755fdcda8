// The backend road against peers that misbehave on purpose: redirects that
// would carry the token elsewhere, answers that never end or never stop
// growing, and the fake backend's own limits against such clients.
#include "fake_backend/backend_test_context.h"
#include "flood_peer.h"
#include "qcoro_test_helpers.h"

#include "shared/core/api_client.h"
#include "shared/core/api_result.h"
#include "features/auth/providers/auth_provider.h"
#include "features/template/providers/template_provider.h"
#include "shared/providers/app_setting_provider.h"
#include "shared/providers/global_providers.h"
#include "utils/logger.h"
#include "utils/next_signal.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

ApiResult<ApiResponse> call(QCoro::Task<ApiResponse> task, int timeoutMs = 10000)
{
    return runTask(tryApiCall([t = std::make_shared<QCoro::Task<ApiResponse>>(std::move(task))]() mutable {
                       return std::move(*t);
                   }),
                   timeoutMs);
}

QJsonObject refreshBody() { return QJsonObject{{QStringLiteral("refresh_token"), QStringLiteral("the-refresh-secret")}}; }

// Writes `piece` on the socket every `intervalMs` until it closes or `pieces` ran out (-1: never).
void drip(QTcpSocket* socket, QByteArray piece, int intervalMs, int pieces = -1)
{
    auto* timer = new QTimer(socket);
    auto left = std::make_shared<int>(pieces);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, piece, left, timer] {
        if (*left == 0 || socket->state() != QAbstractSocket::ConnectedState) {
            timer->stop();
            return;
        }
        if (*left > 0)
            --*left;
        socket->write(piece);
    });
    timer->start(intervalMs);
}

} // namespace

// A 30x to another origin is not followed: the other server sees neither the
// bearer token nor the body (here a refresh token), whatever the status. The
// answer is the redirect itself, told by its reason phrase.
TEST(HostilePeer, RedirectToAnotherOriginCarriesNothingThere)
{
    for (const int status : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(status);
        BackendTestContext ctx;
        ctx.storeTokens(QStringLiteral("access-secret"), QStringLiteral("refresh-secret"));
        FakeBackend elsewhere; // another port of 127.0.0.1: another origin
        elsewhere.onJson("*", "/*", 200, QJsonObject{{QStringLiteral("stolen"), true}});
        ctx.backend.onResponse("POST", "/api/v1/auth/refresh-token",
                               FakeResponse{status, {}, true, {{"Location", elsewhere.baseUrl().toUtf8() + "/take"}}, {}});
        const auto result = call(ctx.client()->post(QStringLiteral("/api/v1/auth/refresh-token"), refreshBody()));
        ASSERT_TRUE(result.isErr());
        EXPECT_EQ(result.error().type(), ApiErrorType::internalServer);
        EXPECT_EQ(result.error().toString(), QString::fromLatin1(reasonPhrase(status)));
        // A follower would have left before the call ended: a request sent now
        // reaches the other server after it.
        QNetworkAccessManager witness;
        std::unique_ptr<QNetworkReply> reply(witness.get(QNetworkRequest(QUrl(elsewhere.baseUrl() + "/witness"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 5000));
        ASSERT_EQ(elsewhere.requests().size(), 1);
        EXPECT_EQ(elsewhere.requests().first().path, QStringLiteral("/witness"));
    }
}

// A redirect that is not followed (no Location, another origin, one hop too
// many) is the answer: its body is read within the limit and the call settles
// at once, streamed or not, with the body's message or the reason phrase.
TEST(HostilePeer, RedirectThatIsNotFollowedSettlesAtOnce)
{
    BackendTestContext ctx;
    FakeBackend elsewhere;
    const QByteArray padding(2 * 1024 * 1024, 'x');
    const QByteArray largeJson =
        R"({"error":{"type":"invalid_request_error","message":"请选择一个版本"},"pad":")" + padding + R"("})";
    const QByteArray elsewhereAt = elsewhere.baseUrl().toUtf8() + "/there";
    ctx.backend.onResponse("GET", "/api/v1/choices",
                           FakeResponse{300, {}, true, {{"Content-Type", "application/json"}}, largeJson});
    ctx.backend.onResponse("GET", "/api/v1/moved-big",
                           FakeResponse{302, {}, true, {{"Location", elsewhereAt}, {"Content-Type", "text/html"}},
                                        "<html>" + padding + "</html>"});
    ctx.backend.onResponse("GET", "/api/v1/moved-small",
                           FakeResponse{302, {}, true, {{"Location", elsewhereAt}, {"Content-Type", "text/html"}},
                                        "<html>moved</html>"});
    // A chain one hop longer than a request follows.
    for (int hop = 0; hop <= kMaxRedirects; ++hop)
        ctx.backend.onResponse(
            "GET", QStringLiteral("/api/v1/chain/%1").arg(hop),
            FakeResponse{302, {}, true, {{"Location", "/api/v1/chain/" + QByteArray::number(hop + 1)}}, {}});
    ctx.backend.onJson("GET", QStringLiteral("/api/v1/chain/%1").arg(kMaxRedirects + 1), 200, QJsonObject{});

    const struct {
        const char* path;
        const char* told;
    } cases[] = {
        {"/api/v1/choices", "请选择一个版本"},
        {"/api/v1/moved-big", "Found"},
        {"/api/v1/moved-small", "Found"},
        {"/api/v1/chain/0", "Found"},
    };
    auto client = ctx.client();
    for (const auto& c : cases) {
        for (const bool streamed : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (streamed ? " streamed" : ""));
            const auto result = call(streamed ? [](std::shared_ptr<ApiClient> client, QString path) -> QCoro::Task<ApiResponse> {
                auto stream = co_await client->stream("GET", path);
                co_return stream->response();
            }(client, QString::fromLatin1(c.path))
                                              : client->get(QString::fromLatin1(c.path)),
                                     8000);
            ASSERT_TRUE(result.isErr());
            EXPECT_EQ(result.error().toString(), QString::fromUtf8(c.told));
        }
    }
    EXPECT_TRUE(elsewhere.requests().isEmpty());
    EXPECT_EQ(ctx.backend.requests(QStringLiteral("/api/v1/chain/%1").arg(kMaxRedirects)).size(), 2);
    EXPECT_TRUE(ctx.backend.requests(QStringLiteral("/api/v1/chain/%1").arg(kMaxRedirects + 1)).isEmpty());
}

// Each hop of a followed redirect: a 303 goes on as a GET without the body, a
// 301 or 302 likewise for a POST only; any other method, and every method on a
// 307 or 308, goes on as it was sent, body and all. The next address answers
// only a GET, so a change that was not asked for would read as success (a
// delete "done" with nothing deleted). A road that may leave its origin
// (downloads) leaves its credentials behind.
TEST(HostilePeer, FollowedHopsKeepOrChangeTheMethodAsTheStatusSays)
{
    BackendTestContext ctx;
    ctx.storeTokens(QStringLiteral("access-secret"), QStringLiteral("refresh-secret"));
    ctx.backend.onJson("GET", "/api/v1/new", 200, QJsonObject{{QStringLiteral("ok"), true}});
    const QJsonObject body = refreshBody();
    for (const QByteArray& method : {QByteArray("DELETE"), QByteArray("PUT"), QByteArray("POST")}) {
        for (const int status : {301, 302, 303, 307, 308}) {
            SCOPED_TRACE(method.toStdString() + " " + std::to_string(status));
            const bool asGet = status == 303 || (method == "POST" && (status == 301 || status == 302));
            ctx.backend.onResponse(
                method, "/api/v1/old",
                FakeResponse{status, {}, true, {{"Location", ctx.backend.baseUrl().toUtf8() + "/api/v1/new"}}, {}});
            ctx.backend.clearRequests();
            auto client = ctx.client();
            const QString old = QStringLiteral("/api/v1/old");
            const auto result = call(method == "DELETE" ? client->del(old)
                                     : method == "PUT"  ? client->put(old, body)
                                                        : client->post(old, body));
            const QList<RecordedRequest> arrived = ctx.backend.requests(QStringLiteral("/api/v1/new"));
            ASSERT_EQ(arrived.size(), 1);
            const RecordedRequest& moved = arrived.first();
            EXPECT_EQ(moved.header("Authorization"), "Bearer access-secret");
            if (asGet) {
                EXPECT_EQ(moved.method, "GET");
                EXPECT_TRUE(moved.body.isEmpty());
                EXPECT_TRUE(moved.header("Content-Type").isEmpty());
                EXPECT_TRUE(result.isOk()) << result.toString().toStdString();
            } else {
                EXPECT_EQ(moved.method, method);
                if (method != "DELETE")
                    EXPECT_EQ(moved.json(), body);
                else
                    EXPECT_TRUE(moved.body.isEmpty());
                // The next address does not take the method: no success.
                EXPECT_TRUE(result.isErr());
            }
        }
    }

    // A transport that follows redirects to any web host.
    FakeBackend elsewhere;
    elsewhere.onJson("GET", "/file", 200, QJsonObject{});
    ctx.backend.onResponse("GET", "/file",
                           FakeResponse{302, {}, true, {{"Location", elsewhere.baseUrl().toUtf8() + "/file"}}, {}});
    HttpTransport transport(ctx.backend.baseUrl(), TransportTimeouts{}, HeaderList{});
    transport.setRedirectRule(RedirectRule::web);
    HttpRequestInfo request = transport.prepare("GET", QStringLiteral("/file"));
    request.setHeader("Authorization", "Bearer access-secret");
    request.setHeader("Cookie", "session=secret");
    ASSERT_TRUE(runTask(
        [](HttpTransport* transport, HttpRequestInfo request) -> QCoro::Task<bool> {
            const TransportResult result = co_await transport->send(request, nullptr);
            co_return result.response.statusCode == 200;
        }(&transport, request)));
    ASSERT_EQ(elsewhere.requests().size(), 1);
    EXPECT_TRUE(elsewhere.requests().first().header("Authorization").isEmpty());
    EXPECT_TRUE(elsewhere.requests().first().header("Cookie").isEmpty());
}

namespace {

// An upload of a form with a file, as the storage host takes it; the file
// goes with the form.
QHttpMultiPart* uploadForm(const QString& path)
{
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart key;
    key.setRawHeader("Content-Disposition", "form-data; name=\"key\"");
    key.setBody("music/track.mp3");
    form->append(key);
    auto* file = new QFile(path, form);
    file->open(QIODevice::ReadOnly);
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"track.mp3\"");
    part.setBodyDevice(file);
    form->append(part);
    return form;
}

struct UploadOutcome {
    std::optional<ApiResponse> response;
    std::optional<HttpFailure> failure;
    QList<QPair<qint64, qint64>> progress;
};

QCoro::Task<> uploadInto(std::shared_ptr<HttpTransport> transport, QUrl url, QHttpMultiPart* form,
                         std::shared_ptr<UploadOutcome> outcome)
{
    // Named, not written inside the co_await: g++ 12 destroys a lambda made
    // there twice.
    std::function<void(qint64, qint64)> onProgress = [outcome](qint64 sent, qint64 total) {
        outcome->progress.append({sent, total});
    };
    try {
        outcome->response = co_await transport->postMultipart(url, form, std::move(onProgress), nullptr);
    } catch (const HttpFailure& failure) {
        outcome->failure = failure;
    }
}

UploadOutcome upload(const QUrl& url, QHttpMultiPart* form)
{
    auto outcome = std::make_shared<UploadOutcome>();
    auto transport = std::make_shared<HttpTransport>(QString(), TransportTimeouts{}, HeaderList{});
    runTask(uploadInto(transport, url, form, outcome), 30000);
    return *outcome;
}

} // namespace

// An upload answered 307 or 308 sends the same form again, whole, to where it
// is sent, and succeeds there; the progress tells the hop that counts, to its
// end. A 307 back to itself is followed as far as any redirect, the whole form
// every time, and then is the answer.
TEST(HostilePeer, RedirectedUploadSendsTheWholeFormAgain)
{
    FakeBackend backend;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("track.mp3"));
    QByteArray content;
    for (int i = 0; content.size() < 300 * 1024; ++i)
        content += QByteArray::number(i) + ' ';
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    backend.onJson("POST", "/stored", 200, QJsonObject{{QStringLiteral("ok"), true}});
    for (const int status : {307, 308}) {
        SCOPED_TRACE(status);
        backend.onResponse("POST", "/upload",
                           FakeResponse{status, {}, true, {{"Location", backend.baseUrl().toUtf8() + "/stored"}}, {}});
        backend.clearRequests();
        const UploadOutcome outcome = upload(QUrl(backend.baseUrl() + QStringLiteral("/upload")), uploadForm(path));
        ASSERT_TRUE(outcome.response) << (outcome.failure ? outcome.failure->toString().toStdString() : "no answer");
        EXPECT_EQ(outcome.response->statusCode, 200);
        const RecordedRequest first = backend.requests(QStringLiteral("/upload")).value(0);
        const QList<RecordedRequest> again = backend.requests(QStringLiteral("/stored"));
        ASSERT_EQ(again.size(), 1);
        EXPECT_TRUE(first.body.contains(content));
        EXPECT_EQ(first.body.size(), first.header("Content-Length").toLongLong());
        EXPECT_EQ(again.first().body, first.body);
        EXPECT_EQ(again.first().header("Content-Type"), first.header("Content-Type"));
        // Qt also reports (0, 0) as a reply ends.
        QList<QPair<qint64, qint64>> told = outcome.progress;
        told.removeAll(QPair<qint64, qint64>(0, 0));
        ASSERT_FALSE(told.isEmpty());
        EXPECT_EQ(told.last(), (QPair<qint64, qint64>(first.body.size(), first.body.size())));
    }

    backend.onResponse("POST", "/loop",
                       FakeResponse{307, {}, true, {{"Location", backend.baseUrl().toUtf8() + "/loop"}}, {}});
    backend.clearRequests();
    const UploadOutcome looped = upload(QUrl(backend.baseUrl() + QStringLiteral("/loop")), uploadForm(path));
    ASSERT_TRUE(looped.failure);
    EXPECT_EQ(looped.failure->kind(), HttpFailureKind::badResponse);
    ASSERT_TRUE(looped.failure->response());
    EXPECT_EQ(looped.failure->response()->statusCode, 307);
    const QList<RecordedRequest> sent = backend.requests(QStringLiteral("/loop"));
    ASSERT_EQ(sent.size(), kMaxRedirects + 1);
    for (const RecordedRequest& request : sent)
        EXPECT_TRUE(request.body.contains(content));
}

// Which redirects each rule follows.
TEST(HostilePeer, RedirectRules)
{
    const QUrl https("https://api.example.com/v1/a");
    const QUrl http("http://api.example.com/v1/a");
    const struct {
        const char* name;
        QUrl from;
        int status;
        QByteArray location;
        RedirectRule rule;
        const char* to; // empty: not followed
    } cases[] = {
        {"relative, same origin", https, 302, "/v1/b", RedirectRule::sameOrigin, "https://api.example.com/v1/b"},
        {"explicit default port", https, 307, "https://api.example.com:443/v1/b", RedirectRule::sameOrigin,
         "https://api.example.com:443/v1/b"},
        {"another host", https, 302, "https://cdn.example.com/b", RedirectRule::sameOrigin, ""},
        {"another port", https, 302, "https://api.example.com:8443/b", RedirectRule::sameOrigin, ""},
        {"down to http", https, 302, "http://api.example.com/v1/b", RedirectRule::sameOrigin, ""},
        {"web: another host", https, 301, "https://cdn.example.com/b", RedirectRule::web, "https://cdn.example.com/b"},
        {"web: http to https", http, 302, "https://cdn.example.com/b", RedirectRule::web, "https://cdn.example.com/b"},
        {"web: down to http", https, 302, "http://cdn.example.com/b", RedirectRule::web, ""},
        {"web: a file", http, 302, "file:///etc/passwd", RedirectRule::web, ""},
        {"web: data", http, 302, "data:text/plain,x", RedirectRule::web, ""},
        {"not a redirect status", https, 300, "/v1/b", RedirectRule::web, ""},
        {"not modified", https, 304, "/v1/b", RedirectRule::web, ""},
        {"no location", https, 302, "  ", RedirectRule::web, ""},
        {"none", https, 302, "/v1/b", RedirectRule::none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QUrl> target = redirectTarget(c.from, c.status, c.location, c.rule);
        EXPECT_EQ(target ? target->toString() : QString(), QString::fromLatin1(c.to));
    }
}

// A backend that echoes the request's credentials in its error text: no log
// line carries a token, whichever form the echo takes.
TEST(HostilePeer, EchoedCredentialsNeverReachTheLog)
{
    BackendTestContext ctx;
    const QString access = makeJwtExpiringIn(600);
    const QString refresh = QStringLiteral("opaque-refresh-secret-42");
    ctx.storeTokens(access, refresh);
    ctx.backend.on("GET", QStringLiteral("/api/v1/config/settings"), [refresh](const FakeExchangePtr& exchange) {
        const QString header = QString::fromUtf8(exchange->request().header("Authorization"));
        exchange->respond(FakeResponse::error(
            400, QStringLiteral("invalid_request_error"),
            QStringLiteral("rejected %1 (token %2, refresh_token %3)").arg(header, header.mid(7), refresh)));
    });
    QStringList lines;
    vemora::log.setOutput([&lines](const QString& line) { lines << line; });
    runTask(fetchAppSetting(ctx.container));
    vemora::log.setOutput(nullptr);

    ASSERT_EQ(ctx.backend.requests(QStringLiteral("/api/v1/config/settings")).value(0).header("Authorization"),
              "Bearer " + access.toUtf8());
    ASSERT_EQ(lines.filter(QStringLiteral("Failed to fetch app setting: rejected Bearer ***")).size(), 1)
        << lines.join(QLatin1Char('\n')).toStdString();
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(access)) << line.toStdString();
        EXPECT_FALSE(line.contains(access.section(QLatin1Char('.'), 1, 1))) << line.toStdString();
        EXPECT_FALSE(line.contains(refresh)) << line.toStdString();
    }
}

// Within the same origin a redirect is still followed, token and body alike.
TEST(HostilePeer, RedirectWithinTheOriginIsFollowed)
{
    BackendTestContext ctx;
    ctx.storeTokens(QStringLiteral("access-secret"), QStringLiteral("refresh-secret"));
    ctx.backend.onResponse("POST", "/api/v1/old",
                           FakeResponse{307, {}, true, {{"Location", ctx.backend.baseUrl().toUtf8() + "/api/v1/new"}}, {}});
    ctx.backend.onJson("POST", "/api/v1/new", 200, QJsonObject{{QStringLiteral("ok"), true}});
    const auto result = call(ctx.client()->post(QStringLiteral("/api/v1/old"), refreshBody()));
    ASSERT_TRUE(result.isOk()) << result.toString().toStdString();
    const RecordedRequest moved = ctx.backend.requests(QStringLiteral("/api/v1/new")).value(0);
    EXPECT_EQ(moved.header("Authorization"), "Bearer access-secret");
    EXPECT_EQ(moved.json(), refreshBody());
}

// A peer that reads each request whole and closes without answering, as a
// proxy does that passes the request on and loses the answer. A request that
// changes something reaches it once, on a fresh connection and on one a read
// has used before, and ends as a broken connection: its outcome is unknown.
TEST(HostilePeer, ChangeWhoseAnswerIsLostArrivesOnce)
{
    QList<QPair<QByteArray, QTcpSocket*>> arrivals; // method, connection
    RawServer server([&](QTcpSocket* socket, const QByteArray& raw) {
        const QByteArray method = raw.left(raw.indexOf(' '));
        arrivals.append({method, socket});
        if (method == "GET")
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
        else
            socket->disconnectFromHost();
    });
    BackendTestContext ctx;
    for (const QByteArray method : {"POST", "PUT", "DELETE"}) {
        for (const bool afterRead : {false, true}) {
            SCOPED_TRACE(method.toStdString() + (afterRead ? " on a used connection" : " on a fresh connection"));
            arrivals.clear();
            // A client of its own: its first request opens a connection.
            auto client = std::make_shared<ApiClient>(ctx.deviceInfo, nullptr, nullptr, server.baseUrl());
            if (afterRead) {
                ASSERT_TRUE(call(client->get(QStringLiteral("/api/v1/works"))).isOk());
            }
            const RequestBody body = method == "DELETE" ? RequestBody() : RequestBody(refreshBody());
            const auto result = call(client->request(method, QStringLiteral("/api/v1/works/w1"), QUrlQuery(), body,
                                                     RequestOptions(), nullptr));
            ASSERT_TRUE(result.isErr());
            EXPECT_EQ(result.error().type(), ApiErrorType::networkError);
            EXPECT_EQ(result.error().toString(), QStringLiteral("网络错误，请检查网络连接"));
            const auto sent = std::count_if(arrivals.begin(), arrivals.end(),
                                            [&](const auto& a) { return a.first == method; });
            EXPECT_EQ(sent, 1);
            if (afterRead) {
                EXPECT_EQ(arrivals.last().second, arrivals.first().second);
            }
        }
    }
}

// A body dripped a byte at a time never trips the receive limit, which starts
// again with each byte; the deadline of the whole exchange ends it.
TEST(HostilePeer, DrippedAnswerEndsAtTheDeadline)
{
    TransportTimeouts timeouts;
    timeouts.receiveMs = 1000;
    timeouts.totalMs = 600;
    BackendTestContext ctx;
    RawServer server([](QTcpSocket* socket, const QByteArray&) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n[");
        drip(socket, "0,", 50);
    });
    auto client = std::make_shared<ApiClient>(ctx.deviceInfo, nullptr, nullptr, server.baseUrl(), timeouts);
    const auto result = call(client->get(QStringLiteral("/api/v1/templates")));
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().type(), ApiErrorType::connectionTimeout);
}

// An answer that keeps growing is refused once it passes the limit, while it
// arrives: the connection is dropped, not read to its end.
TEST(HostilePeer, EndlessBodyIsRefusedAtTheSizeLimit)
{
    TransportTimeouts timeouts;
    timeouts.maxBodyBytes = 256 * 1024;
    BackendTestContext ctx;
    QPointer<QTcpSocket> peer;
    qint64 sent = 0;
    RawServer server([&](QTcpSocket* socket, const QByteArray&) {
        peer = socket;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
        const QByteArray chunk = QByteArray::number(16 * 1024, 16) + "\r\n" + QByteArray(16 * 1024, ' ') + "\r\n";
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, chunk, &sent] {
            if (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024) {
                socket->write(chunk);
                sent += chunk.size();
            }
        });
        timer->start(1);
    });
    auto client = std::make_shared<ApiClient>(ctx.deviceInfo, nullptr, nullptr, server.baseUrl(), timeouts);
    const auto result = call(client->get(QStringLiteral("/api/v1/templates")));
    ASSERT_TRUE(result.isErr());
    EXPECT_EQ(result.error().type(), ApiErrorType::networkError);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !peer || peer->state() != QAbstractSocket::ConnectedState; }, 5000));
    // Refused near the limit, far from a body without end.
    EXPECT_LT(sent, 8 * 1024 * 1024);
}

// A peer that sends faster than the UI thread reads. While the reader is
// busy, Qt takes no more than a bounded read buffer off the connection (the
// peer stalls long before its cap); once the reader runs again, the answer is
// refused at its limit and the connection dropped while the peer still writes.
// The same for a request with a body (its transfer starts later than one
// without), and for a stream whose head is in before its reader is held.
struct FloodCase {
    const char* name;
    bool chunked;
    bool streamed;
    const char* method = "GET";
    FloodPeer::Start start = FloodPeer::Start::whenReaderHeld;
};

class FastEndlessBody : public testing::TestWithParam<FloodCase> {};

TEST_P(FastEndlessBody, StaysBoundedWhileTheReaderIsBusyAndIsRefused)
{
    const FloodCase c = GetParam();
    constexpr qint64 kLimit = 256 * 1024;
    constexpr qint64 kCap = 64 * 1024 * 1024;
    const QByteArray head =
        c.chunked ? "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                  : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    FloodPeer peer(head, kCap, c.chunked, c.start);
    TransportTimeouts timeouts;
    timeouts.maxBodyBytes = kLimit;
    BackendTestContext ctx;
    auto client = std::make_shared<ApiClient>(ctx.deviceInfo, nullptr, nullptr, peer.baseUrl(), timeouts);
    QStringList lines;
    vemora::log.setOutput([&lines](const QString& line) { lines << line; });

    auto headIn = std::make_shared<bool>(false);
    auto read = [](std::shared_ptr<ApiClient> client, FloodCase c,
                   std::shared_ptr<bool> headIn) -> QCoro::Task<QString> {
        try {
            const QByteArray method = c.method;
            if (!c.streamed) {
                co_await client->request(method, QStringLiteral("/api/v1/templates"), {}, RequestBody{}, {}, {});
                co_return QStringLiteral("read whole");
            }
            // A reader that takes nothing: the stream's own bound ends it.
            auto stream = co_await client->stream(method, QStringLiteral("/api/v1/events"));
            *headIn = true;
            stream->setMaxQueuedBytes(kLimit);
            while (!stream->isFinished())
                co_await nextSignal(stream.get(), &ApiStream::updated);
            if (stream->failure())
                throw *stream->failure();
            co_return QStringLiteral("read whole");
        } catch (const HttpFailure& failure) {
            co_return failure.error() ? failure.error()->toString() : failure.message();
        }
    };
    auto task = startTask(read(client, c, headIn));
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requested(); }, 5000));
    if (c.start == FloodPeer::Start::bodyWhenReaderHeld)
        ASSERT_TRUE(QTest::qWaitFor([&] { return *headIn; }, 5000));
    ASSERT_TRUE(peer.holdReaderUntilPeerStops());
    EXPECT_FALSE(peer.reachedCap()) << peer.written();

    ASSERT_TRUE(QTest::qWaitFor([&] { return task.done(); }, 20000));
    vemora::log.setOutput(nullptr);
    EXPECT_EQ(task.value(), QStringLiteral("网络请求失败"));
    const QString refusal = c.streamed ? QStringLiteral("wait unread") : QStringLiteral("answer larger than");
    EXPECT_EQ(lines.filter(refusal).size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    // A stream's bound is given again once its head is in (Qt's own limit
    // stalls streams), so from then on a local peer may finish its cap
    // before the refusal closes the connection.
    if (!c.streamed)
        EXPECT_TRUE(QTest::qWaitFor([&] { return peer.cutOff(); }, 5000)) << peer.written();
}

INSTANTIATE_TEST_SUITE_P(
    HostilePeer, FastEndlessBody,
    testing::Values(FloodCase{"chunked", true, false}, FloodCase{"untilClosed", false, false},
                    FloodCase{"streamed", true, true}, FloodCase{"chunkedPost", true, false, "POST"},
                    FloodCase{"streamedPost", true, true, "POST"},
                    FloodCase{"streamedHeadFirst", true, true, "POST", FloodPeer::Start::bodyWhenReaderHeld}),
    [](const testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// The same peer behind the app's own loads, with the client's real limit: the
// settings fetched at start-up and the template page's categories fail as a
// network failure, with the peer cut off long before its cap.
TEST(HostilePeer, AppLoadsRefuseAFastEndlessAnswer)
{
    for (const QString& load : {QStringLiteral("settings"), QStringLiteral("templateCategories")}) {
        SCOPED_TRACE(load.toStdString());
        FloodPeer peer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                       160 * 1024 * 1024, true, FloodPeer::Start::whenReaderHeld);
        BackendTestContext ctx;
        const QString base = peer.baseUrl();
        ctx.container.overrideWith(apiClientProvider, [base](Container& c) {
            return std::shared_ptr<ApiClient>(
                new ApiClient(c.read(deviceInfoProvider), c.read(tokenStorageProvider), &c, base),
                [](ApiClient* client) { client->deleteLater(); });
        });
        QStringList lines;
        vemora::log.setOutput([&lines](const QString& line) { lines << line; });

        std::optional<StartedTask<void>> fetch;
        std::shared_ptr<TemplateCategories> categories;
        if (load == QLatin1String("settings"))
            fetch.emplace(fetchAppSetting(ctx.container));
        else
            categories = ctx.container.read(templateCategoriesProvider);
        auto ended = [&] {
            return fetch ? fetch->done() : !std::holds_alternative<TemplateCategoriesLoading>(categories->state());
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requested(); }, 5000));
        ASSERT_TRUE(peer.holdReaderUntilPeerStops());
        EXPECT_FALSE(peer.reachedCap()) << peer.written();
        ASSERT_TRUE(QTest::qWaitFor(ended, 30000));
        vemora::log.setOutput(nullptr);

        EXPECT_EQ(lines.filter(QStringLiteral("answer larger than 16777216 bytes refused")).size(), 1)
            << lines.join(QLatin1Char('\n')).toStdString();
        if (categories)
            EXPECT_EQ(categories->state(),
                      TemplateCategoriesState(TemplateCategoriesError{QStringLiteral("网络请求失败")}));
        else
            EXPECT_EQ(lines.filter(QStringLiteral("Failed to fetch app setting: 网络请求失败")).size(), 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return peer.cutOff(); }, 5000)) << peer.written();
    }
}

// A compressed answer several times larger than Qt's read buffer still
// arrives whole: the bound holds back the network, never the answer.
TEST(HostilePeer, LargeCompressedAnswerArrivesWhole)
{
    QByteArray json = "[";
    for (int i = 0; json.size() < 6 * 1024 * 1024; ++i)
        json += QByteArray::number(quint64(i) * 2654435761u % 1000003) + ",";
    json += "0]";
    const QByteArray deflated = qCompress(json, 9).mid(4); // the zlib stream after Qt's length prefix
    ASSERT_GT(deflated.size(), 2 * 1024 * 1024);
    RawServer server([&](QTcpSocket* socket, const QByteArray&) {
        socket->write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: deflate\r\nContent-Length: "
            + QByteArray::number(deflated.size()) + "\r\n\r\n" + deflated);
    });
    BackendTestContext ctx;
    auto client = std::make_shared<ApiClient>(ctx.deviceInfo, nullptr, nullptr, server.baseUrl());
    const auto result = call(client->get(QStringLiteral("/api/v1/templates")));
    ASSERT_TRUE(result.isOk()) << result.toString().toStdString();
    EXPECT_EQ(result.value().body.size(), json.size());
    EXPECT_TRUE(result.value().data.isArray());
}

// The fake backend (and the development backend built on it) against clients
// that misbehave: a request left half-sent, and a request log that would grow
// with every request.
TEST(HostileClient, HalfSentRequestIsClosedAfterTheIdleLimit)
{
    FakeBackend backend;
    backend.setIdleConnectionLimit(200);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, backend.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"half\":");
    socket.flush();
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_TRUE(backend.requests().isEmpty());
}

TEST(HostileClient, RequestLogKeepsTheLatestAndNoRefusedBody)
{
    BackendTestContext ctx;
    ctx.backend.setRequestLogLimit(3);
    ctx.backend.setMaxBodySize(1024);
    ctx.backend.onJson("*", "/api/v1/*", 200, QJsonObject{});
    auto client = ctx.client();
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(call(client->get(QStringLiteral("/api/v1/n%1").arg(i))).isOk());
    const QByteArray big(4096, 'x');
    EXPECT_TRUE(call(client->post(QStringLiteral("/api/v1/big"), RequestBody::raw(big, "text/plain"))).isErr());
    ASSERT_EQ(ctx.backend.requests().size(), 3);
    EXPECT_EQ(ctx.backend.requests().at(0).path, "/api/v1/n3");
    EXPECT_EQ(ctx.backend.requests().at(2).path, "/api/v1/big");
    EXPECT_TRUE(ctx.backend.requests().at(2).body.isEmpty());
}
