#include "shared/widgets/pull_gesture.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QScrollBar>
#include <QScrollEvent>
#include <QScroller>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>

namespace vemora {

PullGesture::PullGesture(QObject* parent) : QObject(parent)
{
    m_wheelRelease.setSingleShot(true);
    m_wheelRelease.setInterval(250);
    connect(&m_wheelRelease, &QTimer::timeout, this, &PullGesture::release);
}

void PullGesture::follow(QAbstractScrollArea* area)
{
    if (!area || m_areas.contains(area->viewport()))
        return;
    QWidget* viewport = area->viewport();
    m_areas.insert(viewport, area);
    viewport->installEventFilter(this);
    connect(viewport, &QObject::destroyed, this, [this](QObject* gone) { m_areas.remove(gone); });
    watchScroller(viewport);
}

void PullGesture::followStill(QWidget* view)
{
    if (!view || m_areas.contains(view))
        return;
    m_areas.insert(view, nullptr);
    view->installEventFilter(this);
    connect(view, &QObject::destroyed, this, [this](QObject* gone) { m_areas.remove(gone); });
}

void PullGesture::watchScroller(QWidget* viewport)
{
    if (!QScroller::hasScroller(viewport) || viewport->property("pullGestureScroller").toBool())
        return;
    viewport->setProperty("pullGestureScroller", true);
    QPointer<QWidget> view(viewport);
    connect(QScroller::scroller(viewport), &QScroller::stateChanged, this, [this, view](QScroller::State state) {
        if (!view)
            return;
        if (state == QScroller::Dragging) {
            m_scrollerDragging = true;
        } else if (m_scrollerDragging) {
            // Let go: what follows is the bounce back.
            m_scrollerDragging = false;
            release();
        }
    });
}

bool PullGesture::scrollerDrags(QObject* view) const
{
    const QAbstractScrollArea* area = m_areas.value(view);
    if (!area || !QScroller::hasScroller(area->viewport()))
        return false;
    // A kinetic scroller leaves a list that cannot move alone: the drag then
    // reaches the view itself.
    const QScrollBar* bar = area->verticalScrollBar();
    return bar->maximum() > bar->minimum()
           || QScroller::scroller(area->viewport())
                      ->scrollerProperties()
                      .scrollMetric(QScrollerProperties::VerticalOvershootPolicy)
                      .toInt()
                  == QScrollerProperties::OvershootAlwaysOn;
}

bool PullGesture::atTop(QObject* view) const
{
    const QAbstractScrollArea* area = m_areas.value(view);
    if (!area)
        return true;
    const QScrollBar* bar = area->verticalScrollBar();
    return bar->value() <= bar->minimum();
}

bool PullGesture::atEnd(QObject* view) const
{
    const QAbstractScrollArea* area = m_areas.value(view);
    if (!area)
        return true;
    const QScrollBar* bar = area->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

void PullGesture::setPulled(int distance)
{
    distance = std::max(0, distance);
    if (distance == m_pulled)
        return;
    m_pulled = distance;
    emit pulling(distance);
}

void PullGesture::release()
{
    m_wheelRelease.stop();
    const int distance = m_pulled;
    m_pulled = 0;
    emit released(distance);
}

bool PullGesture::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_areas.contains(watched))
        return QObject::eventFilter(watched, event);
    QAbstractScrollArea* area = m_areas.value(watched);
    auto* view = static_cast<QWidget*>(watched);
    switch (event->type()) {
    case QEvent::ScrollPrepare:
        // A kinetic scroller may have been given to the list after it was followed.
        watchScroller(view);
        break;
    case QEvent::Scroll: {
        // The kinetic scroller moves the list; past an end it overshoots.
        if (!m_scrollerDragging)
            break;
        auto* scroll = static_cast<QScrollEvent*>(event);
        // The scroller sends these on its frame ticks while the finger moves.
        const qreal over = scroll->overshootDistance().y();
        setPulled(over < 0 ? qRound(-over) : 0);
        if (over > 0)
            emit pulledPastEnd(area);
        break;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->phase() == Qt::ScrollEnd) {
            if (m_pulled > 0)
                release();
            break;
        }
        if (wheel->phase() == Qt::ScrollMomentum)
            break; // a fling's tail pulls nothing
        // A touchpad gives pixels; a wheel notch (120) counts as 30 pixels.
        const int delta = !wheel->pixelDelta().isNull() ? wheel->pixelDelta().y() : wheel->angleDelta().y() / 4;
        if (delta > 0 && (m_pulled > 0 || atTop(watched)))
            setPulled(m_pulled + delta);
        else if (delta < 0 && m_pulled > 0)
            setPulled(m_pulled + delta);
        else if (delta < 0 && atEnd(watched))
            emit pulledPastEnd(area);
        if (wheel->phase() == Qt::NoScrollPhase && m_pulled > 0)
            m_wheelRelease.start();
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && !scrollerDrags(watched)) {
            m_pressY = mouse->globalPosition().y();
            m_pressedOn = watched;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_pressY || m_pressedOn != watched || !(mouse->buttons() & Qt::LeftButton))
            break;
        const int dy = qRound(mouse->globalPosition().y() - *m_pressY);
        setPulled(dy > 0 && atTop(watched) ? dy : 0);
        if (dy < 0 && atEnd(watched))
            emit pulledPastEnd(area);
        break;
    }
    case QEvent::MouseButtonRelease:
        if (m_pressY && m_pressedOn == watched) {
            m_pressY.reset();
            release();
        }
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vemora
