#pragma once

#include <QRectF>

class QObject;
class QPainter;

namespace vemora {

// The one look of the keyboard focus: a solid ring in the theme's focusRing
// colour (dark in the light theme, white in the dark one) with a thin line of
// the page colour around it, so it stands out from light and dark surfaces,
// from brand-red fills and from pictures alike, and from the control's own
// border.
struct FocusRing {
    static constexpr qreal kWidth = 2;     // the ring
    static constexpr qreal kHaloWidth = 1; // the line around it

    // Paints the ring just inside `bounds`, corners rounded by `radius`
    // (half the smaller side or more draws a pill or a circle).
    // `onDark`: for a control that is dark in either theme (a dark veil over
    // a picture): a white ring with a dark line around it.
    static void paint(QPainter& painter, const QRectF& bounds, qreal radius, bool onDark = false);

    // Per-widget shape of the ring, read from dynamic properties:
    // "focusRadius" (corner radius, default kDefaultRadius) and
    // "focusOutset" (pixels the ring stands outside the widget, default 0),
    // "focusOnDark" (true: the ring for dark controls).
    static constexpr qreal kDefaultRadius = 6;
    static qreal radiusOf(const QObject* widget);
    static int outsetOf(const QObject* widget);
    static bool onDarkOf(const QObject* widget);
    static void setShape(QObject* widget, qreal radius, int outset = 0);
};

} // namespace vemora
