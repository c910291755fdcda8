/*
 * Paints a borderless rounded background, looking the chosen colour up in the current theme at
 * each paint, so a repaint suffices after a theme change.
 */
#include "shared/widgets/surface_card.h"

#include <QPainter>

namespace vemora {

SurfaceCard::SurfaceCard(QWidget* parent, QColor ColorScheme::*fill) : QWidget(parent), m_fill(fill) {}

void SurfaceCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::current().colors.*m_fill);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

} // namespace vemora
