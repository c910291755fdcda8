/*
 * Tells a held press from a drag and a tap, with one single-shot timer and a latch for movement.
 * On release, stop() has to come before end(), because end() stops the timer too and the answer
 * would be lost.
 */
#include "shared/widgets/long_press.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

namespace vemora {

LongPress::LongPress(QObject* owner, int ms, std::function<void()> onLongPress) : m_timer(new QTimer(owner))
{
    m_timer->setSingleShot(true);
    m_timer->setInterval(ms);
    QObject::connect(m_timer, &QTimer::timeout, owner, std::move(onLongPress));
}

void LongPress::press(const QMouseEvent* event)
{
    m_dragged = false;
    m_pressAt = event->globalPosition();
    m_timer->start();
}

bool LongPress::move(const QMouseEvent* event)
{
    // Global positions keep the distance right while the list scrolls under the pointer. With a
    // drag distance of 10, a move of 6 across and 4 down is already a drag.
    if (!m_dragged && (event->buttons() & Qt::LeftButton)
        && qRound((event->globalPosition() - m_pressAt).manhattanLength()) >= QApplication::startDragDistance()) {
        // A press that moves is a drag (the list pulls or scrolls), however
        // slowly it moves.
        m_dragged = true;
        m_timer->stop();
    }
    return m_dragged;
}

bool LongPress::stop()
{
    // False once the timer has fired, so letting go after a long press does not count as a tap.
    const bool waiting = m_timer->isActive();
    m_timer->stop();
    return waiting;
}

void LongPress::end()
{
    m_timer->stop();
    m_dragged = false;
}

} // namespace vemora
