// The backend road against peers that misbehave on purpose: redirects that
// would carry the token elsewhere, answers that never end or never stop
// growing, and the fake backend's own limits against such clients.
#include "fake_backend/backend_test_context.h"
#include "qcoro_test_helpers.h"

#include "shared/core/api_client.h"
#include "shared/core/api_result.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTcpSocket>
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
// bearer token nor the body (here a refresh token), whatever the status.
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
        EXPECT_TRUE(result.isErr());
        // A follower would have left before the call ended: a request sent now
        // reaches the other server after it.
        QNetworkAccessManager witness;
        std::unique_ptr<QNetworkReply> reply(witness.get(QNetworkRequest(QUrl(elsewhere.baseUrl() + "/witness"))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }, 5000));
        ASSERT_EQ(elsewhere.requests().size(), 1);
        EXPECT_EQ(elsewhere.requests().first().path, QStringLiteral("/witness"));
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
