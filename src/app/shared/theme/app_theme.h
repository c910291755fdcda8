#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace vemora {

// The colour roles of one theme.
struct ColorScheme {
    QColor primary, onPrimary, secondary, onSecondary, error, onError;
    QColor surface, onSurface;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
        surfaceContainerHighest;
    QColor onSurfaceVariant; // subdued text
    QColor outline, outlineVariant, surfaceTint, background, onBackground;
    // Component colours that differ between the themes.
    QColor hint, inputBorder, divider, dialogBackground, scrollThumb, chipBackground, chipLabel, selection;
    // Text and thin lines in the brand colour (the brand red itself is too dark
    // to read on the dark surfaces), and the veil behind dialogs.
    QColor primaryText, scrim;
    // The edge of dialogs and sheets over the page (transparent: none).
    QColor surfaceEdge;
    // The keyboard focus ring: 3:1 or more against the surfaces and against
    // the brand red in its theme (see FocusRing).
    QColor focusRing;
    // The unfilled track of sliders and seek bars: 3:1 or more against the
    // page, dialog and card surfaces it lies on.
    QColor sliderTrack;
    bool operator==(const ColorScheme&) const = default;
};

// Brand colours, the same in both themes.
struct BrandColors {
    QColor primarySoft{0xFC, 0xD6, 0xD6};
    QColor link{0x1A, 0x90, 0xFC};
    QColor inactive{0xA8, 0xA8, 0xA8};

    static BrandColors fromColorScheme(const ColorScheme&) { return {}; }
    // Interpolates each colour; t in [0, 1].
    BrandColors lerp(const BrandColors& other, double t) const;
    bool operator==(const BrandColors&) const = default;
};

struct ThemeData {
    bool dark = false;
    ColorScheme colors;
    BrandColors brand;
    QPalette palette;
    QString styleSheet;
};

// The contrast ratio of two opaque colours (1 to 21, as accessibility
// guidelines measure it), as they are painted: on their 8-bit channels.
double contrastRatio(const QColor& a, const QColor& b);
// `ink` moved towards black or white (whichever the background is further
// from) just enough to stand `ratio` out from `background`.
QColor readableOn(const QColor& ink, const QColor& background, double ratio = 4.5);

// The light and dark themes: palette plus one style sheet each.
//
// How a page gets its colours: installTheme() (shared/widgets/theme_installer.h)
// puts the current theme's palette and style sheet on the whole application, and
// a change of theme re-styles and repaints every open widget. So a page never
// sets a colour of its own when it is built:
// - a standard widget takes palette roles (Window, Text, PlaceholderText, ...)
//   and the rules of the style sheet below, chosen by its class, its object
//   name (#DialogCard, #phoneField, ...) or a dynamic property set before it is
//   shown: textRole "subdued" or "faint" on a QLabel; buttonStyle "outlined",
//   "secondary", "text", "link", "primaryLink" on a QPushButton, "close" on a
//   QToolButton; appBar / appBarTitle for title bars;
// - a painted view reads AppTheme::current() (or its palette) inside paintEvent
//   and never keeps a colour in a member.
// A new look is a new rule in styleSheetFor(), in both themes at once.
class AppTheme {
public:
    static ThemeData lightTheme();
    static ThemeData darkTheme();

    // The theme the root view applied last (light before that).
    static const ThemeData& current();
    static void setCurrent(const ThemeData& theme);

private:
    static ThemeData build(bool dark);
};

} // namespace vemora
