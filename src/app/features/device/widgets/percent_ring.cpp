/*
 * Paints a percentage ring in pieces that leave their pen and font set on the painter, so the
 * arc's pen has to be set after the track is drawn.
 */
#include "features/device/widgets/percent_ring.h"

#include "shared/theme/app_theme.h"

#include <QPainter>

namespace vemora {

QRectF paintRingTrack(QPainter& painter, const QRect& bounds, qreal stroke)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen straddles its line, so half the stroke is taken off each side: bounds 60 wide with a
    // stroke of 6 give a ring rectangle of 54.
    const QRectF ring = QRectF(bounds).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QColor track = AppTheme::current().colors.primary;
    track.setAlphaF(0.15);
    painter.setPen(QPen(track, stroke));
    painter.drawEllipse(ring);
    return ring;
}

QPen ringArcPen(qreal stroke)
{
    return QPen(AppTheme::current().colors.primary, stroke, Qt::SolidLine, Qt::RoundCap);
}

void paintRingPercent(QPainter& painter, const QRect& bounds, int percent, int pixelSize, QFont::Weight weight)
{
    QFont font = painter.font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    painter.setFont(font);
    painter.setPen(AppTheme::current().colors.onSurface);
    painter.drawText(bounds, Qt::AlignCenter, QString::number(percent) + QLatin1Char('%'));
}

} // namespace vemora
