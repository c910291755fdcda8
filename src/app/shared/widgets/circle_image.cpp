#include "shared/widgets/circle_image.h"


#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStandardPaths>

namespace vemora {

QNetworkAccessManager& cachedImageNetwork()
{
    static QNetworkAccessManager* manager = [] {
        auto* m = new QNetworkAccessManager(qApp);
        auto* cache = new QNetworkDiskCache(m);
        cache->setCacheDirectory(QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                                     .filePath(QStringLiteral("images")));
        m->setCache(cache);
        return m;
    }();
    return *manager;
}

CircleImage::CircleImage(const QString& url, double size, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CircleImage"));
    setFixedSize(qRound(size), qRound(size));
    if (!url.isEmpty())
        load(url);
}

void CircleImage::load(const QString& url)
{
    const QUrl address(url);
    if (!address.isValid() || (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https")))
        return;
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    QNetworkReply* reply = cachedImageNetwork().get(request);
    QPointer<CircleImage> guard(this);
    connect(reply, &QNetworkReply::finished, reply, [reply, guard] {
        reply->deleteLater();
        if (!guard || reply->error() != QNetworkReply::NoError)
            return;
        QPixmap pixmap;
        if (pixmap.loadFromData(reply->readAll()))
            guard->setPixmap(pixmap);
    });
}

void CircleImage::setPixmap(const QPixmap& pixmap)
{
    m_pixmap = pixmap;
    update();
    emit loaded();
}

void CircleImage::paintEvent(QPaintEvent*)
{
    if (m_pixmap.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addEllipse(QRectF(rect()));
    p.setClipPath(clip);
    if (m_stretch) {
        p.drawPixmap(rect(), m_pixmap);
        return;
    }
    // Cover: scale so the shorter side fills, crop the rest centred.
    const QSize scaled = m_pixmap.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    p.drawPixmap(QRect(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled), m_pixmap);
}

} // namespace vemora
