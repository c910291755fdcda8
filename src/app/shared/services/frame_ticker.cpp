/*
 * Collects one-shot callbacks by id and runs them as a batch on each tick, from the timer or by
 * hand.
 */
#include "shared/services/frame_ticker.h"

namespace vemora {

FrameTicker::FrameTicker(QObject* parent) : QObject(parent)
{
    m_timer.setInterval(kFrameIntervalMs);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &FrameTicker::tick);
}

int FrameTicker::scheduleFrameCallback(Callback callback)
{
    const int id = m_nextId++;
    if (m_nextId <= 0)
        m_nextId = 1;
    m_callbacks.emplace(id, std::move(callback));
    if (m_automatic && !m_timer.isActive())
        m_timer.start();
    return id;
}

void FrameTicker::cancelFrameCallback(int id)
{
    m_callbacks.erase(id);
    if (m_callbacks.empty())
        m_timer.stop();
}

void FrameTicker::tick()
{
    // Callbacks registered while this frame runs belong to the next one.
    auto due = std::exchange(m_callbacks, {});
    // Runs in ascending id order. The batch has already left m_callbacks, so cancelling one of its
    // ids from a callback no longer stops it.
    for (auto& [id, callback] : due)
        if (callback)
            callback();
    // A callback that registered again keeps the timer running.
    if (m_callbacks.empty())
        m_timer.stop();
}

void FrameTicker::setAutomatic(bool automatic)
{
    m_automatic = automatic;
    // Callbacks registered while the timer was off were kept and need it started now.
    if (!automatic)
        m_timer.stop();
    else if (!m_callbacks.empty())
        m_timer.start();
}

} // namespace vemora
