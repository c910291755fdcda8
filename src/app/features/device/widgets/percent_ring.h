#pragma once

#include <QFont>
#include <QPen>
#include <QRectF>

class QPainter;
class QRect;

namespace vemora {

// The pieces of the device pages' percentage rings (the transfer dialog's and
// the device card's), painted in the theme's primary colour.

// Paints the faint full track of a ring `stroke` wide inside `bounds`, with
// antialiasing on; returns the ring's rectangle, for the arc over it.
QRectF paintRingTrack(QPainter& painter, const QRect& bounds, qreal stroke);
// The pen of the arc over the track: solid, with round ends.
QPen ringArcPen(qreal stroke);
// `percent` and "%" in the centre of `bounds`, `pixelSize` high in `weight`.
void paintRingPercent(QPainter& painter, const QRect& bounds, int percent, int pixelSize, QFont::Weight weight);

} // namespace vemora
