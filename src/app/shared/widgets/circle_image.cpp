/*
 * Draws round pictures of two kinds: one loaded by the base class and clipped to an ellipse, the
 * other a person icon on a filled circle in the theme's colours. The second is painted by a free
 * function that works with any painter, and PersonAvatar just calls it for its whole area.
 */
#include "shared/widgets/circle_image.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/svg_icon.h"

#include <QPainter>

#include <cmath>

namespace vemora {

// The base gets an empty address, so the load starts here, after the size is fixed: the picture is
// decoded for the view's size.
CircleImage::CircleImage(const QString& url, double size, QWidget* parent) : CoverImage(QString(), parent)
{
    setObjectName(QStringLiteral("CircleImage"));
    setFixedSize(qRound(size), qRound(size));
    if (!url.isEmpty())
        load(url);
}

QPainterPath CircleImage::clipPath() const
{
    QPainterPath clip;
    clip.addEllipse(QRectF(rect()));
    return clip;
}

void paintPersonAvatar(QPainter& painter, const QRectF& circle, qreal devicePixelRatio)
{
    const ColorScheme& colors = AppTheme::current().colors;
    // The caller's pen, brush and render hints come back with restore().
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.surfaceContainerHighest);
    painter.drawEllipse(circle);
    // Rounded to whole pixels: a circle 45 across gives 22.5, so an icon of 23.
    const double side = std::round(circle.width() / 2.0);
    const QRectF icon(circle.center().x() - side / 2.0, circle.center().y() - side / 2.0, side, side);
    painter.drawPixmap(icon.toRect(), renderSvgIcon(QStringLiteral(":/assets/svgs/ic_person.svg"), icon.size().toSize(),
                                                    colors.onSurfaceVariant, devicePixelRatio));
    painter.restore();
}

PersonAvatar::PersonAvatar(int size, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("personAvatar"));
    setFixedSize(size, size);
}

void PersonAvatar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    paintPersonAvatar(p, QRectF(rect()), devicePixelRatioF());
}

} // namespace vemora
