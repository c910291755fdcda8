/*
 * Draws loading placeholders as one path filled with a moving gradient. While a view is shown, its
 * timer advances m_phase and asks for a repaint, and paintEvent() passes the subclass's bones and
 * that phase to skeleton::paint(). Hiding the view stops the timer but keeps the phase.
 */
#include "shared/widgets/skeleton.h"

#include "shared/theme/app_theme.h"
#include "shared/widgets/skeleton_painter.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QTimerEvent>

namespace vemora {

namespace skeleton {

void paint(QPainter& painter, const QPainterPath& bones, const QRectF& area, double phase)
{
    // One skeleton look for the whole application: the shapes' grey with a
    // lighter band, both from the theme in force.
    const QColor base = SkeletonPainter::shapeColor();
    const QColor light = SkeletonPainter::bandColor();
    const double width = std::max(1.0, area.width());
    // With left 0 and width 100 the centre runs from -50 to 150 and the band reaches 30 to each
    // side, so it lies outside the area at both ends and the wrap of the phase does not show.
    const double centre = area.left() - width * 0.5 + phase * width * 2.0;
    QLinearGradient gradient(centre - width * 0.3, 0, centre + width * 0.3, 0);
    gradient.setColorAt(0.0, base);
    gradient.setColorAt(0.5, light);
    gradient.setColorAt(1.0, base);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawPath(bones);
    painter.restore();
}

QPainterPath textBone(const QString& text, const QFont& font, const QPointF& topLeft)
{
    const QFontMetricsF fm(font);
    QPainterPath path;
    path.addRoundedRect(QRectF(topLeft, QSizeF(fm.horizontalAdvance(text), fm.height() * 0.8)), 4, 4);
    return path;
}

} // namespace skeleton

SkeletonView::SkeletonView(QWidget* parent) : QWidget(parent) {}

void SkeletonView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    skeleton::paint(painter, bones(), rect(), m_phase);
}

void SkeletonView::showEvent(QShowEvent*)
{
    if (m_timer == 0)
        m_timer = startTimer(40);
}

void SkeletonView::hideEvent(QHideEvent*)
{
    if (m_timer != 0) {
        killTimer(m_timer);
        m_timer = 0;
    }
}

void SkeletonView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer)
        return;
    // One sweep takes 1500 ms, 37.5 ticks; subtracting 1 instead of resetting to 0 carries the
    // remainder over.
    m_phase += 40.0 / 1500.0;
    if (m_phase > 1.0)
        m_phase -= 1.0;
    update();
}

} // namespace vemora
