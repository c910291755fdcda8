#pragma once

// Measures, on a rendered picture of a window, how well its texts and
// controls stand out from what is behind them (the WCAG contrast ratio).

#include <QColor>
#include <QImage>
#include <QList>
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

// Every visible, enabled, unobscured text (labels, buttons) and check box of
// `root`, measured on `shot` (a grab of `root` at its own size): texts need
// 4.5:1 (3:1 when large), check box indicators 3:1. Gives those that fall short.
QList<ContrastFinding> lowContrast(QWidget* root, const QImage& shot);

// Reports each shortfall as a test failure naming the screen.
void expectReadable(QWidget* root, const QImage& shot, const QString& screen);

// For the screens tests: saves `shot` as <screen>.png when VEMORA_SCREENSHOT_DIR
// names a folder (for looking at the screens by eye), then expectReadable().
void keepScreen(QWidget* shown, const QImage& shot, const QString& screen);
// The same on a grab of `shown`, taken once the pending events have run.
void keepScreen(QWidget* shown, const QString& screen);

} // namespace vemora::test
