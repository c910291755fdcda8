#pragma once

#include <QPointF>

#include <functional>

class QMouseEvent;
class QObject;
class QTimer;

namespace vemora {

// A press held on a row or card of a list: held still for its time it is a
// long press; moved by QApplication::startDragDistance() (or more) it is a
// drag of the list instead, and never a long press nor a tap.
class LongPress {
public:
    // The timer is a child of `owner`; `onLongPress` runs when it goes off.
    LongPress(QObject* owner, int ms, std::function<void()> onLongPress);
    LongPress(const LongPress&) = delete;
    LongPress& operator=(const LongPress&) = delete;

    // A press begins at the event's place.
    void press(const QMouseEvent* event);
    // Follows a move of the press; whether the press is a drag (from the
    // move that reaches the drag distance on, which ends the wait).
    bool move(const QMouseEvent* event);
    // Stops waiting; whether it was still waiting (let go now, a tap).
    bool stop();
    // The press ended: no wait, no drag.
    void end();
    bool isDrag() const { return m_dragged; }

private:
    QTimer* m_timer;
    QPointF m_pressAt; // global
    bool m_dragged = false;
};

} // namespace vemora
