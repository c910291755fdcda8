// Upload of a large music file (256 MiB by default) through the music upload
// service, against a plain QNetworkAccessManager PUT of the same file to the
// same server, in one run.
//
// The server is this program started again with --serve in a child process: a
// raw HTTP/1.1 server that answers the upload sign and the registration, and
// reads and discards every other request body as it arrives (the storage form
// post and the PUT). So the measured process holds only the client.
//
// Printed per path (best of the rounds for throughput, worst for memory):
//  - peak resident memory growth: VmHWM after the transfer minus VmHWM before
//    it, the peak being reset (/proc/self/clear_refs) before each transfer;
//    goal: at most 5 % of the file size;
//  - throughput in MiB/s from the call to its completion (the service's
//    includes its sign and registration requests); goal: the service reaches
//    at least 0.5x the plain PUT. The two paths alternate round by round so
//    that a busy machine slows both alike; the client's CPU time is printed
//    as well, a figure that depends less on other load.
// The kernel's resident-memory counters are kept per thread and folded in
// lazily, so a growth figure may be off by a few hundred KiB either way.
//
// Usage: bench_music_upload [--size-mib N] [--rounds N]
#include "features/auth/providers/auth_provider.h"
#include "features/auth/services/token_storage.h"
#include "features/dubbing/services/bgm_api_service.h"
#include "platform/secure_storage.h"
#include "platform/shared_preferences.h"
#include "shared/core/api_client.h"
#include "shared/providers/global_providers.h"
#include "shared/services/keychain_secure_storage.h"

#include "qcoro_test_helpers.h"

#include <limits>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace vemora;

namespace {

// Also the size of the warm-up file and of the block that writeFile repeats, so a file of whole
// MiB is written in whole blocks.
constexpr qint64 kMiB = 1024 * 1024;
// Used twice: route() hands it to the service as the upload host and later recognises the storage
// post by it, so both must come from the same constant.
const QByteArray kStoragePath = "/oss/user-bgm";

// ---------------------------------------------------------------------------
// The server (child process).

struct Connection {
    QByteArray head;       // the request head read so far
    // Once a head has been parsed, this is Content-Length minus the bytes taken from the socket or
    // from the head buffer; the request is answered when it reaches zero.
    qint64 remaining = 0;  // body bytes still to discard
    qint64 received = 0;   // body bytes of the current request
    QByteArray method;
    QByteArray path;
    // True only while remaining is above zero. During that time head is empty, since bytes that
    // arrived with the head have already been counted as body.
    bool inBody = false;
};

// Content-Length is taken from the body itself, so even an empty answer tells the client where it
// ends and the connection can carry the next request.
QByteArray answer(int status, const QByteArray& reason, const QByteArray& body, const QByteArray& type)
{
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: keep-alive\r\n\r\n" + body;
}

// Called once per request, after its whole body has been discarded. It decides by method and path
// alone; credentials and body content are not looked at, and a malformed request line with empty
// fields ends in the 404.
QByteArray route(const Connection& c, quint16 port)
{
    if (c.method == "POST" && c.path == "/api/v1/upload/sign") {
        // The signed host points back to this same server, which is how the service's file post
        // ends up in the discarding branch below.
        const QByteArray host = "http://127.0.0.1:" + QByteArray::number(port) + kStoragePath;
        return answer(200, "OK",
                      "{\"host\":\"" + host + "\",\"key\":\"user-bgm/bench/20240101/bench.mp3\","
                      "\"cdn_url\":\"https://cdn.example/user-bgm/bench/20240101/bench.mp3\","
                      "\"expire_at\":1735689600,\"form_fields\":{\"policy\":\"cG9saWN5\","
                      "\"OSSAccessKeyId\":\"AK1\",\"success_action_status\":\"200\",\"Signature\":\"c2ln\"}}",
                      "application/json");
    }
    if (c.method == "POST" && c.path == "/api/v1/user-bgm")
        return answer(200, "OK",
                      "{\"id\":\"u1\",\"name\":\"bench\","
                      "\"audio_url\":\"https://cdn.example/user-bgm/bench/20240101/bench.mp3\"}",
                      "application/json");
    if ((c.method == "POST" && c.path == kStoragePath) || c.method == "PUT") {
        // lastReceived() splits this line at spaces and takes the fourth field, so the field order
        // is a contract between the two processes. The sign and registration requests print
        // nothing, leaving one line per file transfer.
        std::printf("received %s %s %lld\n", c.method.constData(), c.path.constData(), qlonglong(c.received));
        // Stdout is a pipe here and would otherwise hold the line back in its buffer. Printing
        // before the answer is written also means the line is on its way before the client can see
        // the transfer complete.
        std::fflush(stdout);
        return answer(200, "OK", QByteArray(), "text/plain");
    }
    return answer(404, "Not Found", QByteArray(), "text/plain");
}

// Reads what has arrived: request heads, then bodies discarded in place.
void serveSome(QTcpSocket* socket, Connection& c, quint16 port)
{
    // One buffer serves every connection: the server runs on one thread and the content is never
    // looked at, so overwriting it does no harm.
    static char scratch[1 << 20];
    for (;;) {
        if (c.inBody) {
            // Reading no more than remaining keeps the head of a following request on the same
            // connection from being swallowed as body.
            const qint64 n = socket->read(scratch, std::min<qint64>(sizeof scratch, c.remaining));
            // Nothing more is buffered. The progress stays in c, and the next readyRead continues
            // from there.
            if (n <= 0)
                return;
            c.remaining -= n;
            c.received += n;
            if (c.remaining == 0) {
                c.inBody = false;
                socket->write(route(c, port));
            }
            continue;
        }
        const qsizetype end = c.head.indexOf("\r\n\r\n");
        if (end < 0) {
            // Limits how much is collected for a head whose closing blank line does not come.
            if (c.head.size() > 64 * 1024) {
                // abort() can emit disconnected at once, and that handler deletes c, so the
                // function has to return without touching c again.
                socket->abort();
                return;
            }
            if (socket->bytesAvailable() == 0)
                return;
            // This may read past the end of the head; the surplus is sorted out below as early
            // body bytes.
            c.head += socket->read(64 * 1024);
            continue;
        }
        // Splitting at the line feed leaves a carriage return on each line, which the trimmed()
        // calls below remove.
        const QList<QByteArray> lines = c.head.left(end).split('\n');
        c.head.remove(0, end + 4);
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        c.method = requestLine.value(0);
        // The query is cut off so that route() can compare whole paths.
        c.path = requestLine.value(1).split('?').value(0);
        // Stays zero when there is no Content-Length, so a request without a body is answered
        // straight away.
        c.remaining = 0;
        bool chunked = false;
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                c.remaining = value.toLongLong();
            else if (name == "transfer-encoding" && value.toLower() != "identity")
                chunked = true;
            else if (name == "expect" && value.toLower() == "100-continue")
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        if (chunked) { // neither client sends it
            socket->write(answer(411, "Length Required", QByteArray(), "text/plain"));
            socket->disconnectFromHost();
            return;
        }
        // Body bytes that came with the head.
        const qint64 early = std::min<qint64>(c.head.size(), c.remaining);
        // Example: 65536 bytes were read, 300 of them head, with Content-Length 1048576. Then
        // early is 65236 and remaining becomes 983340. With a short body, whatever is left in head
        // is the start of the next request, and the loop goes on with it.
        c.head.remove(0, early);
        c.remaining -= early;
        // Assigned, not added, so the count starts afresh for each request on a kept-alive
        // connection.
        c.received = early;
        if (c.remaining > 0)
            c.inBody = true;
        else
            socket->write(route(c, port));
    }
}

// Child side of the bench: it listens, announces its port on stdout and then stays in the event
// loop until the parent kills it.
int serve()
{
    QTcpServer server;
    // Port 0 lets the system pick a free one, so runs side by side do not collide.
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    const quint16 port = server.serverPort();
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, port] {
        // One newConnection signal may stand for several waiting sockets, hence the loop.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            // Owned by the socket's handlers: it lives across readyRead calls and is freed when
            // the socket disconnects.
            auto* state = new Connection;
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [socket, state, port] { serveSome(socket, *state, port); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, state] {
                delete state;
                socket->deleteLater();
            });
        }
    });
    // ServerProcess::start() waits for exactly this line. It is printed after listen() succeeded,
    // so the parent can connect as soon as it has read it.
    std::printf("port %u\n", unsigned(port));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// ---------------------------------------------------------------------------
// The client (measured process).

qint64 statusKiB(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Example: for the key "VmHWM:" the line "VmHWM:   61440 kB" is cut after the key, trimmed and
    // split, giving 61440. A key that is not found gives -1, as does a file that cannot be opened.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Brings VmHWM back down to the current resident size. Without this, the peak of an earlier
// transfer would hide the growth of the next one.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Runs the event loop until `task` completes, however long it takes.
template<typename T>
T run(QCoro::Task<T> task)
{
    return vemora::test::runTask(std::move(task), std::numeric_limits<int>::max());
}

// Owns the child server. start() must have returned true before port() or lastReceived() mean
// anything; the child's stdout serves as the channel for the port and the byte counts.
class ServerProcess {
public:
    bool start()
    {
        m_process.setProgram(QCoreApplication::applicationFilePath());
        m_process.setArguments({QStringLiteral("--serve")});
        // Only stderr is passed through to the terminal; stdout stays readable here for the lines
        // that are parsed.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        // Output can arrive in pieces, so this waits for a full line rather than for the first
        // bytes.
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(10000))
                return false;
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("port "))
            return false;
        // "port 40123" gives 40123. Text that is no valid port converts to 0, which the return
        // value reports as failure.
        m_port = line.mid(5).toUShort();
        return m_port != 0;
    }

    ~ServerProcess()
    {
        // The server's event loop has no exit of its own, so it is ended by force and then waited
        // for.
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    quint16 port() const { return m_port; }

    // The body size the server reported for the last request it discarded.
    qint64 lastReceived()
    {
        QElapsedTimer timer;
        timer.start();
        // Stands for "no report yet" and is what the caller gets if none arrives within five
        // seconds.
        qint64 last = -1;
        while (timer.elapsed() < 5000) {
            // The result is ignored because the line may already have been buffered while the
            // transfer ran the event loop.
            m_process.waitForReadyRead(100);
            // Drains all complete lines and keeps the last: "received PUT /put/bench.mp3 1048576"
            // gives 1048576. Call it after each successful transfer, or an old line could be taken
            // for the next one's.
            while (m_process.canReadLine())
                last = m_process.readLine().trimmed().split(' ').value(3).toLongLong();
            if (last >= 0)
                return last;
        }
        return last;
    }

private:
    QProcess m_process;
    quint16 m_port = 0;
};

// User plus system time of all threads of this process, so Qt's network thread counts while the
// child server does not.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Sample {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    qint64 peakGrowthKiB = 0;
    qint64 received = 0;
};

// Runs both measured paths in one process against one server. The service gets its dependencies
// from a container with in-memory storage, so nothing is read from or saved to the user's own
// settings.
class Client {
public:
    explicit Client(quint16 port) : m_base(QStringLiteral("http://127.0.0.1:%1").arg(port))
    {
        auto secure = std::make_shared<InMemorySecureStorage>();
        // A signed-in session that stays valid through the run.
        const auto b64 = [](const QByteArray& b) {
            return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        // Expires 86400 seconds, one day, after the start.
        const QByteArray payload =
            QJsonDocument(QJsonObject{{QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() + 86400}})
                .toJson(QJsonDocument::Compact);
        // Header, payload and signature joined by dots as in a JWT. The signature is a fixed
        // filler, which is enough because the bench server does not check it.
        const QString token =
            QString::fromLatin1(b64(R"({"alg":"HS256","typ":"JWT"})") + '.' + b64(payload) + ".c2lnbmF0dXJl");
        secure->setValue(TokenStorage::accessTokenKey, token);
        secure->setValue(TokenStorage::refreshTokenKey, QStringLiteral("refresh"));
        secure->setValue(TokenStorage::userTokenKey, token);
        m_container.overrideWithValue<SharedPreferences>(sharedPreferencesProvider,
                                                         std::make_shared<InMemoryPreferences>());
        m_container.overrideWithValue(deviceInfoProvider, std::make_shared<DeviceInfo>());
        m_container.overrideWithValue<SecureStorage>(secureStorageProvider, secure);
        // Copied so that the factory below captures the string itself and not this object.
        const QString base = m_base;
        m_container.overrideWith(apiClientProvider, [base](Container& c) {
            // The deleter leaves the destruction to the event loop instead of deleting the client
            // in the middle of a call.
            return std::shared_ptr<ApiClient>(
                new ApiClient(c.read(deviceInfoProvider), c.read(tokenStorageProvider), &c, base),
                [](ApiClient* client) { client->deleteLater(); });
        });
        // Read last, so that whatever this builds sees the overrides above.
        m_service = m_container.read(bgmApiServiceProvider);
    }

    // Blocks, running the event loop, until the service's sign, storage post and registration are
    // finished or one has failed.
    bool upload(const QString& path)
    {
        int reports = 0;
        const auto result = run(m_service->upload(QStringLiteral("bench"), QStringLiteral("bench.mp3"), path,
                                                  [&reports](double) { ++reports; }));
        if (result.isErr())
            std::fprintf(stderr, "upload failed: %s\n", qPrintable(result.error().message().value_or(QString())));
        return result.isOk();
    }

    bool put(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        QNetworkRequest request(QUrl(m_base + QStringLiteral("/put/bench.mp3")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        // Handing over the open file instead of its bytes lets Qt read it piece by piece, which
        // keeps the baseline's memory growth comparable. The file must stay open until the reply
        // is finished.
        QNetworkReply* reply = m_manager.put(request, &file);
        while (!reply->isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        const bool ok = reply->error() == QNetworkReply::NoError;
        if (!ok)
            std::fprintf(stderr, "put failed: %s\n", qPrintable(reply->errorString()));
        // Deleted at once, after its error has been read and before file goes out of scope, so the
        // reply never outlives its source.
        delete reply;
        return ok;
    }

private:
    QString m_base;
    Container m_container;
    // Declared after the container, so it is released before the container is destroyed.
    std::shared_ptr<BgmApiService> m_service;
    QNetworkAccessManager m_manager;
};

bool writeFile(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk(kMiB, Qt::Uninitialized);
    // Any seed but zero works; from zero the shifts and xors below would produce only zeros. Being
    // fixed, it gives the same file content in each run.
    quint32 x = 0x9e3779b9u;
    for (char& c : chunk) { // incompressible-looking bytes
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    // The same block is written over and over, 256 times for 256 MiB, so creating the file needs
    // only one MiB of memory.
    for (qint64 left = size; left > 0; left -= chunk.size()) {
        if (file.write(chunk.constData(), std::min<qint64>(left, chunk.size())) <= 0)
            return false;
    }
    // Buffered bytes are pushed out here so that a late write error, such as a full disk, still
    // makes the function fail.
    return file.flush();
}

// Shared by both paths so that they are measured alike. The readings close around the transfer:
// peak reset and memory baseline first, then CPU and clock, and the reverse on the way out.
template<typename F>
Sample measure(F&& transfer, ServerProcess& server)
{
    Sample s;
    resetPeak();
    const qint64 before = statusKiB("VmHWM:");
    const double cpu = processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    s.ok = transfer();
    s.seconds = double(timer.nsecsElapsed()) / 1e9;
    s.cpuSeconds = processCpuSeconds() - cpu;
    // Example: 60000 KiB before and a peak of 64000 KiB give 4000 KiB of growth.
    s.peakGrowthKiB = statusKiB("VmHWM:") - before;
    // Fetched after all readings, so waiting for the server's line adds nothing to the time. A
    // failed transfer has no line to wait for and gets -1.
    s.received = s.ok ? server.lastReceived() : -1;
    return s;
}

// Returns 0 when both goals are met, 2 when the run finished but missed one, and 1 when it could
// not be carried out.
int client(qint64 sizeMiB, int rounds)
{
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("bench.mp3"));
    const QString small = dir.filePath(QStringLiteral("warm.mp3"));
    const qint64 size = sizeMiB * kMiB;
    if (!dir.isValid() || !writeFile(big, size) || !writeFile(small, kMiB)) {
        std::fprintf(stderr, "cannot write the files\n");
        return 1;
    }
    ServerProcess server;
    if (!server.start()) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    if (!resetPeak()) {
        std::fprintf(stderr, "cannot reset the peak (/proc/self/clear_refs)\n");
        return 1;
    }
    Client c(server.port());
    // Warm-up with 1 MiB: connections, the network thread and lazily built
    // state belong to the baseline, not to the file.
    if (!c.upload(small) || server.lastReceived() < kMiB || !c.put(small) || server.lastReceived() != kMiB) {
        std::fprintf(stderr, "the warm-up failed\n");
        return 1;
    }

    std::printf("music upload: %lld MiB file, %d rounds, server in a child process on port %u\n",
                qlonglong(sizeMiB), rounds, unsigned(server.port()));
    std::printf("baseline VmRSS %lld KiB\n", qlonglong(statusKiB("VmRSS:")));
    std::printf("%-6s %-16s %10s %12s %12s %16s\n", "round", "path", "seconds", "MiB/s", "client CPU s",
                "peak growth KiB");
    // Starting values far above any real time, so the first round replaces them.
    double bestUpload = 1e30, bestPut = 1e30, cpuUpload = 1e30, cpuPut = 1e30;
    // Starting at zero also means that a slightly negative growth figure counts as none.
    qint64 worstUpload = 0, worstPut = 0;
    for (int r = 1; r <= rounds; ++r) {
        const Sample up = measure([&] { return c.upload(big); }, server);
        const Sample put = measure([&] { return c.put(big); }, server);
        // The storage post carries the form around the file.
        if (!up.ok || up.received < size || !put.ok || put.received != size) {
            std::fprintf(stderr, "round %d failed (service %lld bytes, put %lld bytes)\n", r,
                         qlonglong(up.received), qlonglong(put.received));
            return 1;
        }
        std::printf("%-6d %-16s %10.3f %12.1f %12.3f %16lld\n", r, "service upload", up.seconds,
                    double(sizeMiB) / up.seconds, up.cpuSeconds, qlonglong(up.peakGrowthKiB));
        std::printf("%-6d %-16s %10.3f %12.1f %12.3f %16lld\n", r, "plain PUT", put.seconds,
                    double(sizeMiB) / put.seconds, put.cpuSeconds, qlonglong(put.peakGrowthKiB));
        bestUpload = std::min(bestUpload, up.seconds);
        bestPut = std::min(bestPut, put.seconds);
        cpuUpload = std::min(cpuUpload, up.cpuSeconds);
        cpuPut = std::min(cpuPut, put.cpuSeconds);
        worstUpload = std::max(worstUpload, up.peakGrowthKiB);
        worstPut = std::max(worstPut, put.peakGrowthKiB);
    }
    const double sizeKiB = double(size) / 1024.0;
    const double growthShare = double(worstUpload) / sizeKiB;
    // Both paths move the same file, so the throughput ratio is the inverse ratio of the times:
    // 0.40 s for the PUT and 0.60 s for the service give 0.67, which meets the goal of 0.5.
    const double speedRatio = bestPut / bestUpload;
    std::printf("\nservice upload: best %.1f MiB/s, least client CPU %.2f ms/MiB, worst peak growth %.1f MiB "
                "(%.2f %% of the file)\n",
                double(sizeMiB) / bestUpload, cpuUpload * 1000.0 / double(sizeMiB), double(worstUpload) / 1024.0,
                growthShare * 100.0);
    std::printf("plain PUT:      best %.1f MiB/s, least client CPU %.2f ms/MiB, worst peak growth %.1f MiB "
                "(%.2f %% of the file)\n",
                double(sizeMiB) / bestPut, cpuPut * 1000.0 / double(sizeMiB), double(worstPut) / 1024.0,
                double(worstPut) / sizeKiB * 100.0);
    // For the default 256 MiB file the limit is 12.8 MiB of growth, judged by the worst round.
    const bool memoryOk = growthShare <= 0.05;
    const bool speedOk = speedRatio >= 0.5;
    std::printf("goal memory: growth %.2f %% of the file, limit 5 %% -> %s (%.2fx the limit)\n", growthShare * 100.0,
                memoryOk ? "met" : "NOT met", growthShare / 0.05);
    std::printf("goal throughput: %.2fx the plain PUT, goal 0.5x -> %s\n", speedRatio, speedOk ? "met" : "NOT met");
    return memoryOk && speedOk ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    // Needed by both roles: the server runs its event loop, and the client asks it for the
    // program's own path to start the child.
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Checked before the other options, since the child must become a server and not start a
    // further child.
    if (args.contains(QStringLiteral("--serve")))
        return serve();
    qint64 sizeMiB = 256;
    int rounds = 5;
    // Stops one short of the end because each option needs a value after it; an option standing
    // last is ignored.
    for (int i = 1; i + 1 < args.size(); ++i) {
        // Values below 1 and text that is no number become 1, so the later divisions by the size
        // and the best-of-rounds figures always have something to work with.
        if (args.at(i) == QLatin1String("--size-mib"))
            sizeMiB = std::max<qint64>(1, args.at(i + 1).toLongLong());
        else if (args.at(i) == QLatin1String("--rounds"))
            rounds = std::max(1, args.at(i + 1).toInt());
    }
    return client(sizeMiB, rounds);
}
