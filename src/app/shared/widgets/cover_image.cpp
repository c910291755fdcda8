/*
 * Loads a picture from the web and paints it over the whole widget. load() notes the address and
 * request() asks for it once findLoader() has a loader; until then the address stays pending, and
 * a change of parent tries again. A counter ties answers to the latest request. The decoded
 * picture stays in m_pixmap, from which paintEvent makes a copy scaled to the current size.
 */
#include "shared/widgets/cover_image.h"

#include "shared/core/router/app_router.h"
#include "shared/services/picture_loader.h"
#include "utils/web_url.h"

#include <QPainter>

#include <cmath>

namespace vemora {

CoverImage::CoverImage(const QString& url, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CoverImage"));
    if (!url.isEmpty())
        load(url);
}

void CoverImage::setUrl(const QString& url)
{
    // The address already set is not loaded again, even if its load failed.
    if (url == m_url)
        return;
    m_pixmap = QPixmap();
    m_scaled = QPixmap();
    m_pictureSize = QSize();
    ++m_requests; // an answer for the former address is dropped
    // The dropped answer returns before it would clear this flag, so it is cleared here.
    m_loading = false;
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
    // Once found, the loader is kept, even if the view later moves under another router.
    if (m_loader)
        return true;
    if (AppRouter* router = AppRouter::showing(this)) {
        m_loader = router->container().read(pictureLoaderProvider);
        if (m_watched)
            m_watched->removeEventFilter(this);
        m_watched = nullptr;
        return true;
    }
    // When a finished tree of widgets is put on a page, only its outermost widget gets the
    // ParentChange, so that is the one to watch. Without a parent there is nothing to watch, and
    // event() sees the view's own change.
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

QSize CoverImage::deviceSize() const
{
    const qreal dpr = devicePixelRatioF();
    // Rounded up so the picture is not decoded too small: 101 at a ratio of 1.25 is 126.25, so
    // 127.
    return {int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr))};
}

Qt::AspectRatioMode CoverImage::fitMode() const
{
    return m_stretch ? Qt::IgnoreAspectRatio : Qt::KeepAspectRatioByExpanding;
}

void CoverImage::request()
{
    m_pending = false;
    // With requests 4 and 5 both under way, the answer to 4 finds the counter at 5 and is dropped,
    // whichever arrives first.
    const quint64 asked = ++m_requests;
    m_loading = true;
    const QString url = m_url;
    // The size is passed as a function, so it can be read later than this call, when a layout may
    // have resized the view.
    m_loader->load(
        QUrl(url), this, [this] { return deviceSize(); }, fitMode(),
        [this, asked](const Picture& picture) {
            if (asked != m_requests)
                return; // a later address or size was asked for since
            // Cleared before the check for a null image, so a failed load ends too; a picture
            // already shown then stays.
            m_loading = false;
            if (picture.image.isNull())
                return;
            m_pictureSize = picture.fullSize;
            setPixmap(QPixmap::fromImage(picture.image));
        });
}

void CoverImage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The picture was decoded for a smaller view: ask again (mostly from the
    // disk cache) for as much of it as the view now shows. The one shown stays
    // until then.
    if (m_loading || m_pixmap.isNull() || !m_pictureSize.isValid() || !m_loader || !isValidWebUrl(QUrl(m_url)))
        return;
    // One side too small is enough: 200 x 100 decoded and 200 x 150 wanted asks again. A shrinking
    // view keeps what it has.
    const QSize wanted = PictureLoader::decodedSize(m_pictureSize, deviceSize(), fitMode());
    if (wanted.width() > m_pixmap.width() || wanted.height() > m_pixmap.height())
        request();
}

void CoverImage::setPixmap(const QPixmap& pixmap)
{
    m_pixmap = pixmap;
    // The size check in paintEvent would not notice a new picture at an unchanged size, and the
    // old one would be drawn.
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
        // A square picture on a 300 x 200 device area is scaled to 300 x 300 and cut from y = 50.
        // When stretched, both offsets are 0.
        m_scaled = scaled.copy((scaled.width() - device.width()) / 2, (scaled.height() - device.height()) / 2,
                               device.width(), device.height());
        // Set only after the cut, which counts in device pixels; from here on the copy draws at
        // the widget's logical size.
        m_scaled.setDevicePixelRatio(dpr);
        m_scaledFor = device;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipPath(clipPath());
    p.drawPixmap(0, 0, m_scaled);
}

} // namespace vemora
