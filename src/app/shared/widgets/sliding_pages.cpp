/*
 * Lays pages out in a row from one fractional position and moves that position at once or by
 * animation. Jumps, animation ticks and resizes all end in the same layout step. A wheel gesture
 * does not move anything itself: it only emits a signal with the target index, and the receiver
 * has to start the slide.
 */
#include "shared/widgets/sliding_pages.h"

#include "shared/core/router/app_router.h"

#include <QWheelEvent>

#include <cmath>
#include <cstdlib>

namespace vemora {

SlidingPages::SlidingPages(QWidget* parent) : QWidget(parent)
{
    m_animation.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { jumpTo(v.toDouble()); });
}

void SlidingPages::addPage(QWidget* page)
{
    // The view owns the page from here on. Reparenting hides a widget, hence the show() that
    // follows; the layout then hides it again if it is out of view.
    page->setParent(this);
    m_pages.append(page);
    page->show();
    layoutPages();
}

void SlidingPages::clearPages()
{
    m_animation.stop();
    for (const auto& page : std::as_const(m_pages))
        if (page)
            page->deleteLater();
    m_pages.clear();
    m_position = 0.0;
}

void SlidingPages::jumpTo(double position)
{
    m_position = position;
    layoutPages();
    emit positionChanged(m_position);
}

void SlidingPages::animateTo(int index, std::function<void()> done)
{
    m_animation.stop();
    // Each slide adds its own connection, so the old one goes first; the callback of a slide that
    // was cut short is never run.
    disconnect(&m_animation, &QVariantAnimation::finished, this, nullptr);
    // qFuzzyCompare is unreliable against zero, so both sides are shifted by one for the first
    // page.
    if (!AppRouter::animationsEnabled() || qFuzzyCompare(m_position + 1.0, index + 1.0)) {
        jumpTo(index);
        if (done)
            done();
        return;
    }
    m_animation.setDuration(300);
    m_animation.setStartValue(m_position);
    m_animation.setEndValue(double(index));
    connect(&m_animation, &QVariantAnimation::finished, this, [this, index, done] {
        jumpTo(index); // a whole number: the pages have come to rest
        if (done)
            done();
    });
    m_animation.start();
}

void SlidingPages::resizeEvent(QResizeEvent*) { layoutPages(); }

void SlidingPages::wheelEvent(QWheelEvent* event)
{
    const int dx = event->angleDelta().x();
    if (dx == 0 || std::abs(dx) < std::abs(event->angleDelta().y())) {
        event->ignore();
        return;
    }
    m_wheel += dx;
    // 120 is one standard wheel notch. Touchpads send smaller steps, which add up: three of 40
    // make one page move.
    if (std::abs(m_wheel) < 120 || m_animation.state() == QAbstractAnimation::Running) {
        event->accept();
        return;
    }
    const int current = qRound(m_position);
    const int next = qBound(0, current + (m_wheel < 0 ? 1 : -1), count() - 1);
    m_wheel = 0;
    event->accept();
    if (next != current)
        emit swiped(next);
}

void SlidingPages::layoutPages()
{
    const int w = width();
    for (int i = 0; i < m_pages.size(); ++i) {
        if (!m_pages[i])
            continue;
        // With a width of 400 and position 0.25, page 0 sits at -100 and page 1 at 300; page 2
        // would be at 700 and is hidden.
        const double x = (i - m_position) * w;
        m_pages[i]->setGeometry(qRound(x), 0, w, height());
        // Only pages in view are shown.
        m_pages[i]->setVisible(std::abs(i - m_position) < 1.0);
    }
}

} // namespace vemora
