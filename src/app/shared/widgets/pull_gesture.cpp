#include "shared/widgets/pull_gesture.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QScrollEvent>
#include <QScroller>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>

namespace vemora {

// Sees the presses, moves and releases of the whole application for a
// PullGesture: a drag may start on anything inside a followed view (a card,
// its text, a button) that takes the press for itself.
class PullGesture::MouseWatch : public QObject {
public:
    explicit MouseWatch(PullGesture* gesture) : QObject(gesture), m_gesture(gesture) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease)
            m_gesture->followMouse(watched, static_cast<QMouseEvent*>(event));
        return QObject::eventFilter(watched, event);
    }

private:
    PullGesture* m_gesture;
};

PullGesture::PullGesture(QObject* parent) : QObject(parent)
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(new MouseWatch(this));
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
            m_endReported = false;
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

void PullGesture::reachEnd(QAbstractScrollArea* area)
{
    // Once per gesture: a pull held past the end is one approach to it.
    if (m_endReported)
        return;
    m_endReported = true;
    emit pulledPastEnd(area);
}

QObject* PullGesture::followedViewOf(QObject* target) const
{
    auto* widget = target && target->isWidgetType() ? static_cast<QWidget*>(target) : nullptr;
    for (; widget; widget = widget->parentWidget()) {
        if (m_areas.contains(widget))
            return widget;
        if (widget->isWindow())
            break;
    }
    return nullptr;
}

void PullGesture::followMouse(QObject* watched, QMouseEvent* mouse)
{
    if (!watched->isWidgetType())
        return; // its window's copy; the widget's follows
    // The same event comes again as it travels up to the parents of its
    // receiver.
    const MouseSeen seen{mouse->type(), mouse->timestamp(), mouse->globalPosition()};
    if (m_lastMouse && *m_lastMouse == seen)
        return;
    m_lastMouse = seen;
    switch (mouse->type()) {
    case QEvent::MouseButtonPress: {
        if (mouse->button() != Qt::LeftButton)
            return;
        if (m_pressAt) {
            // The last press ended out of sight: its pull is over.
            m_pressAt.reset();
            setPulled(0);
        }
        QObject* view = followedViewOf(watched);
        if (!view || scrollerDrags(view))
            return;
        m_pressAt = mouse->globalPosition();
        m_pressedOn = view;
        m_dragging = false;
        m_endReported = false;
        return;
    }
    case QEvent::MouseMove: {
        if (!m_pressAt || !m_pressedOn || !(mouse->buttons() & Qt::LeftButton))
            return;
        const QPointF moved = mouse->globalPosition() - *m_pressAt;
        // A press that moves a few pixels is a drag; less is a hand's tremor.
        if (!m_dragging && qRound(moved.manhattanLength()) < QApplication::startDragDistance())
            return;
        m_dragging = true;
        const int dy = qRound(moved.y());
        setPulled(dy > 0 && atTop(m_pressedOn) ? dy : 0);
        if (dy < 0 && atEnd(m_pressedOn))
            reachEnd(m_areas.value(m_pressedOn));
        return;
    }
    case QEvent::MouseButtonRelease:
        if (m_pressAt && mouse->button() == Qt::LeftButton) {
            m_pressAt.reset();
            m_pressedOn = nullptr;
            release();
        }
        return;
    default: return;
    }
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
            reachEnd(area);
        break;
    }
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->phase() == Qt::ScrollBegin || wheel->phase() == Qt::NoScrollPhase)
            m_endReported = false; // a touchpad gesture begins; a wheel notch is one of its own
        if (wheel->phase() == Qt::ScrollEnd) {
            m_endReported = false;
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
            reachEnd(area);
        if (wheel->phase() == Qt::NoScrollPhase && m_pulled > 0)
            m_wheelRelease.start();
        break;
    }
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vemora
