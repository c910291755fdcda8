#pragma once

#include <QProxyStyle>

class QWidget;

namespace vemora {

// The application's style over the platform one. The keyboard focus shows as
// one ring (FocusRing) around the focused control, drawn above the control
// and its children by a focus frame that follows the focus, and only while
// the keyboard moves the focus (never after a click). Controls paint no focus
// frames of their own.
//
// Which control carries the ring: the focused widget, or the outermost widget
// that hands its focus to it (a field inside its box carries the ring on the
// box). Text fields without such a box show their focus by their own border
// (the theme's focused border), and a widget with the property
// "focusRing" false shows none.
class FocusStyle : public QProxyStyle {
    Q_OBJECT
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

    // Puts the style on the application once (later calls do nothing).
    static void install();

    // Whether the keyboard moved the focus to `widget` (a click shows no ring).
    static bool showsRing(const QWidget* widget);

    // The widget the ring is drawn around while `focused` has the focus, or
    // null when none is drawn (see above).
    static QWidget* ringTarget(QWidget* focused);
    // The widget the ring is around now, or null.
    static QWidget* ringedWidget();
};

} // namespace vemora
