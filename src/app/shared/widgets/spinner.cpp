/*
 * Draws a three-quarter arc that a timer turns and repaints. The timer runs only between the show
 * and hide events, so a hidden spinner costs no ticks.
 */
#include "shared/widgets/spinner.h"

#include "shared/theme/app_theme.h"

#include <QPainter>
#include <QTimer>

namespace vemora {

Spinner::Spinner(int size, double stroke, QWidget* parent)
    : QWidget(parent), m_stroke(stroke)
{
    setObjectName(QStringLiteral("Spinner"));
    setFixedSize(size, size);
    m_timer = new QTimer(this);
    m_timer->setInterval(30);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // 12 degrees every 30 ms makes a full turn in 30 ticks, about 0.9 seconds.
        m_angle = (m_angle + 12) % 360;
        update();
    });
}

void Spinner::showEvent(QShowEvent*) { m_timer->start(); }
void Spinner::hideEvent(QHideEvent*) { m_timer->stop(); }

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Without a colour of its own: the primary colour of the theme on show.
    QPen pen(m_color.isValid() ? m_color : AppTheme::current().colors.primary, m_stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    // Half the pen lies outside the arc's path: a stroke of 4 gives an inset of 3, leaving a box
    // of 30 in a size of 36.
    const double inset = m_stroke / 2.0 + 1.0;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt counts arcs in sixteenths of a degree, counter-clockwise; the negated start turns the
    // spinner clockwise.
    p.drawArc(box, -m_angle * 16, 270 * 16);
}

} // namespace vemora
