// The development API in process, on its HTTP core, against clients that
// misbehave on purpose (over real sockets): a web page under another host
// name or with a body that is not JSON, huge bodies for the request log,
// heads that never end and crowds of silent connections; and two users and
// a stranger around one user's uploaded music, with the application's own
// upload.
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
        options.dataDir = data.path();
        api = std::make_unique<devbackend::DevApi>(ctx.backend, options);
    }
    QByteArray host() const { return "127.0.0.1:" + QByteArray::number(ctx.backend.port()); }

    QTemporaryDir data;
    BackendTestContext ctx;
    std::unique_ptr<devbackend::DevApi> api;
    Client client{ctx.backend.baseUrl()};
};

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
