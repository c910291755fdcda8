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

// The light and dark themes: palette plus one style sheet each.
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
