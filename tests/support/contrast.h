#pragma once

// Measures how well the texts and controls of a window stand out from what
// is behind them (the WCAG contrast ratio).
//
// Texts are found where they are drawn: the window is painted once more into
// a recording paint device, which notes every piece of text with the colour
// of its pen, its size and weight, the widget painting it, and the colour
// under it at the moment it is drawn (so painted texts count as much as
// labels do). Controls' edges are measured on the picture.

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>

class QWidget;

namespace vemora::test {

double contrastRatio(const QColor& a, const QColor& b);

struct ContrastFinding {
    QString what;   // class, object name and text of the widget
    double ratio = 0;
    double needed = 0;
    QColor ink, background;
};

// A piece of text as the recording device saw it drawn.
struct PaintedText {
    QString text;
    QPointer<QWidget> widget; // the widget whose painting drew it
    QRect area;               // where it shows, in the root's coordinates
    QColor ink;               // its pen over the background (opacity applied)
    QColor background;        // the commonest colour under it before it was drawn
    bool large = false;       // 24 px or more, or bold and 18.66 px or more
    bool covered = false;     // something drawn later hides most of it
};

// Every piece of text that painting `root` (with its children) draws.
QList<PaintedText> paintedTexts(QWidget* root);

// The shortfalls of `root`: every visible text of an enabled widget needs
// 4.5:1 against what is under it (3:1 when large), a busy control's (the
// dynamic property "busy") too; check box indicators, slider tracks and the
// edges of dialogs and sheets over the page need 3:1. Edges are measured
// on `shot` (a grab of `root` at its own size).
QList<ContrastFinding> lowContrast(QWidget* root, const QImage& shot);

// Reports each shortfall as a test failure naming the screen.
void expectReadable(QWidget* root, const QImage& shot, const QString& screen);

// For the screens tests: saves `shot` as <screen>.png when VEMORA_SCREENSHOT_DIR
// names a folder (for looking at the screens by eye), then expectReadable().
void keepScreen(QWidget* shown, const QImage& shot, const QString& screen);
// The same on a grab of `shown`, taken once the pending events have run.
void keepScreen(QWidget* shown, const QString& screen);

// How the keyboard focus shows on `control`: its window is pictured with the
// keyboard focus on it and with no focus at all, and the pixels around it
// that differ by 3:1 or more are counted against its perimeter 2 * (w + h).
// A 2 px ring counts close to twice the perimeter; a 1 px dotted line half.
struct FocusRingMeasure {
    int strongPixels = 0;
    int perimeter = 0;
    bool visible() const { return perimeter > 0 && strongPixels >= perimeter * 6 / 5; }
};
FocusRingMeasure measureFocusRing(QWidget* control);

// Walks the Tab key through `window` (activated first) from its current
// focus until a stop comes round again, and expects on every stop the one
// focus ring, clearly visible (a text field's own focused border counts for
// it). Gives the stops it reached.
QList<QWidget*> expectRingOnEveryTabStop(QWidget* window, const QString& screen);

} // namespace vemora::test
