// The read bound of every road that reads a peer's answer (API calls,
// streams, pictures, downloads) holds from the first byte of a request and on
// every redirect hop, however the UI thread is scheduled, over plain HTTP and
// behind a TLS front that offers HTTP/2; and a redirect that is not followed
// is the answer, settled at once like any other.
#include "flood_peer.h"
#include "qcoro_test_helpers.h"

#include "fake_backend/backend_test_context.h"
#include "shared/core/api_client.h"
#include "shared/core/api_result.h"
#include "shared/core/http_transport.h"
#include "shared/core/network_thread_hold.h"
#include "shared/services/file_download.h"
#include "shared/services/picture_loader.h"
#include "utils/logger.h"
#include "utils/next_signal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <thread>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
// What a bounded transfer may take off the connection while nobody reads:
// Qt's read buffer and the sockets' own buffers.
constexpr qint64 kFewMiB = 8 * kMiB;

ApiResult<ApiResponse> call(QCoro::Task<ApiResponse> task, int timeoutMs = 20000)
{
    return runTask(tryApiCall([t = std::make_shared<QCoro::Task<ApiResponse>>(std::move(task))]() mutable {
                       return std::move(*t);
                   }),
                   timeoutMs);
}

// Pauses the UI thread at the moment a transfer is handed to Qt's network
// thread, inside the call that makes the request (when Qt gives the reply its
// first child, the timer of its transfer, right after the hand-over), as a
// thread descheduled there or stopped by a debugger would be. The pause ends once the peer has written `enough` or
// after `pauseMs`, without turning the event loop. Every transfer started
// while it is installed is paused once.
class PauseAtTransferStart : public QObject {
public:
    PauseAtTransferStart(const FloodPeer& peer, qint64 enough, int pauseMs)
        : m_peer(peer), m_enough(enough), m_pauseMs(pauseMs)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PauseAtTransferStart() override { QCoreApplication::instance()->removeEventFilter(this); }

    int pauses() const { return m_pauses; }
    // The most the peer wrote during one pause.
    qint64 mostWrittenInAPause() const { return m_most; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildAdded && qobject_cast<QNetworkReply*>(watched)
            && !m_paused.contains(watched)) {
            m_paused.append(watched);
            ++m_pauses;
            const qint64 before = m_peer.written();
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < m_pauseMs && m_peer.written() - before < m_enough)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            m_most = std::max(m_most, m_peer.written() - before);
        }
        return false;
    }

private:
    const FloodPeer& m_peer;
    qint64 m_enough;
    int m_pauseMs;
    QList<QObject*> m_paused;
    int m_pauses = 0;
    qint64 m_most = 0;
};

enum class Road { apiGet, stream, picture, download };

struct BoundCase {
    const char* name;
    Road road;
    int redirects;
    // Paused at every transfer's start; otherwise the reader is held once the
    // flood's request has arrived.
    bool pausedAtStart;
};

// Starts a request of `road` to the peer; `ended` turns true when it has
// ended, `refused` tells whether it ended refused at its limit.
struct RoadRun {
    std::function<bool()> ended;
    std::function<bool()> refused;
    std::shared_ptr<void> keep;
};

RoadRun startRoad(Road road, const QString& url, QTemporaryDir& dir)
{
    switch (road) {
    case Road::apiGet: {
        struct Keep {
            BackendTestContext ctx;
            std::shared_ptr<ApiClient> client;
            std::optional<StartedTask<ApiResult<ApiResponse>>> task;
        };
        auto keep = std::make_shared<Keep>();
        TransportTimeouts timeouts;
        timeouts.maxBodyBytes = 256 * 1024;
        keep->client = std::make_shared<ApiClient>(keep->ctx.deviceInfo, nullptr, nullptr, url, timeouts);
        keep->task.emplace(startTask(tryApiCall([client = keep->client] {
            return client->get(QStringLiteral("/api/v1/templates"));
        })));
        return {[keep] { return keep->task->done(); },
                [keep] {
                    return keep->task->value().isErr()
                           && keep->task->value().error().toString() == QStringLiteral("网络请求失败");
                },
                keep};
    }
    case Road::stream: {
        struct Keep {
            BackendTestContext ctx;
            std::shared_ptr<ApiClient> client;
            std::optional<StartedTask<bool>> task;
        };
        auto keep = std::make_shared<Keep>();
        keep->client = std::make_shared<ApiClient>(keep->ctx.deviceInfo, nullptr, nullptr, url, TransportTimeouts{});
        // Tells whether the stream broke off; nothing takes its body.
        keep->task.emplace(startTask([](std::shared_ptr<ApiClient> client) -> QCoro::Task<bool> {
            try {
                const std::shared_ptr<ApiStream> stream = co_await client->stream("GET", QStringLiteral("/audio"));
                stream->setMaxQueuedBytes(256 * 1024);
                while (!stream->isFinished())
                    co_await nextSignal(stream.get(), &ApiStream::updated);
                co_return stream->failure().has_value();
            } catch (const HttpFailure&) {
                co_return true;
            }
        }(keep->client)));
        return {[keep] { return keep->task->done(); }, [keep] { return keep->task->value(); }, keep};
    }
    case Road::picture: {
        struct Keep {
            QTemporaryDir cache;
            std::unique_ptr<PictureLoader> loader;
            QObject view;
            std::optional<Picture> told;
        };
        auto keep = std::make_shared<Keep>();
        keep->loader = std::make_unique<PictureLoader>(PictureLimits{}, keep->cache.path());
        keep->loader->load(
            QUrl(url + QStringLiteral("/cover.png")), &keep->view, [] { return QSize(8, 8); },
            Qt::KeepAspectRatioByExpanding, [keep = keep.get()](const Picture& picture) { keep->told = picture; });
        return {[keep] { return keep->told.has_value(); }, [keep] { return keep->told->image.isNull(); }, keep};
    }
    case Road::download: {
        struct Keep {
            FileDownloader downloader;
            std::optional<StartedTask<FileDownloadResult>> task;
        };
        auto keep = std::make_shared<Keep>();
        FileDownloadOptions options;
        options.maxBytes = kMiB;
        keep->task.emplace(
            startTask(keep->downloader.download(url + QStringLiteral("/work.mp3"), dir.filePath("work.mp3"), options)));
        return {[keep] { return keep->task->done(); },
                [keep, path = dir.filePath("work.mp3")] {
                    return keep->task->value().tooLarge && !QFile::exists(path);
                },
                keep};
    }
    }
    return {};
}

// The head of an endless answer that `road` takes as its own.
QByteArray floodHead(Road road)
{
    const QByteArray type = road == Road::picture                            ? "image/png"
                            : road == Road::download || road == Road::stream ? "audio/mpeg"
                                                                             : "application/json";
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nTransfer-Encoding: chunked\r\n\r\n";
}

class ReadBound : public testing::TestWithParam<BoundCase> {};

// A peer that floods an endless body at once, directly or behind redirects,
// faster than the UI thread reads. While the UI thread is paused where the
// request is made, or held while the answer pours in, the process takes no
// more than a few MiB off the connection; once it runs again, the answer is
// refused at its limit.
TEST_P(ReadBound, HoldsFromTheFirstByteOnEveryHop)
{
    const BoundCase c = GetParam();
    FloodPeer peer(floodHead(c.road), 96 * kMiB, true,
                   c.pausedAtStart ? FloodPeer::Start::atOnce : FloodPeer::Start::whenReaderHeld);
    peer.redirectFirst(c.redirects);
    QTemporaryDir dir;

    std::optional<PauseAtTransferStart> pause;
    if (c.pausedAtStart)
        pause.emplace(peer, 32 * kMiB, 600);
    const RoadRun run = startRoad(c.road, peer.baseUrl(), dir);
    if (!c.pausedAtStart) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requested(); }, 10000));
        ASSERT_TRUE(peer.holdReaderUntilPeerStops());
        EXPECT_LT(peer.written(), kFewMiB);
    }
    ASSERT_TRUE(QTest::qWaitFor(run.ended, 30000));
    if (pause) {
        EXPECT_EQ(pause->pauses(), c.redirects + 1);
        EXPECT_LT(pause->mostWrittenInAPause(), kFewMiB);
        pause.reset();
    }
    EXPECT_EQ(peer.redirected(), c.redirects);
    EXPECT_EQ(peer.requests(), 1);
    EXPECT_TRUE(run.refused());
    EXPECT_FALSE(peer.reachedCap()) << peer.written();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ReadBound,
    testing::Values(BoundCase{"apiGetPausedAtStart", Road::apiGet, 0, true},
                    BoundCase{"apiGetBehindOneRedirect", Road::apiGet, 1, false},
                    BoundCase{"apiGetBehindFiveRedirectsPausedAtEachStart", Road::apiGet, 5, true},
                    BoundCase{"picturePausedAtStart", Road::picture, 0, true},
                    BoundCase{"pictureBehindOneRedirect", Road::picture, 1, false},
                    BoundCase{"pictureBehindFiveRedirectsPausedAtEachStart", Road::picture, 5, true},
                    BoundCase{"downloadPausedAtStart", Road::download, 0, true},
                    BoundCase{"downloadBehindOneRedirect", Road::download, 1, false},
                    BoundCase{"downloadBehindFiveRedirectsPausedAtEachStart", Road::download, 5, true}),
    [](const testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

// A TLS front (nghttpx) before a plain local server, offering HTTP/2 and
// HTTP/1.1 as any web server does, with a certificate made for the test. While
// it lives, the process's default TLS configuration trusts that certificate,
// and nothing else changes about how certificates are checked.
class TlsFront {
public:
    static QString program()
    {
        const QString found = QStandardPaths::findExecutable(QStringLiteral("nghttpx"));
        return found.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("nghttpx"),
                                                                {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                               : found;
    }

    explicit TlsFront(quint16 backendPort) : m_trusted(QSslConfiguration::defaultConfiguration())
    {
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                       QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                       QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1")});
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            m_error = QStringLiteral("openssl made no certificate: ") + QString::fromLocal8Bit(openssl.readAll());
            return;
        }
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(cert);
        if (certificates.isEmpty()) {
            m_error = QStringLiteral("the certificate could not be read");
            return;
        }
        QSslConfiguration trusting = m_trusted;
        trusting.addCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(trusting);

        // nghttpx takes no port 0: a free one, taken again when another
        // process was quicker.
        for (int attempt = 0; attempt < 5 && !m_process; ++attempt) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            const quint16 port = probe.serverPort();
            probe.close();
            const QString log = m_dir.filePath(QStringLiteral("front-%1.log").arg(attempt));
            auto process = std::make_unique<QProcess>();
            process->setStandardOutputFile(QProcess::nullDevice());
            process->setStandardErrorFile(QProcess::nullDevice());
            process->start(program(), {QStringLiteral("--conf=/dev/null"), QStringLiteral("--single-process"),
                                       QStringLiteral("--no-ocsp"), QStringLiteral("--workers=1"),
                                       QStringLiteral("--frontend=127.0.0.1,%1").arg(port),
                                       QStringLiteral("--backend=127.0.0.1,%1").arg(backendPort),
                                       QStringLiteral("--errorlog-file=") + log, key, cert});
            if (!process->waitForStarted(10000)) {
                m_error = QStringLiteral("nghttpx did not start");
                return;
            }
            const auto logged = [&log](const char* what) {
                QFile file(log);
                return file.open(QIODevice::ReadOnly) && file.readAll().contains(what);
            };
            const bool settled = QTest::qWaitFor(
                [&] { return process->state() != QProcess::Running || logged("Created worker thread"); }, 15000);
            if (settled && process->state() == QProcess::Running) {
                m_port = port;
                m_process = std::move(process);
            } else {
                process->kill();
                process->waitForFinished(5000);
                QFile file(log);
                file.open(QIODevice::ReadOnly);
                m_error = QStringLiteral("nghttpx did not listen: ") + QString::fromLocal8Bit(file.readAll());
            }
        }
        if (m_process)
            m_error.clear();
    }

    ~TlsFront()
    {
        if (m_process) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        QSslConfiguration::setDefaultConfiguration(m_trusted);
    }

    bool running() const { return m_process != nullptr; }
    const QString& error() const { return m_error; }
    QString baseUrl() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }

    // The protocol the front picks for a client that offers HTTP/2 and
    // HTTP/1.1, over a connection the default configuration verifies; empty
    // when no such connection came about.
    QByteArray protocolOffered() const
    {
        QSslSocket socket;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setAllowedNextProtocols({QSslConfiguration::ALPNProtocolHTTP2, QByteArrayLiteral("http/1.1")});
        socket.setSslConfiguration(configuration);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
        if (!QTest::qWaitFor(
                [&] { return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState; }, 10000)
            || !socket.isEncrypted())
            return {};
        return socket.sslConfiguration().nextNegotiatedProtocol();
    }

private:
    QTemporaryDir m_dir;
    QSslConfiguration m_trusted;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};

class TlsReadBound : public testing::TestWithParam<Road> {};

// Behind a TLS front that offers HTTP/2, with the UI thread held once the
// request has arrived while an endless answer pours in, every road takes no
// more than a few MiB into the process, whatever protocol the front would
// pick; once the thread runs again, the answer is refused at its limit.
TEST_P(TlsReadBound, HoldsWhateverTheServerOffers)
{
    if (TlsFront::program().isEmpty())
        GTEST_SKIP() << "nghttpx (Debian package nghttp2-proxy) is not installed";
    const Road road = GetParam();
    FloodPeer peer(floodHead(road), 96 * kMiB, true, FloodPeer::Start::whenReaderHeld);
    TlsFront front(QUrl(peer.baseUrl()).port());
    ASSERT_TRUE(front.running()) << front.error().toStdString();
    ASSERT_EQ(front.protocolOffered(), QSslConfiguration::ALPNProtocolHTTP2);
    QTemporaryDir dir;

    const RoadRun run = startRoad(road, front.baseUrl(), dir);
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requested(); }, 15000));
    const qint64 before = residentBytes();
    ASSERT_TRUE(peer.holdReaderUntilPeerStops());
    const qint64 grown = residentBytes() - before;
#if !defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed memory resident for a while.
    EXPECT_LT(grown, kFewMiB) << grown / kMiB << " MiB";
#endif
    EXPECT_FALSE(peer.reachedCap()) << peer.written();
    ASSERT_TRUE(QTest::qWaitFor(run.ended, 30000));
    EXPECT_TRUE(run.refused());
    EXPECT_EQ(peer.requests(), 1);
}

INSTANTIATE_TEST_SUITE_P(Roads, TlsReadBound,
                         testing::Values(Road::apiGet, Road::stream, Road::picture, Road::download),
                         [](const testing::TestParamInfo<Road>& info) {
                             switch (info.param) {
                             case Road::apiGet: return std::string("apiGet");
                             case Road::stream: return std::string("stream");
                             case Road::picture: return std::string("picture");
                             case Road::download: return std::string("download");
                             }
                             return std::string();
                         });

// Qt's private parts are read only with the Qt the program was built against:
// another version, even a patch release, may lay them out otherwise.
TEST(NetworkPrivates, OnlyWithTheQtBuiltAgainst)
{
    const struct {
        const char* running;
        const char* built;
        bool usable;
    } cases[] = {
        {"6.4.2", "6.4.2", true}, {"6.4.3", "6.4.2", false}, {"6.5.0", "6.4.2", false}, {"6.4.20", "6.4.2", false},
        {"6.4", "6.4.2", false},  {"", "6.4.2", false},      {nullptr, "6.4.2", false}, {"6.4.2", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.running ? c.running : "(none)") + " / " + (c.built ? c.built : "(none)"));
        EXPECT_EQ(privateNetworkPartsMatch(c.running, c.built), c.usable);
    }
    // This build runs with its own Qt.
    EXPECT_TRUE(privateNetworkPartsUsable());
}

} // namespace
