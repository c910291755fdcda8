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
};

} // namespace vemora
