/*
 * Turns marked widgets into the shapes of a loading placeholder. The mark is a property on the
 * widget itself, and markedBones() gathers the shapes afresh at each repaint, so moved, hidden or
 * newly marked widgets are picked up then. The overlay keeps to its parent's size through an event
 * filter and paints with the phase that its base class's timer advances.
 */
#include "shared/widgets/skeleton_painter.h"

#include "shared/theme/app_theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace vemora {

namespace {
const char* kShapeProperty = "skeletonShape";
}

void SkeletonPainter::mark(QWidget* widget, Shape shape) { widget->setProperty(kShapeProperty, int(shape)); }

SkeletonPainter::Shape SkeletonPainter::shapeOf(const QWidget* widget)
{
    const QVariant v = widget->property(kShapeProperty);
    return v.isValid() ? Shape(v.toInt()) : Shape::none;
}

QColor SkeletonPainter::shapeColor()
{
    const ThemeData& theme = AppTheme::current();
    return theme.dark ? theme.colors.surfaceContainerHighest : QColor(0xE6, 0xE6, 0xE6);
}

QColor SkeletonPainter::panelColor() { return AppTheme::current().colors.surfaceContainerLowest; }

// lighter() takes a percentage: 108 lifts the light theme's grey from 230 to about 248.
QColor SkeletonPainter::bandColor() { return shapeColor().lighter(AppTheme::current().dark ? 130 : 108); }

QPainterPath SkeletonPainter::markedBones(QWidget* root)
{
    QPainterPath bones;
    const auto children = root->findChildren<QWidget*>();
    for (QWidget* w : children) {
        // Visibility is judged relative to root, so the bones are found even while root itself is
        // hidden.
        if (!w->isVisibleTo(root) || qobject_cast<SkeletonOverlay*>(w))
            continue;
        const Shape shape = shapeOf(w);
        if (shape == Shape::none)
            continue;
        const QRectF rect(w->mapTo(root, QPoint(0, 0)), w->size());
        switch (shape) {
        case Shape::circle: {
            const qreal given = w->property("skeletonDiameter").toReal();
            const qreal d = given > 0 ? given : qMin(rect.width(), rect.height());
            bones.addEllipse(QRectF(rect.center().x() - d / 2, rect.center().y() - d / 2, d, d));
            break;
        }
        case Shape::text: {
            const qreal lineHeight = w->fontMetrics().lineSpacing();
            // Only whole lines count, but at least one: a height of 50 with a line spacing of 20
            // gives 2 bars, each 12 high, starting 4 and 24 below the top, the second at 60% of
            // the width.
            const int lines = qMax(1, int(rect.height() / lineHeight));
            const qreal bar = qMax<qreal>(4, lineHeight * 0.6);
            for (int i = 0; i < lines; ++i) {
                const qreal width = (i == lines - 1 && lines > 1) ? rect.width() * 0.6 : rect.width();
                const qreal top = rect.top() + i * lineHeight + (lineHeight - bar) / 2;
                bones.addRoundedRect(QRectF(rect.left(), top, width, bar), bar / 2, bar / 2);
            }
            break;
        }
        case Shape::block:
            bones.addRoundedRect(rect, 4, 4);
            break;
        case Shape::none:
            break;
        }
    }
    return bones;
}

SkeletonOverlay::SkeletonOverlay(QWidget* parent, qreal radius) : SkeletonView(parent), m_radius(radius)
{
    setObjectName(QStringLiteral("SkeletonOverlay"));
    setGeometry(parent->rect());
    parent->installEventFilter(this);
    raise();
}

bool SkeletonOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // No layout places the overlay, so it has to copy each new size of its parent.
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        raise();
    }
    return false;
}

QPainterPath SkeletonOverlay::bones() const { return SkeletonPainter::markedBones(parentWidget()); }

void SkeletonOverlay::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The panel goes first, over the parent's real content; the shapes are then drawn on it.
    p.setBrush(SkeletonPainter::panelColor());
    p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    skeleton::paint(p, bones(), QRectF(rect()), phase());
}

} // namespace vemora
