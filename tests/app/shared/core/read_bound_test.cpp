// The read bound of every road that reads a peer's answer (API calls,
// pictures, downloads) holds from the first byte of a request and on every
// redirect hop, however the UI thread is scheduled; and a redirect that is not
// followed is the answer, settled at once like any other.
#include "flood_peer.h"
#include "qcoro_test_helpers.h"

#include "fake_backend/backend_test_context.h"
#include "shared/core/api_client.h"
#include "shared/core/api_result.h"
#include "shared/core/http_transport.h"
#include "shared/services/file_download.h"
#include "shared/services/picture_loader.h"
#include "utils/logger.h"
#include "utils/next_signal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkReply>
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

enum class Road { apiGet, picture, download };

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

class ReadBound : public testing::TestWithParam<BoundCase> {};

// A peer that floods an endless body at once, directly or behind redirects,
// faster than the UI thread reads. While the UI thread is paused where the
// request is made, or held while the answer pours in, the process takes no
// more than a few MiB off the connection; once it runs again, the answer is
// refused at its limit.
TEST_P(ReadBound, HoldsFromTheFirstByteOnEveryHop)
{
    const BoundCase c = GetParam();
    const QByteArray head =
        c.road == Road::picture ? "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n"
        : c.road == Road::download
            ? "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nTransfer-Encoding: chunked\r\n\r\n"
            : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    FloodPeer peer(head, 96 * kMiB, true,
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

} // namespace
