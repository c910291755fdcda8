/*
 * Turns SVG files into tinted pixmaps and keeps them in Qt's shared pixmap cache. The icon widget
 * holds only its path and asks for the pixmap at each paint, so a new palette colour or pixel
 * ratio simply leads to another cache entry.
 */
#include "shared/widgets/svg_icon.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace vemora {

namespace {
QPixmap render(const QString& path, QSize size, const QColor& color, qreal dpr)
{
    // Device pixels: a 60 x 60 icon at ratio 2 gets 120 x 120. Once the ratio is set, the painter
    // works in logical units again.
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    if (!renderer.isValid())
        return pixmap;
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    if (color.isValid()) {
        // SourceIn keeps the alpha already drawn and replaces the colour, so the shape and its
        // smooth edges survive the tint.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), color);
    }
    return pixmap;
}
} // namespace

QPixmap renderSvgIcon(const QString& path, QSize size, const QColor& color, qreal dpr)
{
    // Views paint their icons on every repaint (a scrolled list many times a
    // second): a rendered icon is kept by path, size, tint and pixel ratio.
    const QString key = QStringLiteral("svgIcon|%1|%2x%3|%4|%5")
                            .arg(path)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(color.isValid() ? color.rgba() : 0u)
                            .arg(dpr);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    pixmap = render(path, size, color, dpr);
    // A blank pixmap from an unreadable file is cached too, so the file is not parsed again while
    // the entry lasts.
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

SvgIconView::SvgIconView(const QString& path, int size, QWidget* parent) : QWidget(parent), m_path(path)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SvgIconView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.drawPixmap(rect(), renderSvgIcon(m_path, size(), palette().color(QPalette::Mid), devicePixelRatioF()));
}

} // namespace vemora
