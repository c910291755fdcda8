#include "shared/widgets/surface_card.h"

#include "shared/theme/app_theme.h"

#include <QPainter>

namespace vemora {

SurfaceCard::SurfaceCard(QWidget* parent) : QWidget(parent) {}

void SurfaceCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AppTheme::current().colors.surfaceContainerHigh);
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

} // namespace vemora
