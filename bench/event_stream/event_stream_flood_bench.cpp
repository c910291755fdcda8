// Peak memory of an event stream made of small complete progress events,
// sent without pause as fast as the socket takes them (the flood peer),
// read by the dubbing service through the product's own client.
//
// Run it while every core is busy (the window's thread then falls behind the
// network thread), for instance:
//   for i in $(seq 8); do (while :; do :; done) & done
// and end those loops afterwards.
//
// Each run starts a fresh peer and one call (export or synthesis). Repeated
// progress never moves, so a call that keeps up ends at the stall limit; one
// whose reader falls behind ends when the stream is refused. Printed per run:
// the peak resident memory (VmHWM, reset before the run), the growth over the
// start, the body bytes the peer wrote, the progress reports the caller got
// and how the call ended. Goal: under 300 MB peak in every run.
//
// Usage: bench_event_stream_flood [--runs N] [--kind export|tts] [--stall-ms N]
//                                 [--work-us N] [--cap-mib N]
//   --work-us: busy work per progress report, as a window that redraws.
#include "features/dubbing/services/dubbing_api_service.h"
#include "shared/core/api_client.h"
#include "shared/models/device_info.h"
#include "utils/logger.h"

#include "flood_peer.h"
#include "qcoro_test_helpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace vemora;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

qint64 statusField(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// About 64 KiB of complete progress events that both the export and the
// synthesis read.
QByteArray eventsPiece()
{
    const QByteArray event = "event: progress\ndata: {\"step\":\"mixing\",\"percent\":42,\"message\":\"mixing\"}\n\n";
    QByteArray piece;
    while (piece.size() + event.size() <= 64 * 1024)
        piece += event;
    return piece;
}

void busyFor(int us)
{
    if (us <= 0)
        return;
    QElapsedTimer timer;
    timer.start();
    while (timer.nsecsElapsed() < qint64(us) * 1000) {}
}

struct Run {
    qint64 peak = 0;
    qint64 start = 0;
    qint64 written = 0;
    qint64 reports = 0;
    qint64 ms = 0;
    QString outcome;
};

Run runOnce(const QString& kind, std::chrono::milliseconds stall, int workUs, qint64 capBytes)
{
    test::FloodPeer peer("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
                         capBytes, true, test::FloodPeer::Start::atOnce, eventsPiece());
    auto client = std::make_shared<ApiClient>(std::make_shared<DeviceInfo>(), nullptr, nullptr, peer.baseUrl());
    auto api = std::make_shared<DubbingApiService>(client, DubbingApiService::kReceiveTimeout, stall);
    auto reports = std::make_shared<qint64>(0);

    Run run;
    // A sampler of our own as well: VmHWM can miss nothing, but it is
    // per-process and lazily folded, so keep the larger of the two.
    std::atomic<bool> sampling{true};
    std::atomic<qint64> sampled{0};
    const long page = sysconf(_SC_PAGESIZE);
    std::thread sampler([&] {
        while (sampling) {
            QFile statm(QStringLiteral("/proc/self/statm"));
            if (statm.open(QIODevice::ReadOnly)) {
                const qint64 rss = statm.readAll().split(' ').value(1).toLongLong() * page;
                sampled = std::max(sampled.load(), rss);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    resetPeak();
    run.start = statusField("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    if (kind == QLatin1String("tts")) {
        DubbingApiService::ProgressCallback onProgress = [reports, workUs](int, const QString&) {
            ++*reports;
            busyFor(workUs);
        };
        const auto result = test::runTask(
            api->synthesizeTts(QStringLiteral("<speak>x</speak>"), 1, 24000, {}, onProgress), 600000);
        run.outcome = result.isOk() ? QStringLiteral("ok") : result.error().toString();
    } else {
        DubbingApiService::ExportProgressCallback onProgress = [reports, workUs](const ExportProgressEvent&) {
            ++*reports;
            busyFor(workUs);
        };
        const auto result = test::runTask(api->exportDubbing(QStringLiteral("tts-1"), std::nullopt, MixParams{},
                                                             QStringLiteral("t"), std::nullopt, std::nullopt,
                                                             onProgress),
                                          600000);
        run.outcome = result.isOk() ? QStringLiteral("ok") : result.error().toString();
    }
    run.ms = timer.elapsed();
    sampling = false;
    sampler.join();
    run.peak = std::max(statusField("VmHWM:"), sampled.load());
    run.written = peer.written();
    run.reports = *reports;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 10;
    QString kind = QStringLiteral("export");
    int stallMs = 2000;
    int workUs = 0;
    qint64 capMib = 4096;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--kind"))
            kind = args[i + 1];
        else if (args[i] == QLatin1String("--stall-ms"))
            stallMs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--work-us"))
            workUs = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--cap-mib"))
            capMib = args[i + 1].toLongLong();
    }
    vemora::log.setOutput([](const QString&) {}); // the refusals are expected

    qint64 worst = 0;
    int over = 0;
    for (int i = 0; i < runs; ++i) {
        const Run run = runOnce(kind, std::chrono::milliseconds(stallMs), workUs, capMib * kMiB);
        worst = std::max(worst, run.peak);
        if (run.peak >= 300 * kMiB)
            ++over;
        std::printf("run %2d: peak %6.1f MB (start %5.1f MB), peer wrote %7.1f MB, %9lld reports, %6lld ms, %s\n",
                    i + 1, double(run.peak) / kMiB, double(run.start) / kMiB, double(run.written) / kMiB,
                    static_cast<long long>(run.reports), static_cast<long long>(run.ms), qPrintable(run.outcome));
        std::fflush(stdout);
    }
    std::printf("%s: %d runs, worst peak %.1f MB, %d at or over 300 MB\n", qPrintable(kind), runs, double(worst) / kMiB,
                over);
    return 0;
}
