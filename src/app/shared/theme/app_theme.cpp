#include "shared/theme/app_theme.h"

#include <algorithm>
#include <cmath>

namespace vemora {

namespace {

QColor argb(quint32 value) { return QColor::fromRgba(value); }

QColor mix(const QColor& a, const QColor& b, double t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

double channel(double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

// Measured on the 8-bit channels the colour is painted with: a colour mixed
// in floating point can stand 4.5:1 out before rounding and just under it
// on the screen.
double luminance(const QColor& c)
{
    const QRgb painted = c.rgb();
    return 0.2126 * channel(qRed(painted) / 255.0) + 0.7152 * channel(qGreen(painted) / 255.0)
           + 0.0722 * channel(qBlue(painted) / 255.0);
}

QString css(const QColor& c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// A colour role that differs between the themes: its light and its dark value.
struct ThemedRole {
    QColor ColorScheme::*role;
    QColor light;
    QColor dark;
};

// Hints and faint texts stay readable (4.5:1) on white and on the light grey
// cards in the light theme.
const ThemedRole kThemedRoles[] = {
    {&ColorScheme::error, argb(0xFFB20000), argb(0xFFFF6B6B)},
    {&ColorScheme::surface, argb(0xFFF9FAFC), argb(0xFF121212)},
    {&ColorScheme::onSurface, argb(0xFF0F0F10), Qt::white},
    {&ColorScheme::surfaceContainerLowest, Qt::white, argb(0xFF0F0F0F)},
    {&ColorScheme::surfaceContainerLow, Qt::white, argb(0xFF1E1E1E)},
    {&ColorScheme::surfaceContainer, Qt::white, argb(0xFF1E1E1E)},
    {&ColorScheme::surfaceContainerHigh, argb(0xFFF6F7F8), argb(0xFF2A2A2A)},
    {&ColorScheme::surfaceContainerHighest, argb(0x80858585), argb(0xFF3A3A3A)},
    {&ColorScheme::onSurfaceVariant, argb(0xFF646464), argb(0xFF999999)},
    {&ColorScheme::outline, argb(0xFFECECEE), argb(0xFF3A3A3A)},
    {&ColorScheme::outlineVariant, argb(0xFFD8C2BC), argb(0xFF333333)},
    {&ColorScheme::background, Qt::white, argb(0xFF121212)},
    {&ColorScheme::onBackground, Qt::black, Qt::white},
    {&ColorScheme::hint, argb(0xFF707070), argb(0xFF959595)},
    {&ColorScheme::inputBorder, argb(0xFF646464), argb(0xFF999999)},
    {&ColorScheme::divider, argb(0xFFCDCDCD), argb(0xFF4A4A4A)},
    {&ColorScheme::dialogBackground, argb(0xFFF9FAFC), argb(0xFF121212)},
    {&ColorScheme::scrollThumb, argb(0x80646464), argb(0x80999999)},
    {&ColorScheme::chipBackground, argb(0xFFFAFAFA), argb(0xFF222222)},
    {&ColorScheme::chipLabel, argb(0xFF646464), argb(0xFF999999)},
    {&ColorScheme::selection, QColor(0x5B, 0x9B, 0xD5, qRound(0.35 * 255)),
     QColor(0x5B, 0x9B, 0xD5, qRound(0.45 * 255))},
    {&ColorScheme::primaryText, argb(0xFFD81E07), argb(0xFFFF6B57)},
    // The veil dims a white page enough (3:1) for a dialog's light surface to
    // stand out from it; on the dark page no veil can, so there dialogs and
    // sheets have an edge (surfaceEdge, 3:1 against both sides).
    {&ColorScheme::scrim, QColor(0, 0, 0, qRound(0.5 * 255)), QColor(0, 0, 0, qRound(0.55 * 255))},
    {&ColorScheme::surfaceEdge, Qt::transparent, argb(0xFF6E6E6E)},
    {&ColorScheme::focusRing, argb(0xFF0F0F10), Qt::white},
};

ColorScheme schemeFor(bool dark)
{
    ColorScheme s;
    s.primary = argb(0xFFD81E07);
    s.onPrimary = Qt::white;
    s.secondary = argb(0xFFFFCEC9);
    s.onSecondary = argb(0xFFD81E07);
    s.onError = Qt::white;
    s.surfaceTint = Qt::transparent;
    for (const ThemedRole& themed : kThemedRoles)
        s.*themed.role = dark ? themed.dark : themed.light;
    // The outline tone, deepened (light) or lightened (dark) just enough to
    // stand out from the raised card, the closest in tone to it of the
    // surfaces a slider lies on.
    s.sliderTrack = readableOn(s.outlineVariant, s.surfaceContainerHigh, 3.0);
    return s;
}

QPalette paletteFor(const ColorScheme& s)
{
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, s.background);
        p.setColor(group, QPalette::WindowText, s.onBackground);
        p.setColor(group, QPalette::Base, s.surfaceContainer);
        p.setColor(group, QPalette::AlternateBase, s.surfaceContainerHigh);
        p.setColor(group, QPalette::Text, s.onSurface);
        p.setColor(group, QPalette::Button, s.surfaceContainerHigh);
        p.setColor(group, QPalette::ButtonText, s.onSurface);
        p.setColor(group, QPalette::Highlight, s.selection);
        p.setColor(group, QPalette::HighlightedText, s.onSurface);
        p.setColor(group, QPalette::PlaceholderText, s.hint);
        p.setColor(group, QPalette::Link, argb(0xFF1A90FC));
        p.setColor(group, QPalette::Mid, s.onSurfaceVariant);
        p.setColor(group, QPalette::ToolTipBase, s.surfaceContainerHigh);
        p.setColor(group, QPalette::ToolTipText, s.onSurface);
    }
    p.setColor(QPalette::Disabled, QPalette::Text, s.onSurfaceVariant);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, s.onSurfaceVariant);
    p.setColor(QPalette::Disabled, QPalette::WindowText, s.onSurfaceVariant);
    return p;
}

QString styleSheetFor(const ColorScheme& s, bool dark)
{
    const QColor primary = s.primary;
    const QColor accent = s.primaryText; // brand-coloured text and outlines
    QColor hover = primary;
    hover.setAlphaF(0.9);
    QColor disabled = s.secondary;
    disabled.setAlphaF(0.3);
    QString sheet;
    // Filled buttons are the default push buttons; "outlined" and "text" are opt-in classes.
    sheet += QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px;"
                            " padding: 8px 20px; }\n")
                 .arg(css(primary));
    sheet += QStringLiteral("QPushButton:hover { background: %1; }\n").arg(css(hover));
    sheet += QStringLiteral("QPushButton:disabled { background: %1; }\n").arg(css(disabled));
    // A busy button (the dynamic property "busy") is inert like a disabled
    // one and drawn as faded, but its text says what is going on: it stays
    // readable on the faded fill (made opaque over the page).
    const QColor busyFill = mix(s.background, s.secondary, disabled.alphaF());
    const QColor busyText = contrastRatio(Qt::white, busyFill) >= 4.5 ? QColor(Qt::white)
                                                                      : readableOn(s.onSecondary, busyFill);
    sheet += QStringLiteral("QPushButton[busy=\"true\"]:disabled { background: %1; color: %2; }\n")
                 .arg(css(busyFill), css(busyText));
    sheet += QStringLiteral("QPushButton[buttonStyle=\"outlined\"] { background: transparent; color: %1;"
                            " border: 1px solid %1; }\n")
                 .arg(css(accent));
    // The light pink of secondary buttons would glare on the dark surfaces:
    // there they are a dark tint of the brand red with light text.
    QColor secondaryFill = s.secondary;
    QColor secondaryText = readableOn(s.onSecondary, s.secondary);
    if (dark) {
        secondaryFill = primary;
        secondaryFill.setAlphaF(0.22);
        secondaryText = s.secondary;
    }
    sheet += QStringLiteral("QPushButton[buttonStyle=\"secondary\"] { background: %1; color: %2; }\n")
                 .arg(css(secondaryFill), css(secondaryText));
    sheet += QStringLiteral("QPushButton[buttonStyle=\"text\"] { background: transparent; color: %1; padding: 4px; }\n")
                 .arg(css(s.onSurfaceVariant));
    // No text colour here: the palette's Text is the same, and a style-sheet
    // colour would turn the hint into that colour at half strength (too
    // faint to read) instead of the palette's hint colour.
    sheet += QStringLiteral("QLineEdit, QTextEdit, QPlainTextEdit { background: transparent;"
                            " border: 1px solid %1; border-radius: 12px; padding: 6px 10px;"
                            " selection-background-color: %2; }\n")
                 .arg(css(s.inputBorder), css(s.selection));
    // A focused field shows it by a border twice as thick in the primary
    // colour (3:1 or more against the surfaces of both themes); the padding
    // shrinks by as much, so the text stays in place.
    sheet += QStringLiteral("QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border: 2px solid %1;"
                            " padding: 5px 9px; }\n")
                 .arg(css(primary));
    // The script field is bare: no border or underline, focused or not.
    sheet += QStringLiteral("QPlainTextEdit#scriptEditor, QPlainTextEdit#scriptEditor:focus { border: none;"
                            " padding: 6px 10px; }\n");
    // A script that cannot be changed (a free revision) is drawn dimmer.
    sheet += QStringLiteral("QPlainTextEdit#scriptEditor[readOnly=\"true\"] { color: %1; }\n").arg(css(s.onSurfaceVariant));
    // Check boxes draw an outlined box that reads against either surface; a
    // ticked one fills in the primary colour.
    sheet += QStringLiteral("QCheckBox { spacing: 8px; }\n"
                            "QCheckBox::indicator { width: 14px; height: 14px; border: 2px solid %1; border-radius: 4px;"
                            " background: transparent; }\n"
                            "QCheckBox::indicator:checked { background: %2; border-color: %2;"
                            " image: url(:/assets/svgs/ic_check_box_mark.svg); }\n"
                            "QCheckBox::indicator:disabled { border-color: %3; }\n")
                 .arg(css(s.inputBorder), css(primary), css(s.hint));
    sheet += QStringLiteral("QFrame[frameShape=\"4\"], QFrame[frameShape=\"5\"] { color: %1; max-height: 1px; }\n")
                 .arg(css(s.divider));
    sheet += QStringLiteral("QScrollBar:vertical { width: 10px; margin: 2px; background: transparent; }\n"
                            "QScrollBar:horizontal { height: 10px; margin: 2px; background: transparent; }\n"
                            "QScrollBar::handle { background: %1; border-radius: 5px; min-height: 48px;"
                            " min-width: 48px; }\n"
                            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
                            "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n")
                 .arg(css(s.scrollThumb));
    sheet += QStringLiteral("QLabel[chip=\"true\"] { background: %1; color: %2; border-radius: 8px;"
                            " font-size: 12px; padding: 2px 8px; }\n")
                 .arg(css(s.chipBackground), css(s.chipLabel));
    sheet += QStringLiteral("QWidget[appBar=\"true\"] { background: %1; }\n"
                            "QLabel[appBarTitle=\"true\"] { color: white; font-size: 18px; }\n"
                            "QWidget[appBar=\"true\"] QToolButton#backButton { color: white; font-size: 28px;"
                            " border: none; }\n")
                 .arg(css(primary));

    // Text roles.
    const QColor faint = s.hint;
    sheet += QStringLiteral("QLabel[textRole=\"subdued\"] { color: %1; }\n"
                            "QLabel[textRole=\"faint\"] { color: %2; }\n")
                 .arg(css(s.onSurfaceVariant), css(faint));
    // Text-like buttons: links in the brand's link colour or the primary colour,
    // and the dialogs' close cross. After the filled rules, which they override.
    sheet += QStringLiteral("QPushButton[buttonStyle=\"link\"] { background: transparent; border: none; padding: 0;"
                            " color: %1; }\n"
                            "QPushButton[buttonStyle=\"primaryLink\"] { background: transparent; border: none;"
                            " padding: 0; color: %2; }\n"
                            "QToolButton[buttonStyle=\"close\"] { border: none; color: %3; font-size: 16px; }\n")
                 .arg(css(readableOn(BrandColors{}.link, s.surfaceContainerHigh)), css(accent), css(s.onSurfaceVariant));
    // Surfaces of dialogs and the shell.
    if (dark)
        sheet += QStringLiteral("QWidget#DialogCard { border: 1px solid %1; }\n"
                                "QWidget#AudioSettingsSheet { border-top: 1px solid %1; }\n")
                     .arg(css(s.surfaceEdge));
    sheet += QStringLiteral("QWidget#DialogCard { background: %1; border-radius: 10px; }\n"
                            "QWidget#LoadingCard { background: %2; border-radius: 8px; }\n"
                            "QToolButton#centreButton { background: %3; border: none; border-radius: 28px; }\n"
                            "QLabel#toastLabel { color: white; background: rgba(0,0,0,200); border-radius: 8px; }\n")
                 .arg(css(s.dialogBackground), css(s.surface), css(primary));
    // The help page's tabs (the selected one in the primary colour over an
    // underline), the web pages' thin progress bar, the document pages' text,
    // the upgrade dialog's title.
    sheet += QStringLiteral("QPushButton[helpTab=\"true\"] { background: transparent; border: none;"
                            " border-radius: 0; border-bottom: 2px solid transparent; color: %1; padding: 10px; }\n"
                            "QPushButton[helpTab=\"true\"]:checked { color: %2; border-bottom-color: %2; }\n"
                            "QProgressBar#webProgress { border: none; background: transparent; }\n"
                            "QProgressBar#webProgress::chunk { background: %2; }\n"
                            "QTextBrowser#mdBrowser { border: none; background: transparent; color: %3; }\n"
                            "QLabel#updateTitle { font-size: 20px; font-weight: bold; }\n")
                 .arg(css(s.onSurfaceVariant), css(accent), css(s.onSurface));
    // The music pages: the search pill's field, the picker's segments and category tabs.
    sheet += QStringLiteral("QLineEdit#searchField { background: transparent; border: none; padding: 0; }\n"
                            "QPushButton[segment=\"true\"] { background: transparent; color: white;"
                            " border: 1px solid white; border-radius: 14px; padding: 4px 16px; }\n"
                            "QPushButton[segment=\"true\"][selected=\"true\"] { background: white; color: %1; }\n"
                            "QPushButton#musicCategoryTab { background: transparent; color: %2; border: none;"
                            " border-radius: 0; border-bottom: 2px solid transparent; padding: 8px 4px; }\n"
                            "QPushButton#musicCategoryTab[selected=\"true\"] { color: %3; border-bottom-color: %3; }\n")
                 .arg(css(primary), css(s.onSurfaceVariant), css(accent));
    // The template pages: the list background behind the cards, the category
    // tabs (the selected one in the primary colour over its line), the search
    // box of the search header and the header's text button.
    sheet += QStringLiteral("QWidget[templateListBackground=\"true\"] { background: %1; }\n"
                            "QPushButton[templateTab=\"true\"] { background: transparent; color: %2; border: none;"
                            " border-radius: 0; border-bottom: 2px solid transparent; padding: 8px 12px; }\n"
                            "QPushButton[templateTab=\"true\"][selected=\"true\"] { color: %3; border-bottom-color: %3; }\n"
                            "QWidget#templateSearchBox { background: %4; border-radius: 18px; }\n"
                            "QPushButton[buttonStyle=\"onAppBar\"] { background: transparent; color: white;"
                            " padding: 4px 8px; }\n")
                 .arg(css(s.surfaceContainerHigh), css(s.onSurfaceVariant), css(accent), css(s.surfaceContainerLowest));
    // Fields of the sign-in pages: the number field draws only its bottom line;
    // the code's field is invisible (the boxes beside it show the digits).
    sheet += QStringLiteral("QWidget#phoneNumberField { border-bottom: 1px solid %1; }\n"
                            "QLineEdit#phoneField { background: transparent; border: none; }\n"
                            "QLineEdit#codeField { background: transparent; color: transparent; border: none;"
                            " selection-background-color: transparent; selection-color: transparent; }\n"
                            "QCheckBox#dontShowAgain::indicator { width: 14px; height: 14px; border-radius: 8px;"
                            " border: 1px solid %2; background: transparent; }\n"
                            "QCheckBox#dontShowAgain::indicator:checked { background: %3; border-color: %3; }\n")
                 .arg(css(s.inputBorder), css(s.onSurfaceVariant), css(primary));
    // The editor's views: the mix settings sheet, the seek slider, the waveform
    // chips, and the speaker picker's category pills.
    // The filled part and the handle are brand-coloured thin lines: the
    // accent, which stays 3:1 against the dark cards too.
    const QColor track = s.sliderTrack;
    sheet += QStringLiteral("QWidget#AudioSettingsSheet { background: %1; border-top-left-radius: 16px;"
                            " border-top-right-radius: 16px; }\n"
                            "QLabel#sheetTitle { font-size: 16px; font-weight: bold; }\n"
                            "QSlider::groove:horizontal { height: 4px; background: %2; border-radius: 2px; }\n"
                            "QSlider::sub-page:horizontal { background: %3; border-radius: 2px; }\n"
                            "QSlider::handle:horizontal { background: %3; width: 12px; height: 12px;"
                            " margin: -4px 0; border-radius: 6px; }\n"
                            "QSlider#seekSlider::groove:horizontal { background: transparent; }\n"
                            "QSlider#seekSlider::add-page:horizontal { background: transparent; }\n")
                 .arg(css(s.dialogBackground), css(track), css(accent));
    sheet += QStringLiteral("QLabel[waveChip=\"true\"] { background: %2; color: %1; font-size: 10px; border-radius: 8px;"
                            " padding: 1px 6px; }\n"
                            "QPushButton[buttonStyle=\"waveChip\"] { background: %2; color: %1; font-size: 10px;"
                            " border-radius: 8px; padding: 1px 6px; }\n")
                 .arg(css(s.onSurfaceVariant), css(s.surface));
    // The editor page: its hairline separators, the bottom bar's surface and
    // the export dialog's thin bar.
    sheet += QStringLiteral("QFrame#dubbingSeparator { background: %1; border: none; }\n"
                            "QWidget#dubbingBottomBar { background: %2; border-top: 1px solid %1; }\n"
                            "QProgressBar#exportProgress, QProgressBar#processingProgress { border: none; background: %1;"
                            " border-radius: 2px; }\n"
                            "QProgressBar#exportProgress::chunk, QProgressBar#processingProgress::chunk { background: %3;"
                            " border-radius: 2px; }\n")
                 .arg(css(s.outlineVariant), css(s.surface), css(primary));
    sheet += QStringLiteral("QWidget#SpeakerCategoryTabs { background: %1; border-bottom-left-radius: 12px;"
                            " border-bottom-right-radius: 12px; }\n"
                            "QPushButton#speakerCategoryTab { background: %2; color: %3; border-radius: 16px;"
                            " padding: 0 6px; }\n"
                            "QPushButton#speakerCategoryTab[selected=\"true\"] { background: %4; color: %5; }\n")
                 .arg(css(s.surface), css(s.surfaceContainerHigh), css(s.onSurface), css(primary),
                      css(s.onPrimary));
    // Cards of the device pages, the "已绑定" tag and the row actions.
    sheet += QStringLiteral("QWidget[deviceCard=\"true\"] { background: %1; border-radius: 12px; }\n"
                            "QPushButton[buttonStyle=\"card\"] { background: %1; border-radius: 12px; padding: 0;"
                            " color: %2; }\n"
                            "QLabel[boundTag=\"true\"] { color: %3; border: 1px solid %4; border-radius: 12px;"
                            " padding: 4px 12px; }\n"
                            "QToolButton[deviceAction=\"true\"] { border: none; color: %2; font-size: 12px;"
                            " padding: 2px 4px; }\n")
                 .arg(css(s.surfaceContainerHigh), css(s.onSurface), css(s.onSurfaceVariant), css(s.inputBorder));
    // The account pages: cards and grid cells, rows, dividers, primary and
    // small texts, the feedback box and the remaining-uses header.
    sheet += QStringLiteral("QFrame[accountCard=\"true\"] { background: %1; border-radius: 12px; }\n"
                            "QLabel[accountCardTitle=\"true\"] { font-size: 15px; font-weight: bold; }\n"
                            "QPushButton[buttonStyle=\"gridCell\"], QPushButton[buttonStyle=\"listRow\"],"
                            " QPushButton[buttonStyle=\"plain\"] { background: transparent; border: none;"
                            " border-radius: 8px; padding: 0; color: %2; }\n"
                            "QPushButton[buttonStyle=\"gridCell\"]:focus, QPushButton[buttonStyle=\"listRow\"]:focus,"
                            " QPushButton[buttonStyle=\"plain\"]:focus { background: %3; }\n"
                            "QFrame#accountDivider { background: %4; border: none; }\n"
                            "QLabel[textRole=\"primary\"] { color: %5; }\n"
                            "QLabel[textSize=\"small\"] { font-size: 12px; }\n"
                            "QLabel[textSize=\"large\"] { font-size: 20px; font-weight: bold; }\n"
                            "QLabel#remainTotal { font-size: 32px; font-weight: bold; color: %5; }\n"
                            "QLabel#aboutAppName { font-size: 20px; font-weight: bold; }\n"
                            "QPlainTextEdit#feedbackText { background: %1; border: none; border-radius: 12px;"
                            " padding: 8px; }\n"
                            "QPlainTextEdit#feedbackText:focus { border: 2px solid %6; padding: 6px; }\n")
                 .arg(css(s.surfaceContainerHigh), css(s.onSurface), css(s.selection), css(s.divider), css(accent),
                      css(primary));
    // The device consoles: cards, tones by name, small filled buttons, tinted
    // boxes and chips; their log panel is dark in both themes.
    sheet += QStringLiteral("QFrame[consoleCard=\"true\"] { background: %1; border: 1px solid %2; border-radius: 12px; }\n"
                            "QFrame[consoleRow=\"selected\"] { background: %3; border-radius: 6px; }\n"
                            "QFrame[consoleRow=\"selected\"] QLabel { color: %5; }\n"
                            "QLabel[consoleTitle=\"true\"] { font-weight: bold; }\n"
                            "QLabel[consoleStat=\"true\"] { font-weight: bold; font-size: 14px; }\n"
                            "QLabel[consoleMono=\"true\"] { font-family: monospace; background: %4; color: %5;"
                            " border-radius: 4px; padding: 1px 6px; }\n"
                            "QScrollArea#deviceBox, QScrollArea#fileList { border: 1px solid %2; border-radius: 8px; }\n"
                            "QToolButton[consoleAppBarAction=\"true\"] { color: white; border: none; font-size: 18px;"
                            " padding: 4px 8px; }\n")
                 .arg(css(s.surfaceContainerLow), css(s.outlineVariant), css(s.selection), css(s.chipBackground),
                      css(s.onSurface));
    const QList<QPair<QString, QColor>> tones{{QStringLiteral("red"), QColor(0xE5, 0x39, 0x35)},
                                              {QStringLiteral("green"), QColor(0x43, 0xA0, 0x47)},
                                              {QStringLiteral("teal"), QColor(0x00, 0x89, 0x7B)},
                                              {QStringLiteral("amber"), QColor(0xFF, 0xA0, 0x00)},
                                              {QStringLiteral("blue"), QColor(0x15, 0x65, 0xC0)},
                                              {QStringLiteral("grey"), QColor(0x9E, 0x9E, 0x9E)},
                                              {QStringLiteral("purple"), QColor(0x9C, 0x27, 0xB0)}};
    for (const auto& [name, tone] : tones) {
        QColor tint = tone;
        tint.setAlphaF(0.12);
        // Texts in a tone read on the card and on the tone's own tint; filled
        // buttons are deep enough for their white text.
        const QColor colour = readableOn(tone, mix(s.surfaceContainerLow, tone, 0.25));
        const QColor fill = readableOn(tone, Qt::white, 5.5);
        sheet += QStringLiteral("QLabel[consoleTone=\"%1\"] { color: %2; }\n"
                                "QPushButton[consoleButton=\"%1\"] { background: %4; color: white; border-radius: 6px;"
                                " padding: 6px 12px; font-size: 13px; }\n"
                                "QLabel[consoleChip=\"%1\"] { background: %3; color: %2; border-radius: 8px;"
                                " padding: 2px 8px; font-size: 12px; }\n"
                                "QFrame[consoleTint=\"%1\"] { background: %3; border-radius: 8px; }\n")
                     .arg(name, css(colour), css(tint), css(fill));
    }
    // The package purchase page.
    QColor giftTint = dark ? primary : s.secondary;
    giftTint.setAlphaF(dark ? 0.2 : 0.35);
    sheet += QStringLiteral("QWidget#giftBanner { background: %1; border-radius: 8px; }\n"
                            "QLabel[giftHighlight=\"true\"], QLabel[validityHighlight=\"true\"] { color: %2;"
                            " font-weight: bold; }\n"
                            "QLabel[benefitTitle=\"true\"] { font-size: 16px; font-weight: bold; }\n"
                            "QLabel[priceAccent=\"true\"] { color: %2; font-size: 24px; font-weight: bold; }\n"
                            "QWidget#purchaseBottomBar { background: %3; border-top: 1px solid %4; }\n"
                            "QLabel#purchaseTips { background: %3; border-radius: 8px; padding: 10px; }\n")
                 .arg(css(giftTint), css(accent), css(s.surfaceContainerHigh), css(s.outline));
    sheet += QStringLiteral("QPushButton[consoleButton]:disabled { background: %1; color: %2; }\n"
                            "QWidget#consoleLogPanel, QListWidget#consoleLogList { background: #1E1E1E; border: none; }\n"
                            "QWidget#consoleLogHeader { background: #2D2D2D; }\n"
                            "QLabel#consoleLogTitle, QLabel#consoleLogCount { color: #E0E0E0; }\n")
                 .arg(css(disabled), css(s.onSurfaceVariant));
    // Popups: the page shows through around the picture; a fully rounded button.
    sheet += QStringLiteral("QScrollArea#popupScroll, QWidget#popupColumn { background: transparent; border: none; }\n"
                            "QToolButton#popupClose { background: transparent; border: none; }\n"
                            "QPushButton#popupActionButton { border-radius: 22px; font-size: 16px; }\n");
    return sheet;
}

ThemeData& currentTheme()
{
    static ThemeData theme = AppTheme::lightTheme();
    return theme;
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& ink, const QColor& background, double ratio)
{
    QColor opaque = ink;
    opaque.setAlpha(255);
    if (contrastRatio(opaque, background) >= ratio)
        return opaque;
    const QColor target = luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 1; step <= 20; ++step) {
        const QColor c = mix(opaque, target, step / 20.0);
        if (contrastRatio(c, background) >= ratio)
            return c;
    }
    return target;
}

BrandColors BrandColors::lerp(const BrandColors& other, double t) const
{
    return {mix(primarySoft, other.primarySoft, t), mix(link, other.link, t), mix(inactive, other.inactive, t)};
}

ThemeData AppTheme::build(bool dark)
{
    ThemeData theme;
    theme.dark = dark;
    theme.colors = schemeFor(dark);
    theme.brand = BrandColors::fromColorScheme(theme.colors);
    theme.palette = paletteFor(theme.colors);
    theme.styleSheet = styleSheetFor(theme.colors, dark);
    return theme;
}

ThemeData AppTheme::lightTheme() { return build(false); }
ThemeData AppTheme::darkTheme() { return build(true); }

const ThemeData& AppTheme::current() { return currentTheme(); }
void AppTheme::setCurrent(const ThemeData& theme) { currentTheme() = theme; }

} // namespace vemora
