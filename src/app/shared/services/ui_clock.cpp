/*
 * Supplies steady time and pauses that suspend the coroutine rather than block the thread.
 */
#include "shared/services/ui_clock.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

namespace vemora {

qint64 UiClock::nowMs() const
{
    // Started once, by the first call, and shared by all UiClock objects, so their readings can be
    // compared.
    static const QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started.elapsed();
}

QCoro::Task<> UiClock::sleep(std::chrono::milliseconds duration) { co_await QCoro::sleepFor(duration); }

const Provider<UiClock> uiClockProvider{"uiClockProvider", [](Container&) { return std::make_shared<UiClock>(); }};

} // namespace vemora
