// The development API in process, on its HTTP core, against clients that
// misbehave on purpose (over real sockets): a web page under another host
// name or with a body that is not JSON, huge bodies for the request log,
// heads that never end, crowds of silent connections and uploads that go on
// past a refusal; sessions ended by signing out; the bounds of cached audio
// and of a user's works; and two users and a stranger around one user's
// uploaded music, with the application's own upload.
#include "fake_backend/backend_test_context.h"
#include "fake_backend/dev_api_session.h"
#include "qcoro_test_helpers.h"

#include "dev_api.h"
#include "features/dubbing/services/bgm_api_service.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vemora;
using namespace vemora::test;

namespace {

constexpr int kWaitMs = 20000;

struct Answer {
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString errorType() const { return json().value("error").toObject().value("type").toString(); }
};

// Plain HTTP calls, as a second client beside the application's.
class Client {
public:
    explicit Client(QString base) : m_base(std::move(base)) {}

    Answer call(const QByteArray& method, const QString& path, const QByteArray& body = {}, const QString& token = {},
                const QByteArray& contentType = "application/json")
    {
        QNetworkRequest request(QUrl(path.startsWith(QLatin1String("http")) ? path : m_base + path));
        if (!contentType.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        std::unique_ptr<QNetworkReply> reply(m_network.sendCustomRequest(request, method, body));
        QTest::qWaitFor([&] { return reply->isFinished(); }, kWaitMs);
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }
    Answer post(const QString& path, const QJsonObject& body, const QString& token = {})
    {
        return call("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }
    // The access and refresh tokens of a signed-in `phone`.
    QJsonObject signIn(const QString& phone)
    {
        return post(QStringLiteral("/api/v1/auth/login"),
                    {{"identity_type", "phone"}, {"identifier", phone}, {"code", "123456"}, {"platform", "linux"}})
            .json();
    }

private:
    QString m_base;
    QNetworkAccessManager m_network;
};

// Writes `bytes` on a new connection and reads one answer (as long as its
// Content-Length says), or what came until the server closed.
struct RawAnswer {
    int status = 0;
    QByteArray bytes;
    bool closedByServer = false;
};
RawAnswer rawExchange(quint16 port, const QByteArray& bytes)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawAnswer answer;
    if (!socket.waitForConnected(5000))
        return answer;
    socket.write(bytes);
    QTest::qWaitFor(
        [&] {
            answer.bytes += socket.readAll();
            const qsizetype end = answer.bytes.indexOf("\r\n\r\n");
            const auto length = QRegularExpression(QStringLiteral("(?i)\r\ncontent-length: *([0-9]+)"))
                                    .match(QString::fromLatin1(answer.bytes.left(end)));
            if (end >= 0 && length.hasMatch() && answer.bytes.size() >= end + 4 + length.captured(1).toLongLong())
                return true;
            answer.closedByServer = socket.state() == QAbstractSocket::UnconnectedState;
            return answer.closedByServer;
        },
        kWaitMs);
    answer.status = answer.bytes.mid(9, 3).toInt();
    return answer;
}

QByteArray loginBody() { return R"({"identity_type":"phone","identifier":"13800138000","code":"123456"})"; }

QByteArray multipartForm(const QList<QPair<QByteArray, QByteArray>>& fields, const QByteArray& file)
{
    QByteArray form;
    for (const auto& [name, value] : fields)
        form += "--b0und\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    form += "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.mp3\"\r\n\r\n" + file + "\r\n";
    return form + "--b0und--\r\n";
}
constexpr const char* kFormType = "multipart/form-data; boundary=b0und";

// The sizes of the files in `dir` that this process holds open (a file being
// written may have no name in the folder yet, so the folder cannot tell).
QList<qint64> openFilesIn(const QString& dir)
{
    const QString prefix = QFileInfo(dir).canonicalFilePath() + QLatin1Char('/');
    QList<qint64> sizes;
    const auto descriptors =
        QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& descriptor : descriptors) {
        if (descriptor.symLinkTarget().startsWith(prefix))
            sizes.append(QFileInfo(descriptor.absoluteFilePath()).size());
    }
    return sizes;
}

struct DevApiFixture {
    explicit DevApiFixture(devbackend::DevApiOptions options = {})
    {
        options.useEspeak = false;
        options.eventIntervalMs = 5;
        if (options.dataDir.isEmpty())
            options.dataDir = data.path();
        api = std::make_unique<devbackend::DevApi>(ctx.backend, options);
    }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(ctx.backend.port()); }

    QTemporaryDir data;
    BackendTestContext ctx;
    std::unique_ptr<devbackend::DevApi> api;
    Client client{ctx.backend.baseUrl()};
};

// The "data" of the first event named `name` in an event stream.
QJsonObject eventData(const QByteArray& stream, const QByteArray& name)
{
    const qsizetype at = stream.indexOf("event: " + name + "\n");
    if (at < 0)
        return {};
    const qsizetype data = stream.indexOf("data: ", at);
    return QJsonDocument::fromJson(stream.mid(data + 6, stream.indexOf('\n', data) - data - 6)).object();
}

QString synthesize(Client& client, const QString& token, const QString& text)
{
    const Answer a = client.post(QStringLiteral("/api/v1/dubbing/tts"), {{"text", text}, {"speaker_id", 1}}, token);
    return eventData(a.body, "done").value("tts_id").toString();
}

QString analyse(Client& client, const QString& token, const QString& url)
{
    const Answer a = client.post(QStringLiteral("/api/v1/dubbing/bgm"), {{"bgm_url", url}, {"bgm_name", "m"}}, token);
    return eventData(a.body, "done").value("bgm_id").toString();
}

// Sends a chunked body of `contentType` to `path`, a MiB at a time, as long
// as no answer has come (up to `maxBytes`), and reads the answer.
struct UploadAnswer {
    QByteArray bytes;
    qint64 sent = 0;
    bool closedByServer = false;
    int status() const { return bytes.startsWith("HTTP/1.1 ") ? bytes.mid(9, 3).toInt() : 0; }
    QJsonObject json() const { return QJsonDocument::fromJson(bytes.mid(bytes.indexOf("\r\n\r\n") + 4)).object(); }
};
UploadAnswer uploadChunked(quint16 port, const QByteArray& host, const QByteArray& path, const QByteArray& contentType,
                           qint64 maxBytes)
{
    UploadAnswer answer;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return answer;
    socket.write("POST " + path + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " + contentType
                 + "\r\nTransfer-Encoding: chunked\r\n\r\n");
    const QByteArray chunk = QByteArray::number(1024 * 1024, 16) + "\r\n" + QByteArray(1024 * 1024, ' ') + "\r\n";
    answer.closedByServer = QTest::qWaitFor(
        [&] {
            answer.bytes += socket.readAll();
            if (socket.state() != QAbstractSocket::ConnectedState)
                return true;
            if (answer.bytes.isEmpty() && answer.sent < maxBytes && socket.bytesToWrite() < 2 * chunk.size()) {
                socket.write(chunk);
                answer.sent += 1024 * 1024;
            }
            return false;
        },
        kWaitMs);
    answer.bytes += socket.readAll();
    return answer;
}

} // namespace

// Only requests to its own names, with JSON sent as JSON, get through: a page
// under a name of its own (DNS rebinding) or a form or text body (which any
// page may send) is refused before a route reads it.
TEST(DevApiDoors, OnlyItsOwnHostNamesAndJsonBodiesGetIn)
{
    DevApiFixture f;
    const QByteArray port = QByteArray::number(f.ctx.backend.port());
    struct Case {
        const char* name;
        QByteArray hostLine; // empty: none
        QByteArray contentType;
        int status;
    };
    const QList<Case> cases{
        {"its address", "Host: 127.0.0.1:" + port, "application/json", 200},
        {"localhost", "Host: LocalHost:" + port, "application/json; charset=utf-8", 200},
        {"the IPv6 loopback", "Host: [::1]:" + port, "application/json", 200},
        {"a rebound name", "Host: attacker.example:" + port, "application/json", 421},
        {"its address on another port", "Host: 127.0.0.1:1" + port, "application/json", 421},
        {"no host", {}, "application/json", 421},
        {"two hosts", "Host: 127.0.0.1:" + port + "\r\nHost: attacker.example", "application/json", 421},
        {"plain text", "Host: 127.0.0.1:" + port, "text/plain", 415},
        {"a url-encoded form", "Host: localhost:" + port, "application/x-www-form-urlencoded", 415},
        {"a multipart form", "Host: localhost:" + port, "multipart/form-data; boundary=x", 415},
        {"no content type", "Host: localhost:" + port, {}, 415},
    };
    for (const Case& c : cases) {
        QByteArray request = "POST /api/v1/auth/login HTTP/1.1\r\n";
        if (!c.hostLine.isEmpty())
            request += c.hostLine + "\r\n";
        if (!c.contentType.isEmpty())
            request += "Content-Type: " + c.contentType + "\r\n";
        request += "Content-Length: " + QByteArray::number(loginBody().size()) + "\r\n\r\n" + loginBody();
        const RawAnswer a = rawExchange(f.ctx.backend.port(), request);
        EXPECT_EQ(a.status, c.status) << c.name;
        // A refused sign-in hands out no token.
        EXPECT_EQ(a.bytes.contains("access_token"), c.status == 200) << c.name;
    }
    // A request without a body needs no content type.
    const RawAnswer get = rawExchange(f.ctx.backend.port(),
                                      "GET /api/v1/config/settings HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n");
    EXPECT_EQ(get.status, 200);
}

// The request log keeps heads and small bodies, but no more bytes than its
// budget: huge bodies, refused or not, stay out of it.
TEST(DevApiDoors, RequestLogKeepsNoHugeBodies)
{
    DevApiFixture f;
    auto post = [&](const QByteArray& path, const QByteArray& type, const QByteArray& body) {
        return rawExchange(f.ctx.backend.port(), "POST " + path + " HTTP/1.1\r\nHost: " + f.host()
                                                     + "\r\nContent-Type: " + type + "\r\nContent-Length: "
                                                     + QByteArray::number(body.size()) + "\r\n\r\n" + body)
            .status;
    };
    const QByteArray huge = "{\"filler\":\"" + QByteArray(15 * 1024 * 1024, 'x') + "\"}";
    const QByteArray large = "{\"filler\":\"" + QByteArray(200 * 1024, 'x') + "\"}"; // kept in memory as it comes
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(post("/api/v1/auth/login", "application/json", huge), 400);
        EXPECT_EQ(post("/api/v1/auth/send-code", "text/plain", huge), 415);
    }
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(post("/api/v1/auth/login", "application/json", large), 400);
    EXPECT_EQ(f.client.call("POST", QStringLiteral("/api/v1/auth/login"), loginBody()).status, 200);

    const QList<RecordedRequest> log = f.ctx.backend.requests();
    ASSERT_EQ(log.size(), 35);
    qint64 bodies = 0;
    for (const RecordedRequest& r : log) {
        bodies += r.body.size();
        EXPECT_FALSE(r.bodyFile);
    }
    EXPECT_LE(bodies, f.api->options().requestLogBytes);
    EXPECT_EQ(log.last().json().value("identifier").toString(), "13800138000");
}

// A head sent a header line at a time never falls silent, yet it is cut at
// the head's time limit.
TEST(DevApiDoors, RequestHeadThatNeverEndsIsClosed)
{
    devbackend::DevApiOptions options;
    options.requestHeadMs = 300;
    DevApiFixture f(options);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, f.ctx.backend.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("GET /api/v1/config/settings HTTP/1.1\r\nHost: " + f.host() + "\r\n");
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, &socket, [&] {
        if (socket.state() == QAbstractSocket::ConnectedState)
            socket.write("X-More: a\r\n");
    });
    drip.start(20);
    EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, kWaitMs));
    EXPECT_TRUE(f.ctx.backend.requests().isEmpty());
}

// A connection left open after its answer, or never used, is closed at the
// head's limit without a word: an unasked 408 would be read as the answer to
// a request the client sends on it at that moment.
TEST(DevApiDoors, AnIdleConnectionIsClosedWithoutAnAnswer)
{
    devbackend::DevApiOptions options;
    options.requestHeadMs = 300;
    options.idleConnectionMs = 600;
    DevApiFixture f(options);
    for (const bool used : {true, false}) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f.ctx.backend.port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        QByteArray received;
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { received += socket.readAll(); });
        if (used) {
            socket.write("GET /api/v1/config/settings HTTP/1.1\r\nHost: " + f.host() + "\r\n\r\n");
            ASSERT_TRUE(QTest::qWaitFor([&] { return received.startsWith("HTTP/1.1 200"); }, kWaitMs));
        }
        const qsizetype answered = received.size();
        EXPECT_TRUE(QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, kWaitMs))
            << (used ? "used" : "unused");
        EXPECT_EQ(received.size(), answered) << received.mid(answered).toStdString();
    }
}

// A crowd of silent connections does not starve a real request: past the
// limit the longest silent ones are closed, and a request being answered
// keeps its connection.
TEST(DevApiDoors, SilentConnectionsMakeRoomForARealRequest)
{
    devbackend::DevApiOptions options;
    options.maxConnections = 16;
    DevApiFixture f(options);
    auto held = f.ctx.backend.hold("GET", QStringLiteral("/api/v1/held"));
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> heldReply(
        network.get(QNetworkRequest(QUrl(f.ctx.backend.baseUrl() + "/api/v1/held"))));
    ASSERT_TRUE(held->waitFor(1));

    std::vector<std::unique_ptr<QTcpSocket>> silent;
    const auto closedByServer = [&] {
        return std::count_if(silent.begin(), silent.end(),
                             [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; });
    };
    for (int i = 0; i < 60; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, f.ctx.backend.port());
    }
    // The held request and 15 silent ones fill the places; the others are closed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return closedByServer() >= 60 - (options.maxConnections - 1); }, kWaitMs));
    // The real request is answered long before any idle or head limit.
    const Answer settings = f.client.call("GET", QStringLiteral("/api/v1/config/settings"));
    EXPECT_EQ(settings.status, 200);
    EXPECT_LE(f.ctx.backend.connectionCount(), options.maxConnections);
    // The oldest silent ones went first; the newest are still open.
    EXPECT_EQ(silent.front()->state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(silent.back()->state(), QAbstractSocket::ConnectedState);
    // The held request's connection was not taken.
    held->releaseAll(FakeResponse::json(200, QJsonObject{{"held", true}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heldReply->isFinished(); }, kWaitMs));
    EXPECT_EQ(heldReply->error(), QNetworkReply::NoError) << heldReply->errorString().toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(heldReply->readAll()).object().value("held"), true);
}

// A large form goes to disk while it arrives, not into memory, and what was
// written for it is gone once it has been answered.
TEST(DevApiDoors, LargeUploadIsWrittenToDiskAsItArrives)
{
    DevApiFixture f;
    const QString incoming = f.data.filePath(QStringLiteral("incoming"));
    constexpr qint64 kTotal = 8 * 1024 * 1024;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, f.ctx.backend.port());
    ASSERT_TRUE(socket.waitForConnected(5000));
    socket.write("POST /oss/user-bgm HTTP/1.1\r\nHost: " + f.host() + "\r\nContent-Type: " + kFormType
                 + "\r\nContent-Length: " + QByteArray::number(kTotal) + "\r\n\r\n");
    socket.write(QByteArray(kTotal / 2, 'a'));
    // One file holds what came (less what it may still buffer).
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QList<qint64> files = openFilesIn(incoming);
            return files.size() == 1 && files.first() >= kTotal / 2 - 64 * 1024;
        },
        kWaitMs));
    socket.write(QByteArray(kTotal / 2, 'a'));
    QByteArray received;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            received += socket.readAll();
            return received.contains("</Error>");
        },
        kWaitMs));
    EXPECT_TRUE(received.startsWith("HTTP/1.1 400")) << received.left(40).toStdString(); // no form in it
    EXPECT_TRUE(QTest::qWaitFor([&] { return openFilesIn(incoming).isEmpty() && QDir(incoming).isEmpty(); }, kWaitMs));
    EXPECT_TRUE(f.ctx.backend.requests().last().body.isEmpty());
}

// An upload of unknown length is answered before the connection closes:
// over the body limit at once, and when refused at its head (after as much
// of it as is read and dropped). The client that keeps sending reads the
// answer; no reset cuts it off.
TEST(DevApiDoors, ChunkedUploadThatIsRefusedGetsItsAnswerBeforeTheClose)
{
    devbackend::DevApiOptions options;
    options.maxBodyBytes = 1024 * 1024;
    DevApiFixture f(options);
    struct Case {
        const char* name;
        QByteArray contentType;
        int status;
        qint64 sentAtMost; // before the answer came
    };
    const QList<Case> cases{
        {"over the body limit", "application/json", 413, 16 * 1024 * 1024},
        {"refused at its head", "text/plain", 415, 72 * 1024 * 1024},
    };
    for (const Case& c : cases) {
        const UploadAnswer a = uploadChunked(f.ctx.backend.port(), f.host(), "/api/v1/auth/login", c.contentType,
                                             96 * 1024 * 1024);
        EXPECT_EQ(a.status(), c.status) << c.name << ": " << a.bytes.left(80).toStdString();
        EXPECT_EQ(a.json().value("error").toObject().value("type").toString(), "invalid_request_error") << c.name;
        EXPECT_TRUE(a.bytes.contains("\r\nConnection: close\r\n")) << c.name;
        EXPECT_TRUE(a.closedByServer) << c.name;
        EXPECT_LE(a.sent, c.sentAtMost) << c.name;
    }
    // Still serving.
    EXPECT_EQ(f.client.call("POST", QStringLiteral("/api/v1/auth/login"), loginBody()).status, 200);
}

// A body announced chunked twice is malformed framing like any other: a 400,
// the connection closed, and the request sent after it on the same
// connection is not read, let alone answered.
TEST(DevApiDoors, TransferEncodingTwiceIsRefusedAndEndsTheConnection)
{
    devbackend::DevApiOptions options;
    options.idleConnectionMs = 2000; // a connection left open closes soon
    DevApiFixture f(options);
    const QByteArray chunked = QByteArray::number(loginBody().size(), 16) + "\r\n" + loginBody() + "\r\n0\r\n\r\n";
    const QByteArray next = "GET /api/v1/config/settings HTTP/1.1\r\nHost: " + f.host() + "\r\n\r\n";
    struct Case {
        const char* name;
        QByteArray framing;
        bool refused;
    };
    const QList<Case> cases{
        {"once", "Transfer-Encoding: chunked\r\n", false},
        {"twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", true},
        {"twice, spelt apart", "transfer-encoding: chunked\r\nTRANSFER-ENCODING: Chunked\r\n", true},
    };
    const auto settingsRequests = [&] {
        return f.ctx.backend.requests(QStringLiteral("/api/v1/config/settings")).size();
    };
    for (const Case& c : cases) {
        const qsizetype settingsBefore = settingsRequests();
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, f.ctx.backend.port());
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write("POST /api/v1/auth/login HTTP/1.1\r\nHost: " + f.host() + "\r\nContent-Type: application/json\r\n"
                     + c.framing + "\r\n" + chunked + next);
        QByteArray received;
        const bool ended = QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                return c.refused ? socket.state() == QAbstractSocket::UnconnectedState
                                 : received.count("HTTP/1.1 200") == 2 && received.endsWith("}");
            },
            kWaitMs);
        ASSERT_TRUE(ended) << c.name << ": " << received.toStdString();
        if (!c.refused) {
            EXPECT_TRUE(received.contains("access_token")) << c.name;
            continue;
        }
        EXPECT_TRUE(received.startsWith("HTTP/1.1 400")) << c.name << ": " << received.left(40).toStdString();
        EXPECT_EQ(received.count("HTTP/1.1 "), 1) << c.name << ": " << received.toStdString();
        EXPECT_TRUE(received.contains("\r\nConnection: close\r\n")) << c.name;
        EXPECT_FALSE(received.contains("access_token")) << c.name;
        EXPECT_EQ(settingsRequests(), settingsBefore) << c.name;
    }
}

// Signing out ends the session: its access tokens, the one refreshed
// included, stop working with its refresh token. Another session, of
// another user or of the same one, goes on, and signing in again starts a
// new one.
TEST(DevApiSessions, SigningOutEndsTheAccessTokensOfTheSession)
{
    DevApiFixture f;
    const auto works = [&](const QString& token) {
        return f.client.call("GET", QStringLiteral("/api/v1/dubbing-works"), {}, token);
    };
    const QJsonObject first = f.client.signIn(QStringLiteral("13800138000"));
    const QString other = f.client.signIn(QStringLiteral("13900139000")).value("access_token").toString();
    const QJsonObject sameUser = f.client.signIn(QStringLiteral("13800138000"));
    const QString access = first.value("access_token").toString();
    const Answer refreshed = f.client.post(QStringLiteral("/api/v1/auth/refresh-token"),
                                           {{"refresh_token", first.value("refresh_token")}});
    ASSERT_EQ(refreshed.status, 200);
    const QString renewed = refreshed.json().value("access_token").toString();
    // A refresh keeps the session: the access token before it still works.
    EXPECT_EQ(works(access).status, 200);
    EXPECT_EQ(works(renewed).status, 200);

    EXPECT_EQ(f.client.call("POST", QStringLiteral("/api/v1/auth/logout"), {}, renewed).status, 200);
    for (const QString& token : {access, renewed}) {
        const Answer a = works(token);
        EXPECT_EQ(a.status, 401);
        EXPECT_EQ(a.errorType(), "auth_access_token_invalid");
    }
    EXPECT_EQ(f.client
                  .post(QStringLiteral("/api/v1/auth/refresh-token"),
                        {{"refresh_token", refreshed.json().value("refresh_token")}})
                  .status,
              401);
    EXPECT_EQ(works(other).status, 200);
    EXPECT_EQ(works(sameUser.value("access_token").toString()).status, 200);
    const Answer sameUserRefreshed = f.client.post(QStringLiteral("/api/v1/auth/refresh-token"),
                                                   {{"refresh_token", sameUser.value("refresh_token")}});
    EXPECT_EQ(sameUserRefreshed.status, 200);
    EXPECT_EQ(works(sameUserRefreshed.json().value("access_token").toString()).status, 200);
    EXPECT_EQ(works(f.client.signIn(QStringLiteral("13800138000")).value("access_token").toString()).status, 200);
}

// The syntheses and analysed music kept for mixing stay within their bytes:
// the oldest go first, the newest stay, and music made for playing goes
// before any analysis. A text longer than the editor allows is not spoken.
TEST(DevApiDubbing, CachedAudioStaysWithinItsBytes)
{
    devbackend::DevApiOptions options;
    options.synthesisCacheBytes = 1'200'000; // two of the syntheses below, not three
    options.musicCacheBytes = 12'000'000;    // two 30 s tracks, not three
    DevApiFixture f(options);
    const QString token = f.client.signIn(QStringLiteral("13800138000")).value("access_token").toString();
    QStringList tts;
    for (int i = 1; i <= 4; ++i)
        tts << synthesize(f.client, token, QStringLiteral("第%1段十个字的文本呀").arg(i));
    QStringList bgm;
    for (const char* url : {"https://example.com/a.mp3", "https://example.com/b.mp3", "https://example.com/c.mp3"})
        bgm << analyse(f.client, token, QString::fromLatin1(url));
    ASSERT_FALSE(tts.contains(QString()));
    ASSERT_FALSE(bgm.contains(QString()));
    // Playing a library track makes its music too, but no analysis goes for it.
    const QString category = QJsonDocument::fromJson(
                                 f.client.call("GET", QStringLiteral("/api/v1/bgm/categories")).body)
                                 .array()
                                 .first()
                                 .toObject()
                                 .value("id")
                                 .toString();
    const QString track = f.client.call("GET", QStringLiteral("/api/v1/bgm?page_size=1&category_id=") + category)
                              .json()
                              .value("data")
                              .toArray()
                              .first()
                              .toObject()
                              .value("audio_url")
                              .toString();
    EXPECT_EQ(f.client.call("GET", track).status, 200) << track.toStdString();

    const auto preview = [&](const QString& ttsId, const QString& bgmId) {
        return f.client.post(QStringLiteral("/api/v1/dubbing/mix-preview"),
                             {{"tts_id", ttsId}, {"bgm_id", bgmId}, {"params", QJsonObject{}}}, token);
    };
    struct Case {
        const char* name;
        QString tts;
        QString bgm;
        int status;
        QString type;
    };
    const QList<Case> cases{
        {"the oldest synthesis", tts[0], {}, 404, "tts_cache_expired"},
        {"the second synthesis", tts[1], {}, 404, "tts_cache_expired"},
        {"the third synthesis", tts[2], {}, 200, {}},
        {"the oldest music", tts[3], bgm[0], 404, "bgm_cache_expired"},
        {"the second music", tts[3], bgm[1], 200, {}},
        {"the newest of both", tts[3], bgm[2], 200, {}},
    };
    for (const Case& c : cases) {
        const Answer a = preview(c.tts, c.bgm);
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.errorType(), c.type) << c.name;
    }

    const Answer tooLong = f.client.post(QStringLiteral("/api/v1/dubbing/tts"),
                                         {{"text", QString(10001, QChar(u'字'))}, {"speaker_id", 1}}, token);
    EXPECT_EQ(tooLong.status, 400);
    EXPECT_TRUE(
        tooLong.json().value("error").toObject().value("message").toString().contains(QStringLiteral("文本过长")));
}

// A user's drafts and works stay within their number and bytes: past them a
// 422 with a message the user can act on, and nothing stored. A change that
// adds nothing (a draft that becomes a work, a smaller draft) still passes,
// and deleting makes room.
TEST(DevApiWorks, AUsersDraftsAndWorksStayWithinTheirLimits)
{
    devbackend::DevApiOptions options;
    options.maxDrafts = 2;
    options.maxWorks = 1;
    options.maxWorkBytesPerUser = 64 * 1024;
    DevApiFixture f(options);
    const QString token = f.client.signIn(QStringLiteral("13800138000")).value("access_token").toString();
    const QString path = QStringLiteral("/api/v1/dubbing-works");
    const auto param = [](qsizetype textSize) {
        return QJsonObject{{"text", QString(textSize, QLatin1Char('x'))}};
    };
    const auto newDraft = [&](const QString& who, qsizetype textSize) {
        return f.client.post(path, {{"status", "draft"}, {"param", param(textSize)}}, who);
    };
    const auto refusal = [](const Answer& a) {
        return a.errorType() + QLatin1Char(' ') + a.json().value("error").toObject().value("message").toString();
    };

    const QString first = newDraft(token, 100).json().value("id").toString();
    const QString second = newDraft(token, 100).json().value("id").toString();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    const Answer third = newDraft(token, 100);
    EXPECT_EQ(third.status, 422);
    EXPECT_EQ(refusal(third), QStringLiteral("storage_limit_exceeded 草稿数量已达上限（2 个），请先删除不需要的草稿"));
    // Another user has their own room.
    EXPECT_EQ(newDraft(f.client.signIn(QStringLiteral("13900139000")).value("access_token").toString(), 100).status,
              200);

    const auto put = [&](const QString& id, qsizetype textSize) {
        return f.client.call("PUT", path + QLatin1Char('/') + id,
                             QJsonDocument(QJsonObject{{"param", param(textSize)}}).toJson(QJsonDocument::Compact),
                             token);
    };
    const Answer grown = put(first, 70 * 1024);
    EXPECT_EQ(grown.status, 422);
    EXPECT_TRUE(refusal(grown).startsWith(QStringLiteral("storage_limit_exceeded 作品和草稿占用的空间已满")))
        << refusal(grown).toStdString();
    EXPECT_EQ(put(first, 50).status, 200);

    // A draft exported becomes the work (full drafts are no obstacle); a second work is one too many.
    const QString ttsId = synthesize(f.client, token, QStringLiteral("开业大吉"));
    const auto exportWork = [&](const QJsonValue& draftId) {
        return f.client.post(QStringLiteral("/api/v1/dubbing/export"),
                             {{"tts_id", ttsId},
                              {"bgm_id", QJsonValue::Null},
                              {"params", QJsonObject{}},
                              {"title", "开业"},
                              {"draft_id", draftId}},
                             token);
    };
    EXPECT_EQ(eventData(exportWork(first).body, "done").value("work_id").toString(), first);
    const Answer secondWork = exportWork(QJsonValue::Null);
    EXPECT_EQ(secondWork.status, 422);
    EXPECT_EQ(refusal(secondWork),
              QStringLiteral("storage_limit_exceeded 作品数量已达上限（1 个），请先删除不需要的作品"));

    // Deleting makes room again.
    EXPECT_EQ(newDraft(token, 100).status, 200);
    EXPECT_EQ(newDraft(token, 100).status, 422);
    EXPECT_EQ(f.client.call("DELETE", path + QLatin1Char('/') + second, {}, token).status, 200);
    EXPECT_EQ(newDraft(token, 100).status, 200);
    const QJsonArray kept =
        f.client.call("GET", path + QStringLiteral("?page_size=100"), {}, token).json().value("data").toArray();
    QStringList statuses;
    for (const QJsonValue& w : kept)
        statuses << w.toObject().value("status").toString();
    statuses.sort();
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("completed"), QStringLiteral("draft"), QStringLiteral("draft")}));
}

// Each user's data is a file of its own: many users at their limit leave the
// shared state small, a change of one user's data rewrites that user's file
// alone, and a sign-in's renewal none. All of it is there after a restart,
// and a folder of the single-file layout is read and split up.
TEST(DevApiWorks, EachUsersDataIsWrittenAloneAndTheSharedStateStaysSmall)
{
    devbackend::DevApiOptions options;
    options.maxWorkBytesPerUser = 64 * 1024;
    DevApiFixture f(options);
    const QString dir = f.data.path();
    const QString path = QStringLiteral("/api/v1/dubbing-works");
    const auto newDraft = [&](Client& client, const QString& token, qsizetype textSize) {
        return client.post(path, {{"status", "draft"}, {"param", QJsonObject{{"text", QString(textSize, u'x')}}}},
                           token);
    };
    const auto inode = [](const QString& file) {
        struct stat st {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    QList<QJsonObject> tokens;
    QStringList files;
    for (int i = 0; i < 8; ++i) {
        const QString phone = QStringLiteral("1380000010%1").arg(i);
        tokens << f.client.signIn(phone);
        ASSERT_EQ(newDraft(f.client, tokens.last().value("access_token").toString(), 60 * 1024).status, 200);
        files << dir + QStringLiteral("/users/") + phone + QStringLiteral(".json");
    }
    const qint64 stateBytes = QFileInfo(dir + QStringLiteral("/state.json")).size();
    EXPECT_GT(stateBytes, 0);
    EXPECT_LT(stateBytes, 16 * 1024);
    QList<ino_t> before;
    for (const QString& file : files) {
        EXPECT_LE(QFileInfo(file).size(), options.maxWorkBytesPerUser + 4096) << file.toStdString();
        before << inode(file);
    }
    ASSERT_FALSE(before.contains(ino_t(0)));

    ASSERT_EQ(newDraft(f.client, tokens[0].value("access_token").toString(), 10).status, 200);
    ASSERT_EQ(
        f.client
            .post(QStringLiteral("/api/v1/auth/refresh-token"), {{"refresh_token", tokens[1].value("refresh_token")}})
            .status,
        200);
    EXPECT_NE(inode(files[0]), before[0]);
    for (int i = 1; i < files.size(); ++i)
        EXPECT_EQ(inode(files[i]), before[i]) << files[i].toStdString();

    // A restart on the folder; beside it, a folder of the single-file layout.
    f.api.reset();
    devbackend::DevApiOptions again = options;
    again.dataDir = dir;
    DevApiFixture restarted(again);
    QTemporaryDir old;
    {
        QFile state(old.filePath(QStringLiteral("state.json")));
        ASSERT_TRUE(state.open(QIODevice::WriteOnly));
        const QJsonObject work{{"id", "d1"}, {"status", "draft"}, {"param", QJsonObject{{"text", "旧稿"}}}};
        state.write(QJsonDocument(
                        QJsonObject{{"next_id", 2},
                                    {"users", QJsonObject{{"13800000999", QJsonObject{{"works", QJsonArray{work}}}}}}})
                        .toJson());
    }
    devbackend::DevApiOptions oldLayout = options;
    oldLayout.dataDir = old.path();
    DevApiFixture split(oldLayout);
    const auto texts = [&](DevApiFixture& at, const QString& phone) {
        QStringList out;
        const QString token = at.client.signIn(phone).value("access_token").toString();
        for (const QJsonValue& w : at.client.call("GET", path, {}, token).json().value("data").toArray())
            out << w.toObject().value("param").toObject().value("text").toString().left(3);
        return out;
    };
    EXPECT_EQ(texts(restarted, QStringLiteral("13800000100")), (QStringList{"xxx", "xxx"}));
    EXPECT_EQ(texts(restarted, QStringLiteral("13800000107")), QStringList{"xxx"});
    EXPECT_EQ(texts(split, QStringLiteral("13800000999")), QStringList{QStringLiteral("旧稿")});
    EXPECT_TRUE(QFileInfo::exists(old.filePath(QStringLiteral("users/13800000999.json"))));
    QFile state(old.filePath(QStringLiteral("state.json")));
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QJsonDocument::fromJson(state.readAll()).object().contains("users"));
}

// Two users and a stranger: each sees, plays and deletes only their own
// music; a stored file lies at an address no one can guess, and the form
// handed out to a user stores that user's one file under that one key.
TEST(DevApiMusic, EachUserReachesOnlyTheirOwnMusic)
{
    DevApiFixture f;
    const QJsonObject tokensA = f.client.signIn(QStringLiteral("13800000001"));
    const QString a = tokensA.value("access_token").toString();
    const QString b = f.client.signIn(QStringLiteral("13800000002")).value("access_token").toString();
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());

    // User A uploads through the application's own upload: signing, the form
    // post without a token, and the registration.
    f.ctx.storeTokens(a, tokensA.value("refresh_token").toString());
    const QString path = f.data.filePath(QStringLiteral("song.mp3"));
    const QByteArray song = QByteArray(3 * 1024 * 1024, 's') + "end";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(song);
    }
    const auto uploaded = runTask(f.ctx.container.read(bgmApiServiceProvider)
                                      ->upload(QStringLiteral("A 的歌"), QStringLiteral("song.mp3"), path, {}, {}),
                                  kWaitMs);
    ASSERT_TRUE(uploaded.isOk()) << uploaded.toString().toStdString();
    const UserBgm track = uploaded.value();
    // The address holds a random part and nothing of the user's number.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/[0-9a-f]{32}\\.mp3$")).match(track.audioUrl).hasMatch())
        << track.audioUrl.toStdString();
    EXPECT_FALSE(track.audioUrl.contains(QLatin1String("13800000001")));
    // The file is played by its address, without a token, as the player does.
    const Answer played = f.client.call("GET", track.audioUrl);
    EXPECT_EQ(played.status, 200);
    EXPECT_EQ(played.body, song);
    EXPECT_EQ(f.client.call("GET", QStringLiteral("/oss/objects/user-bgm/u1/1.mp3")).status, 404);

    const auto listOf = [&](const QString& token) {
        return f.client.call("GET", QStringLiteral("/api/v1/user-bgm?page_size=20"), {}, token)
            .json()
            .value("data")
            .toArray();
    };
    ASSERT_EQ(listOf(a).size(), 1);
    EXPECT_EQ(listOf(a).first().toObject().value("id").toString(), track.id);
    EXPECT_TRUE(listOf(b).isEmpty());

    // B cannot delete A's track, nor claim A's stored file as B's own.
    const Answer deleted = f.client.call("DELETE", QStringLiteral("/api/v1/user-bgm/") + track.id, {}, b);
    EXPECT_EQ(deleted.status, 404);
    EXPECT_EQ(deleted.errorType(), "not_found_error");
    const QString keyA = QUrl(track.audioUrl).path().mid(QStringLiteral("/oss/objects/").size());
    EXPECT_EQ(f.client.post(QStringLiteral("/api/v1/user-bgm"), {{"name", "抢来的"}, {"audio_key", keyA}}, b).status,
              400);
    EXPECT_EQ(listOf(a).size(), 1);
    EXPECT_TRUE(listOf(b).isEmpty());

    // Forms that would replace A's file or store under a key not signed for them.
    const QJsonObject signB =
        f.client.post(QStringLiteral("/api/v1/upload/sign"), {{"type", "user-bgm"}, {"filename", "b.mp3"}}, b).json();
    const QJsonObject fieldsB = signB.value("form_fields").toObject();
    auto formWith = [](const QString& key, const QJsonObject& fields) {
        QList<QPair<QByteArray, QByteArray>> form{{"key", key.toUtf8()}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            form.append({it.key().toUtf8(), it.value().toString().toUtf8()});
        return multipartForm(form, "forged");
    };
    struct Case {
        const char* name;
        QByteArray form;
    };
    const QList<Case> forged{
        {"A's key without signed fields", formWith(keyA, {})},
        {"A's key with B's signed fields", formWith(keyA, fieldsB)},
        {"a made-up key with B's signed fields", formWith(QStringLiteral("user-bgm/u1/1.mp3"), fieldsB)},
    };
    for (const Case& c : forged) {
        const Answer answer = f.client.call("POST", QStringLiteral("/oss/user-bgm"), c.form, {}, kFormType);
        EXPECT_EQ(answer.status, 403) << c.name;
        EXPECT_TRUE(answer.body.contains("<Message>")) << c.name;
    }
    // B's own form stores B's file once; the same form again is refused.
    const QString keyB = signB.value("key").toString();
    EXPECT_EQ(f.client.call("POST", QStringLiteral("/oss/user-bgm"), formWith(keyB, fieldsB), {}, kFormType).status,
              200);
    EXPECT_EQ(f.client.call("POST", QStringLiteral("/oss/user-bgm"), formWith(keyB, fieldsB), {}, kFormType).status,
              403);
    EXPECT_EQ(f.client.call("GET", QStringLiteral("/oss/objects/") + keyB).body, "forged");
    EXPECT_EQ(f.client.call("GET", track.audioUrl).body, song);

    // A deletes A's own track.
    EXPECT_EQ(f.client.call("DELETE", QStringLiteral("/api/v1/user-bgm/") + track.id, {}, a).status, 200);
    EXPECT_TRUE(listOf(a).isEmpty());
}
