#include "shared/services/picture_loader.h"

#include "shared/core/http_transport.h"
#include "utils/logger.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPointer>
#include <QPromise>
#include <QStandardPaths>
#include <QTimer>

#include <cmath>
#include <optional>

namespace vemora {

namespace {

QString shownAddress(const QUrl& url) { return url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo); }

bool beyondLimits(QSize size, const PictureLimits& limits)
{
    return size.width() > limits.maxSide || size.height() > limits.maxSide
           || qint64(size.width()) * size.height() > limits.maxPixels;
}

// Makes the request of one hop of a picture.
using OpenHop = std::function<QNetworkReply*(const QUrl&)>;

// Follows the reply of one hop of a picture: takes its body as it arrives and
// refuses it past the size limit, ends it at the deadline of the whole
// picture, follows a redirect to a web address as a request of its own (at
// most kMaxRedirects of them), and abandons it when the view that asked for it
// goes. Tells the body, or nothing, once the last hop ends. A child of the
// reply, so it goes with it (and with the manager at the end of the
// application).
class PictureFetch : public QObject {
public:
    using Done = std::function<void(std::optional<QByteArray>)>;

    PictureFetch(QNetworkReply* reply, const PictureLimits& limits, QObject* context, QUrl address, int hops,
                 QDeadlineTimer deadline, OpenHop open, Done done)
        : QObject(reply), m_reply(reply), m_limits(limits), m_context(context), m_address(std::move(address)),
          m_hops(hops), m_deadlineAt(deadline), m_open(std::move(open)), m_done(std::move(done))
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this, totalMs = limits.totalMs] {
            refuse(QStringLiteral("no complete picture within %1 ms, given up: ").arg(totalMs));
        });
        if (!m_deadlineAt.isForever())
            m_deadline.start(std::max<qint64>(1, m_deadlineAt.remainingTime()));
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { onHead(); });
        connect(reply, &QNetworkReply::readyRead, this, [this] { take(); });
        connect(reply, &QNetworkReply::finished, this, [this] { onFinished(); });
        connect(context, &QObject::destroyed, this, [this] {
            m_abandoned = true;
            m_reply->abort();
        });
    }

private:
    void onHead()
    {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() >= 300 && status.toInt() < 400 && followRedirect(status.toInt()))
            return;
        bool known = false;
        const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && m_limits.maxBytes > 0 && announced > m_limits.maxBytes)
            refuse(QStringLiteral("picture announced larger than %1 bytes refused: ").arg(m_limits.maxBytes));
    }

    // Any host may serve a picture, but only over http or https, and an https
    // address never hands over to a plain one. A redirect that is not
    // followed is no picture.
    bool followRedirect(int status)
    {
        const QByteArray location = m_reply->rawHeader("Location");
        if (location.trimmed().isEmpty())
            return false;
        const std::optional<QUrl> target = redirectTarget(m_reply->url(), status, location, RedirectRule::web);
        if (!target) {
            refuse(QStringLiteral("a redirect (%1) not followed: ").arg(status));
            return true;
        }
        if (m_hops >= kMaxRedirects) {
            refuse(QStringLiteral("more than %1 redirects, not followed: ").arg(kMaxRedirects));
            return true;
        }
        QNetworkReply* next = m_context ? m_open(*target) : nullptr;
        if (!next) {
            refuse(QStringLiteral("a redirect not followed at the end: "));
            return true;
        }
        new PictureFetch(next, m_limits, m_context, m_address, m_hops + 1, m_deadlineAt, m_open, std::move(m_done));
        m_done = nullptr;
        m_abandoned = true;
        m_reply->abort();
        return true;
    }

    void take()
    {
        if (m_refused || m_abandoned || !m_reply->isOpen())
            return;
        m_body += m_reply->readAll();
        if (m_limits.maxBytes > 0 && m_body.size() > m_limits.maxBytes)
            refuse(QStringLiteral("picture larger than %1 bytes refused: ").arg(m_limits.maxBytes));
    }

    void refuse(const QString& why)
    {
        if (m_refused || m_reply->isFinished())
            return;
        m_refused = true;
        m_body = QByteArray();
        log.w(QStringLiteral("[Picture] ") + why + shownAddress(m_address));
        m_reply->abort();
    }

    void onFinished()
    {
        m_deadline.stop();
        const Done done = std::move(m_done);
        m_done = nullptr;
        m_reply->deleteLater();
        if (m_abandoned || !done)
            return;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (m_refused || m_reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
            done(std::nullopt);
            return;
        }
        take();
        if (m_refused) {
            done(std::nullopt);
            return;
        }
        done(std::move(m_body));
    }

    QNetworkReply* m_reply;
    PictureLimits m_limits;
    QPointer<QObject> m_context;
    QUrl m_address;
    int m_hops;
    QDeadlineTimer m_deadlineAt;
    OpenHop m_open;
    Done m_done;
    QByteArray m_body;
    QTimer m_deadline;
    bool m_refused = false;
    bool m_abandoned = false;
};

} // namespace

PictureLoader::PictureLoader(PictureLimits limits, QString cacheDirectory)
    : m_limits(limits), m_transport(std::make_unique<HttpTransport>(QString(), TransportTimeouts{}, HeaderList{}))
{
    if (cacheDirectory.isEmpty())
        cacheDirectory =
            QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("images"));
    // Goes with the manager.
    auto* cache = new QNetworkDiskCache(m_transport->manager());
    cache->setCacheDirectory(cacheDirectory);
    cache->setMaximumCacheSize(m_limits.cacheBytes);
    m_transport->manager()->setCache(cache);
    m_decoders.setMaxThreadCount(2);
    // Decoding ends with the network, before the application goes.
    if (QCoreApplication* app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, m_transport.get(), [this] {
            m_decoders.clear();
            m_decoders.waitForDone();
        });
}

PictureLoader::~PictureLoader()
{
    m_decoders.clear();
    m_decoders.waitForDone();
}

void PictureLoader::load(const QUrl& address, QObject* context, std::function<QSize()> shown, Qt::AspectRatioMode mode,
                         Delivery done)
{
    QNetworkAccessManager* manager = m_transport->manager();
    if (!manager || !context)
        return; // the application is ending
    // Each hop is a request of its own, from the disk cache when it is there.
    // The transport's manager bounds what a reply holds from its first byte.
    OpenHop open = [manager = QPointer<QNetworkAccessManager>(manager),
                    silenceMs = m_limits.silenceMs](const QUrl& at) -> QNetworkReply* {
        if (!manager)
            return nullptr;
        QNetworkRequest request(at);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
        request.setTransferTimeout(silenceMs);
        return manager->get(request);
    };
    QNetworkReply* reply = open(address);
    QPointer<QObject> guard(context);
    new PictureFetch(
        reply, m_limits, context, address, 0,
        m_limits.totalMs > 0 ? QDeadlineTimer(m_limits.totalMs) : QDeadlineTimer(QDeadlineTimer::Forever), open,
        [this, guard, address, shown = std::move(shown), mode, done = std::move(done)](std::optional<QByteArray> body) {
            if (!guard)
                return;
            if (!body) {
                done(Picture());
                return;
            }
            decodeFor(std::move(*body), guard, shown, mode, [address, done, limits = m_limits](const Picture& picture) {
                if (picture.image.isNull())
                    log.w((beyondLimits(picture.fullSize, limits)
                               ? QStringLiteral("[Picture] %1 x %2 is more than any view shows, not decoded: ")
                                     .arg(picture.fullSize.width())
                                     .arg(picture.fullSize.height())
                               : QStringLiteral("[Picture] not a picture: "))
                          + shownAddress(address));
                done(picture);
            });
        });
}

void PictureLoader::decodeFor(QByteArray bytes, QObject* context, std::function<QSize()> shown,
                              Qt::AspectRatioMode mode, Delivery done)
{
    const QSize size = shown ? shown() : QSize();
    auto promise = std::make_shared<QPromise<Picture>>();
    // The watcher goes with the view; a decode dropped at the end of the
    // application finishes without a result.
    auto* watcher = new QFutureWatcher<Picture>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        const QFuture<Picture> future = watcher->future();
        if (future.resultCount() > 0)
            done(future.result());
    });
    watcher->setFuture(promise->future());
    m_decoders.start([promise, bytes = std::move(bytes), size, mode, limits = m_limits] {
        promise->start();
        promise->addResult(decode(bytes, size, mode, limits));
        promise->finish();
    });
}

QSize PictureLoader::decodedSize(QSize full, QSize shown, Qt::AspectRatioMode mode)
{
    if (full.isEmpty())
        return full;
    const int w = shown.width() > 0 ? shown.width() : 0;
    const int h = shown.height() > 0 ? shown.height() : 0;
    if (mode == Qt::IgnoreAspectRatio)
        return {w > 0 ? std::min(w, full.width()) : full.width(), h > 0 ? std::min(h, full.height()) : full.height()};
    // Cover: the larger of the two scales, so the shown box is filled.
    const double scale = std::max(double(w) / full.width(), double(h) / full.height());
    if (scale <= 0 || scale >= 1)
        return full;
    return {std::max(1, int(std::ceil(full.width() * scale - 1e-9))),
            std::max(1, int(std::ceil(full.height() * scale - 1e-9)))};
}

Picture PictureLoader::decode(const QByteArray& bytes, QSize shown, Qt::AspectRatioMode mode,
                              const PictureLimits& limits)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Also a bound for a format that does not tell its dimensions up front.
    reader.setAllocationLimit(int(std::max<qint64>(1, (limits.maxPixels * 4 + (1 << 20) - 1) >> 20)));
    const QSize full = reader.size();
    if (full.isValid() && (full.isEmpty() || beyondLimits(full, limits)))
        return {QImage(), full};
    if (full.isValid()) {
        const QSize target = decodedSize(full, shown, mode);
        if (target != full)
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {QImage(), full};
    if (!full.isValid()) {
        if (beyondLimits(image.size(), limits))
            return {QImage(), image.size()};
        const QSize target = decodedSize(image.size(), shown, mode);
        const QSize original = image.size();
        if (target != original)
            image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return {image, original};
    }
    return {image, full};
}

const Provider<PictureLoader> pictureLoaderProvider{"pictureLoaderProvider",
                                                    [](Container&) { return std::make_shared<PictureLoader>(); }};

} // namespace vemora
