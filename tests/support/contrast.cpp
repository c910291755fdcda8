#include "contrast.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QGraphicsEffect>
#include <QHash>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace vemora::test {

namespace {

double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Whether the widget, or one of its ancestors up to the root, is hidden,
// faded or disabled (inactive controls need no contrast).
bool measurable(const QWidget* w, const QWidget* root)
{
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (!p->isVisible() || !p->isEnabled())
            return false;
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(p->graphicsEffect());
            effect && effect->isEnabled() && effect->opacity() < 0.99)
            return false;
        if (p == root)
            return true;
    }
    return false;
}

// Whether what shows at the middle of `r` (root coordinates) is `w` itself:
// not a dialog's backdrop or another page on top.
bool onTop(QWidget* root, const QWidget* w, const QRect& r)
{
    QWidget* hit = root->childAt(r.center());
    if (!hit)
        return w == root;
    return hit == w || w->isAncestorOf(hit);
}

QColor commonest(const QImage& shot, const QRect& r)
{
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xFF000000u];
    QRgb best = 0;
    int bestCount = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > bestCount) {
            best = it.key();
            bestCount = it.value();
        }
    return QColor::fromRgb(best);
}

// The pixel of `r` that stands out most from `background`.
QColor strongest(const QImage& shot, const QRect& r, const QColor& background, double* ratio)
{
    QColor ink = background;
    *ratio = 1;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = QColor::fromRgb(shot.pixel(x, y));
            const double k = contrastRatio(c, background);
            if (k > *ratio) {
                *ratio = k;
                ink = c;
            }
        }
    return ink;
}

QString describe(const QWidget* w, const QString& text)
{
    return QStringLiteral("%1#%2 \"%3\"")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text.left(24));
}

bool large(const QFont& f)
{
    const double px = f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF() * 4.0 / 3.0;
    return px >= 24 || (f.bold() && px >= 18.5);
}

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QList<ContrastFinding> lowContrast(QWidget* root, const QImage& shot)
{
    QList<ContrastFinding> found;
    const QRect bounds = shot.rect();
    auto measure = [&](const QWidget* w, QRect area, const QString& what, double needed) {
        // Only the part the widget shows: a scrolled list clips its rows.
        // Only the part the widget shows: a scrolled list clips its rows, and
        // a widget mostly scrolled away shows too little of its text to judge.
        const QRect shown = w->visibleRegion().boundingRect();
        if (shown.width() * 2 < w->width() || shown.height() * 2 < w->height())
            return;
        area = area.intersected(bounds).intersected(shown.translated(w->mapTo(root, QPoint(0, 0))));
        if (area.width() < 2 || area.height() < 2 || !onTop(root, w, area))
            return;
        const QColor background = commonest(shot, area);
        double ratio = 1;
        const QColor ink = strongest(shot, area, background, &ratio);
        if (ratio + 0.005 < needed)
            found.append({what, ratio, needed, ink, background});
    };
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    for (QWidget* w : widgets) {
        if (!measurable(w, root))
            continue;
        const QPoint origin = w->mapTo(root, QPoint(0, 0));
        if (auto* box = qobject_cast<QCheckBox*>(w); box || qobject_cast<QRadioButton*>(w)) {
            auto* button = static_cast<QAbstractButton*>(w);
            QStyleOptionButton option;
            option.initFrom(button);
            const QRect indicator = button->style()->subElementRect(
                box ? QStyle::SE_CheckBoxIndicator : QStyle::SE_RadioButtonIndicator, &option, button);
            // The indicator against the surface around it: a few pixels of margin.
            measure(w, indicator.adjusted(-3, -3, 3, 3).translated(origin), describe(w, button->text()), 3.0);
            continue;
        }
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text())))
                text = QStringLiteral("(rich) ") + label->text();
            else
                text = label->text();
            if (label->text().trimmed().isEmpty())
                continue;
            measure(w, label->contentsRect().translated(origin), describe(w, text), large(w->font()) ? 3.0 : 4.5);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().trimmed().isEmpty())
                continue;
            measure(w, button->rect().adjusted(2, 2, -2, -2).translated(origin), describe(w, button->text()),
                    large(w->font()) ? 3.0 : 4.5);
        }
    }
    return found;
}

void expectReadable(QWidget* root, const QImage& shot, const QString& screen)
{
    for (const ContrastFinding& f : lowContrast(root, shot))
        ADD_FAILURE() << screen.toStdString() << ": " << f.what.toStdString() << " is " << f.ratio << ":1 (needs "
                      << f.needed << "), " << f.ink.name().toStdString() << " on " << f.background.name().toStdString();
}

void keepScreen(QWidget* shown, const QImage& shot, const QString& screen)
{
    const QString dir = qEnvironmentVariable("VEMORA_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        shot.save(QDir(dir).filePath(screen + QStringLiteral(".png")));
    expectReadable(shown, shot, screen);
}

void keepScreen(QWidget* shown, const QString& screen)
{
    QCoreApplication::processEvents();
    keepScreen(shown, shown->grab().toImage(), screen);
}

} // namespace vemora::test
