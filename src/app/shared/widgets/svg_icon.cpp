#include "shared/widgets/svg_icon.h"

#include <QPainter>
#include <QSvgRenderer>

namespace vemora {

QPixmap renderSvgIcon(const QString& path, QSize size, const QColor& color, qreal dpr)
{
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
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), color);
    }
    return pixmap;
}

} // namespace vemora
