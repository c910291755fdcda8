#pragma once

#include <QProxyStyle>

namespace vemora {

// The application's style over the platform one: a focus frame shows only
// while the keyboard moves the focus (never after a click), and then as a
// clear ring in the brand colour instead of a faint dotted rectangle.
class FocusStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    // Puts the style on the application once (later calls do nothing).
    static void install();

    // For a button whose style sheet draws no focus frame (the bars' back
    // arrows, the shell's centre button): the same keyboard-only ring, drawn
    // over the button in `color` with corners of `radius`.
    static void ringOnKeyboardFocus(QWidget* button, const QColor& color, qreal radius);

    // Whether a widget that paints its own focus ring should draw it now: it
    // has the focus and the keyboard moved it there (a click shows no ring).
    static bool showsRing(const QWidget* widget);
};

} // namespace vemora
