// Pictures from the network (covers, banners, avatars, popup pictures)
// against real peers: answers that never end or are too large or too slow,
// redirects, and pictures whose dimensions would take far more memory than
// any view shows.
#include "flood_peer.h"

#include "fake_backend/fake_backend.h"
#include "shared/core/http_transport.h"
#include "shared/core/router/app_router.h"
#include "shared/providers/container.h"
#include "shared/services/picture_loader.h"
#include "shared/widgets/cover_image.h"
#include "shared/widgets/popup_dialog.h"
#include "shared/widgets/user_icon.h"
#include "utils/logger.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <optional>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.write(image);
    return bytes;
}

QByteArray png(QSize size, QColor color = Qt::red)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    return png(image);
}

quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid PNG of exactly `total` bytes: a small picture with a private
// ancillary chunk (which decoders skip) before its end.
QByteArray pngOfLength(qint64 total)
{
    const QByteArray picture = png(QSize(40, 30));
    const qsizetype end = picture.size() - 12; // the IEND chunk
    const qint64 fill = total - picture.size() - 12;
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(fill), chunk.data());
    QByteArray typed = QByteArray("prVt") + QByteArray(fill, 'x');
    chunk += typed;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(typed), crc.data());
    chunk += crc;
    QByteArray result = picture.left(end) + chunk + picture.mid(end);
    Q_ASSERT(result.size() == total);
    return result;
}

FakeResponse pngAnswer(const QByteArray& bytes)
{
    return FakeResponse{200, {}, true, {{"Content-Type", "image/png"}}, bytes};
}

// The picture at `url` for a view of `shown` device pixels, once told (null
// when none came within the time).
std::optional<Picture> fetch(PictureLoader& loader, const QString& url, QSize shown = QSize(8, 8))
{
    QObject view;
    std::optional<Picture> told;
    loader.load(
        QUrl(url), &view, [shown] { return shown; }, Qt::KeepAspectRatioByExpanding,
        [&told](const Picture& picture) { told = picture; });
    if (!QTest::qWaitFor([&] { return told.has_value(); }, 10000))
        return std::nullopt;
    return told;
}

// A page of a router whose container has its own picture loader (the disk
// cache in a folder of its own), for views to be put on.
struct PictureFixture {
    explicit PictureFixture(PictureLimits limits = {})
    {
        container.overrideWithValue(pictureLoaderProvider, std::make_shared<PictureLoader>(limits, cache.path()));
        router = std::make_shared<AppRouter>(container);
        page = router->createView(nullptr);
        page->resize(400, 400);
        page->show();
        vemora::log.setOutput([this](const QString& line) { lines << line; });
    }
    ~PictureFixture() { vemora::log.setOutput(nullptr); }

    CoverImage* cover(const QString& url, QSize size)
    {
        auto* cover = new CoverImage(QString(), page);
        cover->resize(size);
        cover->show();
        cover->setUrl(url);
        return cover;
    }
    bool logged(const QString& text) const { return !lines.filter(text).isEmpty(); }
    QString log() const { return lines.join(QLatin1Char('\n')); }

    QTemporaryDir cache;
    Container container;
    std::shared_ptr<AppRouter> router;
    QWidget* page = nullptr;
    QStringList lines;
};

} // namespace

// A peer that sends a picture without end, faster than the UI thread reads:
// while the UI thread is busy the network takes no more than a bounded buffer
// off the connection, and once it runs again the answer is refused at the
// picture's size limit (or at once for a length announced beyond it). The
// view keeps its placeholder and the process stays far from the memory such a
// peer would fill.
struct FloodCase {
    const char* name;
    QByteArray head;
    bool chunked;
    const char* refusal;
};

class PictureFlood : public testing::TestWithParam<FloodCase> {};

TEST_P(PictureFlood, IsRefusedWithinBounds)
{
    const FloodCase c = GetParam();
    const qint64 before = residentBytes();
    FloodPeer peer(c.head, 256 * kMiB, c.chunked, FloodPeer::Start::whenReaderHeld);
    PictureFixture f;
    CoverImage* cover = f.cover(peer.baseUrl() + QStringLiteral("/cover.png"), QSize(120, 120));
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requested(); }, 5000));
    ASSERT_TRUE(peer.holdReaderUntilPeerStops());
    EXPECT_LT(peer.written(), 64 * kMiB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.logged(QString::fromLatin1(c.refusal)); }, 10000))
        << f.log().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.cutOff(); }, 5000)) << peer.written();
    EXPECT_FALSE(peer.reachedCap());
    EXPECT_TRUE(cover->pixmap().isNull());
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(residentBytes() - before, 100 * kMiB);
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureFlood,
    testing::Values(FloodCase{"endlessChunkedPng",
                              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n", true,
                              "picture larger than 5242880 bytes refused"},
                    FloodCase{"endlessTextUntilClosed",
                              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n", false,
                              "picture larger than 5242880 bytes refused"},
                    FloodCase{"announcedTwoGigabytes",
                              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 2147483648\r\n\r\n", false,
                              "picture announced larger than 5242880 bytes refused"}),
    [](const testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// The size limit: a picture just under it shows, one just over it is refused
// and the view keeps its placeholder.
TEST(Pictures, SizeLimitLetsAPictureJustUnderItThrough)
{
    PictureFixture f;
    const qint64 limit = PictureLimits{}.maxBytes;
    ASSERT_EQ(limit, 5 * kMiB);
    FakeBackend backend;
    backend.onResponse("GET", "/under.png", pngAnswer(pngOfLength(limit - 1)));
    backend.onResponse("GET", "/over.png", pngAnswer(pngOfLength(limit + 1)));
    CoverImage* under = f.cover(backend.baseUrl() + "/under.png", QSize(40, 30));
    CoverImage* over = f.cover(backend.baseUrl() + "/over.png", QSize(40, 30));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !under->pixmap().isNull(); }, 10000)) << f.log().toStdString();
    EXPECT_EQ(under->pixmap().size(), QSize(40, 30));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.logged("announced larger than 5242880 bytes refused"); }, 10000));
    EXPECT_TRUE(over->pixmap().isNull());
}

// Dimensions no view needs are not decoded: fifteen 5,700 x 5,700 pictures of
// about a hundred KB each (over 100 MB of pixels each) leave their views on
// the placeholder without taking that memory.
TEST(Pictures, HugeDimensionsAreNotDecoded)
{
    QByteArray huge;
    {
        QImage image(5700, 5700, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        huge = png(image);
    }
    ASSERT_LT(huge.size(), 1 * kMiB);
    const qint64 before = residentBytes();
    PictureFixture f;
    FakeBackend backend;
    backend.onResponse("GET", "/huge/*", pngAnswer(huge));
    QList<CoverImage*> covers;
    for (int i = 0; i < 15; ++i)
        covers << f.cover(backend.baseUrl() + QStringLiteral("/huge/%1.png").arg(i), QSize(56, 56));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return f.lines.filter("5700 x 5700 is more than any view shows").size() == 15; }, 20000))
        << f.log().toStdString();
    for (CoverImage* cover : covers)
        EXPECT_TRUE(cover->pixmap().isNull());
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(residentBytes() - before, 100 * kMiB);
#endif
}

// A picture is decoded no larger than its view shows it: covered, stretched,
// or as wide as a popup. A cover that grows asks for the larger picture.
TEST(Pictures, DecodedAtTheSizeShown)
{
    PictureFixture f;
    FakeBackend backend;
    FakeResponse wide = pngAnswer(png(QSize(3000, 2000), Qt::blue));
    wide.headers.append({QByteArray("Cache-Control"), QByteArray("max-age=3600")});
    backend.onResponse("GET", "/wide.png", wide);
    const QString url = backend.baseUrl() + "/wide.png";

    CoverImage* cover = f.cover(url, QSize(60, 60));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cover->pixmap().isNull(); }, 10000)) << f.log().toStdString();
    EXPECT_EQ(cover->pixmap().size(), QSize(90, 60)); // covers 60 x 60, cropped when drawn

    auto* icon = new UserIcon(url, f.page);
    ASSERT_TRUE(QTest::qWaitFor([&] { return icon->pixmap().size() == QSize(60, 60); }, 10000))
        << icon->pixmap().width() << "x" << icon->pixmap().height();

    PopupImage popup(f.container.read(pictureLoaderProvider), url, 300);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup.state() != PopupImage::State::loading; }, 10000));
    ASSERT_EQ(popup.state(), PopupImage::State::loaded);
    EXPECT_EQ(popup.size(), QSize(300, 200));
    const QImage shown = popup.grab().toImage();
    EXPECT_EQ(shown.pixelColor(150, 100).rgb(), QColor(Qt::blue).rgb());

    // Grown: the larger picture replaces the small one, from the disk cache.
    const int asked = backend.requestCount("/wide.png");
    cover->resize(300, 150);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cover->pixmap().size() == QSize(300, 200); }, 10000))
        << cover->pixmap().width() << "x" << cover->pixmap().height();
    EXPECT_EQ(backend.requestCount("/wide.png"), asked);
}

// Any web host may serve a picture through a redirect; nothing else may.
TEST(Pictures, RedirectsLeadToWebAddressesOnly)
{
    QTemporaryDir files;
    QFile local(files.filePath("local.png"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write(png(QSize(8, 8)));
    local.close();

    PictureFixture f;
    PictureLoader& loader = *f.container.read(pictureLoaderProvider);
    FakeBackend backend;
    FakeBackend elsewhere; // another origin
    elsewhere.onResponse("GET", "/moved.png", pngAnswer(png(QSize(8, 8))));
    const struct {
        const char* name;
        QByteArray location;
        bool shown;
    } cases[] = {
        {"another web host", elsewhere.baseUrl().toUtf8() + "/moved.png", true},
        {"a local file", QUrl::fromLocalFile(local.fileName()).toEncoded(), false},
        {"data", "data:image/png;base64," + png(QSize(8, 8)).toBase64(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        backend.onResponse("GET", "/moving.png", FakeResponse{302, {}, true, {{"Location", c.location}}, {}});
        const std::optional<Picture> picture = fetch(loader, backend.baseUrl() + "/moving.png");
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(!picture->image.isNull(), c.shown);
    }
}

// A picture behind a chain of redirects within its host shows, each hop asked
// once; a chain longer than a request follows shows nothing.
TEST(Pictures, RedirectChainsShowUpToTheLimit)
{
    PictureFixture f;
    PictureLoader& loader = *f.container.read(pictureLoaderProvider);
    FakeBackend backend;
    const int longest = kMaxRedirects + 1;
    for (int hop = 0; hop < 5; ++hop)
        backend.onResponse("GET", QStringLiteral("/chain/%1.png").arg(hop),
                           FakeResponse{302, {}, true, {{"Location", "/chain/" + QByteArray::number(hop + 1) + ".png"}}, {}});
    backend.onResponse("GET", QStringLiteral("/chain/5.png"), pngAnswer(png(QSize(8, 8))));
    const std::optional<Picture> five = fetch(loader, backend.baseUrl() + "/chain/0.png");
    ASSERT_TRUE(five.has_value());
    EXPECT_FALSE(five->image.isNull());
    for (int hop = 0; hop <= 5; ++hop)
        EXPECT_EQ(backend.requestCount(QStringLiteral("/chain/%1.png").arg(hop)), 1) << hop;

    // The same chain, entered further back: one hop too many.
    for (int hop = 0; hop <= kMaxRedirects; ++hop)
        backend.onResponse("GET", QStringLiteral("/long/%1.png").arg(hop),
                           FakeResponse{302, {}, true, {{"Location", "/long/" + QByteArray::number(hop + 1) + ".png"}}, {}});
    backend.onResponse("GET", QStringLiteral("/long/%1.png").arg(longest), pngAnswer(png(QSize(8, 8))));
    const std::optional<Picture> tooLong = fetch(loader, backend.baseUrl() + "/long/0.png");
    ASSERT_TRUE(tooLong.has_value());
    EXPECT_TRUE(tooLong->image.isNull());
    EXPECT_EQ(backend.requestCount(QStringLiteral("/long/%1.png").arg(longest)), 0);
}

// An answer that trickles in ends at the deadline of the whole exchange.
TEST(Pictures, TricklingAnswerEndsAtTheDeadline)
{
    PictureLimits limits;
    limits.totalMs = 500;
    PictureFixture f(limits);
    QPointer<QTcpSocket> peer;
    RawServer server([&](QTcpSocket* socket, const QByteArray&) {
        peer = socket;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 100000\r\n\r\n");
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write("x"); });
        timer->start(50);
    });
    CoverImage* cover = f.cover(server.baseUrl() + "/slow.png", QSize(8, 8));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.logged("no complete picture within 500 ms"); }, 10000))
        << f.log().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !peer || peer->state() != QAbstractSocket::ConnectedState; }, 5000));
    EXPECT_TRUE(cover->pixmap().isNull());
}
