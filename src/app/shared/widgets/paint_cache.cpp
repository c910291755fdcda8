/*
 * Serves a widget's paint from a stored pixmap. A raster painter gets a copy of the pixmap,
 * redrawn first if stale; other paint engines run the draw callback directly and leave the cache
 * untouched.
 */
#include "shared/widgets/paint_cache.h"

#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

namespace vemora {

void PaintCache::paint(const QWidget& widget, QPainter& painter, size_t key,
                       const std::function<void(QPainter&)>& draw)
{
    const qreal dpr = widget.devicePixelRatioF();
    // Device pixels, rounded: 25 x 25 at ratio 1.5 becomes 38 x 38.
    const QSize device = widget.size() * dpr;
    if (device.isEmpty())
        return;
    // A painter that records rather than rasterises (a picture, a printer)
    // gets the drawing itself.
    if (painter.paintEngine() && painter.paintEngine()->type() != QPaintEngine::Raster) {
        painter.save();
        painter.setFont(widget.font());
        draw(painter);
        painter.restore();
        return;
    }
    // The font is not compared, so a caller whose font can change must count it into the key.
    if (m_pixmap.isNull() || m_key != key || m_pixmap.size() != device || m_pixmap.devicePixelRatio() != dpr) {
        m_pixmap = QPixmap(device);
        m_pixmap.setDevicePixelRatio(dpr);
        m_pixmap.fill(Qt::transparent);
        QPainter p(&m_pixmap);
        p.setFont(widget.font());
        draw(p);
        m_key = key;
    }
    painter.drawPixmap(0, 0, m_pixmap);
}

} // namespace vemora
