// The resident memory of the process while cover views load their pictures
// from hostile or careless peers. One scenario per run (the peak is the
// process's own):
//
//   bench_picture_memory flood   one cover against a peer that sends a PNG without end
//   bench_picture_memory text    the same with an endless text answer until the connection closes
//   bench_picture_memory length  a PNG announced at 2 GB, sent without end
//   bench_picture_memory huge    15 covers of 56 x 56 showing 5,700 x 5,700 PNGs (about 130 KB each)
//
// Prints the resident size before, its peak, and after the views settled
// (for `seconds`, 4 by default), in MiB.
#include "flood_peer.h"

#include "fake_backend/fake_backend.h"
#include "shared/core/router/app_router.h"
#include "shared/providers/container.h"
#include "shared/services/picture_loader.h"
#include "shared/widgets/cover_image.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QStandardPaths>
#include <QTest>
#include <QTextStream>

#include <cstdio>
#include <memory>
#include <optional>

using namespace vemora;
using namespace vemora::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

qint64 statusKb(const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

double residentMiB() { return statusKb("VmRSS") / 1024.0; }
double peakMiB() { return statusKb("VmHWM") / 1024.0; }

QByteArray hugePng()
{
    QImage image(5700, 5700, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VemoraBench"));
    const QString scenario = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("flood");
    const int seconds = argc > 2 ? QByteArray(argv[2]).toInt() : 4;
    // The disk cache starts empty.
    QDir(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath("images")).removeRecursively();

    const qint64 guard = 1024 * kMiB; // the flooding peer stops here, for the machine's sake
    std::unique_ptr<FloodPeer> peer;
    std::unique_ptr<FakeBackend> backend;
    QStringList urls;
    QByteArray huge;
    if (scenario == QLatin1String("flood")) {
        peer = std::make_unique<FloodPeer>(
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n", guard, true);
        urls << peer->baseUrl() + "/cover.png";
    } else if (scenario == QLatin1String("text")) {
        peer = std::make_unique<FloodPeer>("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n",
                                           guard, false);
        urls << peer->baseUrl() + "/cover.png";
    } else if (scenario == QLatin1String("length")) {
        peer = std::make_unique<FloodPeer>(
            "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 2147483648\r\n\r\n", guard, false);
        urls << peer->baseUrl() + "/cover.png";
    } else if (scenario == QLatin1String("huge")) {
        huge = hugePng();
        backend = std::make_unique<FakeBackend>();
        backend->onResponse("GET", "/huge/*", FakeResponse{200, {}, true, {{"Content-Type", "image/png"}}, huge});
        for (int i = 0; i < 15; ++i)
            urls << backend->baseUrl() + QStringLiteral("/huge/%1.png").arg(i);
    } else {
        std::fprintf(stderr, "unknown scenario\n");
        return 2;
    }

    Container container;
    auto router = std::make_shared<AppRouter>(container);
    QWidget* page = router->createView(nullptr);
    page->resize(400, 400);
    const double before = residentMiB();
    QElapsedTimer clock;
    clock.start();
    for (const QString& url : urls) {
        auto* cover = new CoverImage(QString(), page);
        cover->resize(56, 56);
        cover->setUrl(url);
    }
    double peak = before;
    while (clock.elapsed() < seconds * 1000) {
        QTest::qWait(50);
        peak = std::max(peak, residentMiB());
    }
    int shown = 0;
    for (CoverImage* cover : page->findChildren<CoverImage*>())
        shown += cover->pixmap().isNull() ? 0 : 1;
    std::printf(
        "%s: before %.0f MiB, peak %.0f MiB (process high-water %.0f), after %d s %.0f MiB; peer wrote %.0f MiB; "
        "%d of %d views show a picture\n",
        qPrintable(scenario), before, peak, peakMiB(), seconds, residentMiB(),
        peer ? peer->written() / double(kMiB) : 0.0, shown, int(urls.size()));
    return 0;
}
