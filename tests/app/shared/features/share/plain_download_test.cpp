#include "fake_backend/fake_backend.h"
#include "flood_peer.h"
#include "qcoro_test_helpers.h"

#include "shared/services/file_download.h"
#include "utils/logger.h"

#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;
using namespace std::chrono_literals;
using Outcome = FileDownloadResult::Outcome;

namespace {

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// `data` in the gzip format: the deflate stream of Qt's zlib stream, in a
// gzip frame with its CRC-32 and length.
QByteArray gzip(const QByteArray& data)
{
    const QByteArray zlib = qCompress(data, 9).mid(4); // after Qt's length prefix
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    QByteArray frame("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    frame += zlib.mid(2, zlib.size() - 6); // without the zlib header and checksum
    for (const quint32 word : {crc, quint32(data.size())})
        for (int shift = 0; shift < 32; shift += 8)
            frame += char((word >> shift) & 0xff);
    return frame;
}

} // namespace

TEST(PlainDownload, SavesTheBodyWithoutApiHeaders)
{
    FakeBackend backend;
    const QByteArray audio = QByteArray("ID3") + QByteArray(70000, 'x');
    backend.onStream("GET", "/files/a.mp3", 200, {{"Content-Type", "audio/mpeg"}},
                     {audio.left(30000), audio.mid(30000)}, 5);
    QTemporaryDir dir;
    const QString path = dir.filePath("sub/a.mp3");
    qint64 lastReceived = 0;
    const auto result = runTask(plainDownload(backend.baseUrl() + "/files/a.mp3", path, 5000ms,
                                              [&](qint64 received, qint64) { lastReceived = received; }));
    EXPECT_EQ(result.outcome, Outcome::saved) << result.message.toStdString();
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(readFile(path), audio);
    EXPECT_EQ(lastReceived, audio.size());
    EXPECT_FALSE(QFile::exists(path + ".part"));
    const RecordedRequest request = backend.requests("/files/a.mp3").value(0);
    EXPECT_FALSE(request.hasHeader("Authorization"));
    EXPECT_FALSE(request.hasHeader("X-Device-Id"));
}

// Files sit behind content servers that redirect: a download follows a 302 or
// a 307, within its origin or to another port, and saves the final answer
// whole, its length known from that answer's own head.
TEST(PlainDownload, FollowsRedirectsToTheFile)
{
    FakeBackend backend;
    FakeBackend content; // another port: another origin
    const QByteArray audio = QByteArray("ID3") + QByteArray(200000, 'r');
    for (FakeBackend* server : {&backend, &content})
        server->onResponse("GET", "/real.mp3", FakeResponse::text(200, audio, "audio/mpeg"));
    QTemporaryDir dir;
    for (const int status : {302, 307}) {
        for (FakeBackend* target : {&backend, &content}) {
            SCOPED_TRACE(QStringLiteral("%1 to %2").arg(status).arg(target->baseUrl()).toStdString());
            backend.onResponse(
                "GET", "/files/a.mp3",
                FakeResponse{status, {}, true, {{"Location", target->baseUrl().toUtf8() + "/real.mp3"}}, "moved"});
            const QString path = dir.filePath(QStringLiteral("a%1.mp3").arg(status));
            qint64 lastTotal = 0;
            FileDownloader downloader;
            FileDownloadOptions options;
            options.onProgress = [&lastTotal](qint64, qint64 total) {
                lastTotal = total;
            };
            const auto result = runTask(downloader.download(backend.baseUrl() + "/files/a.mp3", path, options));
            EXPECT_EQ(result.outcome, Outcome::saved) << result.message.toStdString();
            EXPECT_EQ(result.status, 200);
            EXPECT_EQ(readFile(path), audio);
            EXPECT_EQ(lastTotal, audio.size());
            QFile::remove(path);
        }
    }
}

// A work served compressed: its announced length counts the compressed bytes,
// and the file is the whole decompressed work, several times longer.
TEST(PlainDownload, CompressedWorkArrivesWhole)
{
    QByteArray audio = "ID3";
    for (int i = 0; audio.size() < 300000; ++i)
        audio += QByteArray::number(i % 97) + ' ';
    const QByteArray gzipped = gzip(audio);
    ASSERT_LT(gzipped.size() * 3, audio.size());
    RawServer server([&](QTcpSocket* socket, const QByteArray&) {
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Encoding: gzip\r\nContent-Length: "
                      + QByteArray::number(gzipped.size()) + "\r\n\r\n" + gzipped);
    });
    QTemporaryDir dir;
    const QString path = dir.filePath("work.mp3");
    FileDownloader downloader;
    const auto result = runTask(downloader.download(server.baseUrl() + "/work.mp3", path, {}));
    EXPECT_EQ(result.outcome, Outcome::saved) << result.message.toStdString();
    EXPECT_EQ(readFile(path), audio);
}

// Every way that is not a complete answer with 200 leaves no file behind.
TEST(PlainDownload, FailuresLeaveNoFile)
{
    FakeBackend backend;
    backend.onResponse("GET", "/missing.mp3", FakeResponse::text(404, "not here"));
    backend.onResponse("GET", "/created.mp3", FakeResponse::text(201, "not the file"));
    backend.onCloseAbruptly("GET", "/closed.mp3");
    auto held = backend.hold("GET", "/stall.mp3");
    backend.on("GET", "/half.mp3", [](const FakeExchangePtr& ex) {
        ex->respondPartially(200, {{"Content-Type", "audio/mpeg"}}, QByteArray(100, 'h'), 5000);
    });
    // A body that keeps moving, a byte at a time: no silence ends it, only the limit.
    backend.on("GET", "/trickle.mp3", [](const FakeExchangePtr& ex) {
        ex->streamChunks(200, {{"Content-Type", "audio/mpeg"}}, QList<QByteArray>(10000, "x"), 20);
    });
    QTemporaryDir dir;
    const struct {
        const char* path;
        Outcome outcome;
        std::optional<int> status;
    } cases[] = {
        {"/missing.mp3", Outcome::failed, 404},
        {"/created.mp3", Outcome::failed, 201},
        {"/closed.mp3", Outcome::failed, std::nullopt},
        {"/stall.mp3", Outcome::timedOut, std::nullopt},
        {"/half.mp3", Outcome::timedOut, 200},
        {"/trickle.mp3", Outcome::timedOut, 200},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.path).mid(1));
        // Generous for the answers that come at once; short where only the limit ends it.
        const auto limit = c.outcome == Outcome::timedOut ? 600ms : 5000ms;
        const auto result = runTask(plainDownload(backend.baseUrl() + c.path, path, limit), 10000);
        EXPECT_EQ(result.outcome, c.outcome) << c.path;
        EXPECT_EQ(result.status, c.status) << c.path;
        EXPECT_FALSE(result.message.isEmpty()) << c.path;
        EXPECT_FALSE(QFile::exists(path)) << c.path;
        EXPECT_FALSE(QFile::exists(path + ".part")) << c.path;
    }
    // The stalled request was aborted on the wire, not left open.
    ASSERT_EQ(held->count(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !held->exchanges().first()->isOpen(); }, 5000));
}

// A body without end, or one announcing more than a download takes, is
// refused at the limit: the peer is cut off while it still writes, the user
// is told why, and no file is left.
TEST(PlainDownload, EndlessOrOversizedBodyIsRefused)
{
    constexpr qint64 kLimit = 2 * 1024 * 1024;
    const struct {
        const char* name;
        QByteArray head;
        bool chunked;
    } cases[] = {
        {"chunked", "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nTransfer-Encoding: chunked\r\n\r\n", true},
        {"untilClosed", "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nConnection: close\r\n\r\n", false},
        {"announcedTooLong", "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 4294967296\r\n\r\n",
         false},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FloodPeer peer(c.head, 64 * 1024 * 1024, c.chunked);
        const QString path = dir.filePath(QStringLiteral("%1.mp3").arg(c.name));
        FileDownloader downloader;
        FileDownloadOptions options;
        options.maxBytes = kLimit;
        qint64 shown = 0;
        options.onProgress = [&shown](qint64 received, qint64) {
            shown = received;
        };
        const auto result = runTask(downloader.download(peer.baseUrl() + "/a.mp3", path, options), 30000);
        EXPECT_EQ(result.outcome, Outcome::failed);
        EXPECT_EQ(result.message, QStringLiteral("文件过大，已停止下载"));
        EXPECT_FALSE(result.diskFault);
        EXPECT_LE(shown, kLimit);
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
        EXPECT_TRUE(QTest::qWaitFor([&] { return peer.cutOff(); }, 5000)) << peer.written();
    }
}

TEST(PlainDownload, OnlyWebAddressesAreFetched)
{
    QTemporaryDir dir;
    QFile source(dir.filePath("secret.txt"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("local");
    source.close();
    for (const QString& address : {QUrl::fromLocalFile(source.fileName()).toString(), QStringLiteral("qrc:/assets/a.mp3"),
                                   QStringLiteral("ftp://127.0.0.1/a.mp3"), QStringLiteral("http:///a.mp3"),
                                   QString()}) {
        const QString path = dir.filePath("out.mp3");
        const auto result = runTask(plainDownload(address, path, 1000ms));
        EXPECT_EQ(result.outcome, Outcome::refused) << address.toStdString();
        EXPECT_FALSE(QFile::exists(path)) << address.toStdString();
    }
}

// Asked for audio, a download takes only audio: a captive portal's page, a
// JSON or plain-text answer, a short body behind a redirect to another host
// or an empty 200 is refused, leaves no file and keeps the one that was
// there; real audio in each format the app plays is saved byte for byte,
// whatever generic type it comes with, also when its marks arrive in pieces.
TEST(PlainDownload, AudioDownloadTakesOnlyAudio)
{
    FakeBackend backend;
    FakeBackend portal; // reached as "localhost": another host
    const QByteArray page = "<html><body>请先登录 Wi-Fi</body></html>";
    const QByteArray frames = [] {
        QByteArray frame("\xFF\xFB\x90\x44", 4); // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
        frame += QByteArray(413, '\x11');
        return frame.repeated(30);
    }();
    QByteArray wave("RIFF\x24\x10\x00\x00WAVEfmt ", 16);
    wave += QByteArray(4132, '\x02');
    const struct {
        const char* name;
        QByteArray type; // none when empty
        QList<QByteArray> pieces;
        bool moved; // the address redirects to the other host, which answers
        bool saved;
    } cases[] = {
        {"portalPage", "text/html", {page}, false, false},
        {"jsonBody", "application/json", {R"({"error":"not_found"})"}, false, false},
        {"problemJson", "application/problem+json; charset=utf-8", {"{\"type\":\"x\"}"}, false, false},
        {"shortBodyElsewhere", "application/octet-stream", {"{}"}, true, false},
        {"plainText", "text/plain; charset=utf-8", {"ID3 would be here"}, false, false},
        // A bare textual type is refused by its type alone, whatever the bytes.
        {"bareHtmlAsId3", "text/html", {"ID3<html><body>" + page}, false, false},
        {"barePlainAsId3", "text/plain", {"ID3 is a tag format of MP3 files"}, false, false},
        {"bareJsonAsFrames", "application/json", {frames}, false, false},
        {"bareTypeWithSpaces", " Text/HTML ", {"ID3\x04" + page}, false, false},
        {"pageAsAudioType", "audio/mpeg", {page.repeated(100)}, false, false},
        {"empty", "audio/mpeg", {}, false, false},
        {"id3", "application/octet-stream", {"ID3\x04", QByteArray(5000, 'i')}, false, true},
        {"frameSync", {}, {frames.left(2), frames.mid(2)}, false, true},
        {"oggElsewhere", "audio/ogg", {"OggS" + QByteArray(3000, '\0')}, true, true},
        {"flac", "audio/flac", {"fLaC" + QByteArray(3000, '\x01')}, false, true},
        {"wave", "application/octet-stream", {wave}, false, true},
    };
    QStringList lines;
    vemora::log.setOutput([&lines](const QString& line) { lines << line; });
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        FakeHeaders headers;
        if (!c.type.isEmpty())
            headers.append({"Content-Type", c.type});
        const QString route = QStringLiteral("/files/%1.mp3").arg(c.name);
        (c.moved ? portal : backend).onStream("GET", route, 200, headers, c.pieces, 5);
        if (c.moved) {
            const QString elsewhere = QStringLiteral("http://localhost:%1").arg(QUrl(portal.baseUrl()).port()) + route;
            backend.onResponse("GET", route, FakeResponse{302, {}, true, {{"Location", elsewhere.toUtf8()}}, {}});
        }
        const QString path = dir.filePath(QStringLiteral("%1.mp3").arg(c.name));
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier work");
        old.close();
        FileDownloader downloader;
        FileDownloadOptions options;
        options.content = DownloadContent::audio;
        const auto result = runTask(downloader.download(backend.baseUrl() + route + "?sign=s3cr3t", path, options));
        EXPECT_EQ(result.saved(), c.saved) << result.message.toStdString();
        EXPECT_EQ(result.notAudio, !c.saved);
        EXPECT_EQ(readFile(path), c.saved ? c.pieces.join() : QByteArray("earlier work"));
        if (!c.saved) {
            EXPECT_EQ(result.message, QStringLiteral("下载文件失败"));
        }
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
        EXPECT_EQ(portal.requestCount(route), c.moved ? 1 : 0);
        QFile::remove(path);
        // One warning for a refusal, naming the address without its query.
        EXPECT_EQ(lines.filter(QStringLiteral("no audio refused")).filter(route).size(), c.saved ? 0 : 1)
            << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.filter(QStringLiteral("s3cr3t")).isEmpty()) << lines.join('\n').toStdString();
    }
    vemora::log.setOutput(nullptr);

    // Without the option a download keeps any complete 200, as before.
    const QString path = dir.filePath("any.html");
    const auto any = runTask(plainDownload(backend.baseUrl() + "/files/portalPage.mp3", path, 5000ms));
    EXPECT_TRUE(any.saved()) << any.message.toStdString();
    EXPECT_EQ(readFile(path), page);
}
