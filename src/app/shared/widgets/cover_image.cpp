#include "shared/widgets/cover_image.h"

#include "shared/core/router/app_router.h"
#include "shared/services/picture_loader.h"
#include "utils/web_url.h"

#include <QNetworkReply>
#include <QPainter>

namespace vemora {

CoverImage::CoverImage(const QString& url, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CoverImage"));
    if (!url.isEmpty())
        load(url);
}

void CoverImage::setUrl(const QString& url)
{
    if (url == m_url)
        return;
    m_pixmap = QPixmap();
    m_scaled = QPixmap();
    update();
    load(url);
}

void CoverImage::setCornerRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void CoverImage::load(const QString& url)
{
    m_url = url;
    m_pending = isValidWebUrl(QUrl(url));
    if (m_pending && findLoader())
        request();
}

bool CoverImage::findLoader()
{
    if (m_loader)
        return true;
    if (AppRouter* router = AppRouter::showing(this)) {
        m_loader = router->container().read(pictureLoaderProvider);
        if (m_watched)
            m_watched->removeEventFilter(this);
        m_watched = nullptr;
        return true;
    }
    QWidget* top = parentWidget();
    while (top && top->parentWidget())
        top = top->parentWidget();
    if (top != m_watched) {
        if (m_watched)
            m_watched->removeEventFilter(this);
        m_watched = top;
        if (top)
            top->installEventFilter(this);
    }
    return false;
}

void CoverImage::retryPending()
{
    if (m_pending && findLoader())
        request();
}

bool CoverImage::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        retryPending();
    return QWidget::event(event);
}

bool CoverImage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watched && event->type() == QEvent::ParentChange)
        retryPending();
    return QWidget::eventFilter(watched, event);
}

void CoverImage::request()
{
    m_pending = false;
    const QString url = m_url;
    QNetworkReply* reply = m_loader->get(QUrl(url));
    QPointer<CoverImage> guard(this);
    connect(reply, &QNetworkReply::finished, reply, [reply, guard, url] {
        reply->deleteLater();
        if (!guard || guard->m_url != url || reply->error() != QNetworkReply::NoError)
            return;
        QPixmap pixmap;
        if (pixmap.loadFromData(reply->readAll()))
            guard->setPixmap(pixmap);
    });
}

void CoverImage::setPixmap(const QPixmap& pixmap)
{
    m_pixmap = pixmap;
    m_scaled = QPixmap();
    update();
    emit loaded();
}

QPainterPath CoverImage::clipPath() const
{
    QPainterPath path;
    if (m_radius > 0)
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
    else
        path.addRect(QRectF(rect()));
    return path;
}

void CoverImage::paintEvent(QPaintEvent*)
{
    if (m_pixmap.isNull() || width() <= 0 || height() <= 0)
        return;
    const qreal dpr = devicePixelRatioF();
    const QSize device = size() * dpr;
    if (m_scaled.isNull() || m_scaledFor != device) {
        // Cover: scale so the shorter side fills, crop the rest centred.
        const QPixmap scaled = m_stretch
            ? m_pixmap.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            : m_pixmap.scaled(device, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        m_scaled = scaled.copy((scaled.width() - device.width()) / 2, (scaled.height() - device.height()) / 2,
                               device.width(), device.height());
        m_scaled.setDevicePixelRatio(dpr);
        m_scaledFor = device;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(clipPath());
    p.drawPixmap(0, 0, m_scaled);
}

} // namespace vemora
