/*
 * Draws the keyboard focus ring as two concentric strokes and keeps its shape in dynamic
 * properties of the widget. What setShape() writes, radiusOf() and outsetOf() read back, with
 * defaults for a null widget or an unset property. paint() sees only plain values and stays inside
 * the bounds, so an outset has to be in those bounds already.
 */
#include "shared/theme/focus_ring.h"

#include "shared/theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QObject>
#include <QVariant>

#include <algorithm>

namespace vemora {

void FocusRing::paint(QPainter& painter, const QRectF& bounds, qreal radius, bool onDark)
{
    const ColorScheme& colors = AppTheme::current().colors;
    const QColor ringColor = onDark ? QColor(Qt::white) : colors.focusRing;
    const QColor haloColor = onDark ? AppTheme::darkTheme().colors.background : colors.background;
    // Outermost a line of the page colour, then the ring: the ring stays
    // clear of whatever edge the control draws itself.
    const qreal h = kHaloWidth / 2;
    // A pen is centred on its path, so moving in by half its width keeps the whole stroke inside
    // the bounds.
    const QRectF halo = bounds.adjusted(h, h, -h, -h);
    // The centre line lies 1 + 2 / 2 = 2 px in, so the ring covers 1 to 3 px and meets the halo
    // without overlapping it.
    const qreal r = kHaloWidth + kWidth / 2;
    const QRectF ring = bounds.adjusted(r, r, -r, -r);
    if (ring.width() <= 0 || ring.height() <= 0)
        return;
    // Subtracting the inset keeps both curves concentric: radius 6 gives 5.5 for the halo and 4
    // for the ring.
    auto corner = [radius](const QRectF& rect, qreal inset) {
        return std::clamp(radius - inset, 0.0, std::min(rect.width(), rect.height()) / 2);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(haloColor, kHaloWidth));
    painter.drawRoundedRect(halo, corner(halo, h), corner(halo, h));
    painter.setPen(QPen(ringColor, kWidth));
    painter.drawRoundedRect(ring, corner(ring, r), corner(ring, r));
    painter.restore();
}

qreal FocusRing::radiusOf(const QObject* widget)
{
    const QVariant radius = widget ? widget->property("focusRadius") : QVariant();
    return radius.isValid() ? radius.toReal() : kDefaultRadius;
}

int FocusRing::outsetOf(const QObject* widget)
{
    const QVariant outset = widget ? widget->property("focusOutset") : QVariant();
    return outset.isValid() ? std::max(0, outset.toInt()) : 0;
}

bool FocusRing::onDarkOf(const QObject* widget) { return widget && widget->property("focusOnDark").toBool(); }

void FocusRing::setShape(QObject* widget, qreal radius, int outset)
{
    widget->setProperty("focusRadius", radius);
    if (outset > 0)
        widget->setProperty("focusOutset", outset);
}

} // namespace vemora
