#pragma once

#include "features/device/services/jieli_rcsp/protocol/completer.h"
#include "features/payment/services/payment_clock.h"
#include "shared/services/ui_clock.h"

#include <QList>

#include <chrono>
#include <memory>
#include <set>
#include <utility>

namespace vemora::test {

// A clock whose time the test moves: every sleep is recorded; sleeps of a
// held length wait until the test fires them, every other sleep ends at once.
// Time moves only when the test sets `now`, unless it opts in to sleeps that
// move it (`advancesOnSleep`).
template<typename Clock>
class ManualClockOf : public Clock {
public:
    using ms = std::chrono::milliseconds;

    qint64 nowMs() const override { return now; }
    QCoro::Task<> sleep(ms duration) override
    {
        slept.append(duration);
        if (!held.count(duration)) {
            advance(duration);
            co_return;
        }
        rcsp::Completer<bool> done;
        m_pending.append({duration, done});
        // Counted through a shared count: the clock may be gone when a sleep ends.
        const std::shared_ptr<int> woken = m_woken;
        co_await done.wait();
        ++*woken;
    }

    // Held sleeps that have ended: each sleeper has gone on past its wait.
    int woken() const { return *m_woken; }

    // Ends every pending sleep of that length; the number ended. Sleeps
    // ended together move the time once.
    int fire(ms duration)
    {
        int n = 0;
        if (pending(duration) > 0)
            advance(duration);
        for (qsizetype i = 0; i < m_pending.size();) {
            if (m_pending[i].first == duration) {
                auto done = m_pending.takeAt(i).second;
                done.complete(true);
                ++n;
            } else {
                ++i;
            }
        }
        return n;
    }
    int pending(ms duration) const
    {
        int n = 0;
        for (const auto& p : m_pending)
            n += p.first == duration;
        return n;
    }
    QList<ms> sleptOtherThan(const std::set<ms>& lengths) const
    {
        QList<ms> list;
        for (ms d : slept) {
            if (!lengths.count(d))
                list.append(d);
        }
        return list;
    }

    qint64 now = 1'800'000'000'000;
    std::set<ms> held;
    QList<ms> slept;
    // When set, a sleep moves `now` on by its length as it ends: at once, or
    // when fired for a held one. A sleep longer than `wakesEarlyBy` ends that
    // much early, as a coarse timer may end it.
    bool advancesOnSleep = false;
    ms wakesEarlyBy{0};

private:
    void advance(ms duration)
    {
        if (advancesOnSleep)
            now += (duration > wakesEarlyBy ? duration - wakesEarlyBy : duration).count();
    }

    QList<std::pair<ms, rcsp::Completer<bool>>> m_pending;
    std::shared_ptr<int> m_woken = std::make_shared<int>(0);
};

// The payment's clock; the time limits are held by default.
class ManualClock : public ManualClockOf<PaymentClock> {
public:
    ManualClock() { held = {std::chrono::seconds(30), std::chrono::seconds(300)}; }
};

// The user interface's clock; the pauses before a typed search are held by default.
class ManualUiClock : public ManualClockOf<UiClock> {
public:
    ManualUiClock() { held = {std::chrono::milliseconds(400), std::chrono::milliseconds(500)}; }
};

} // namespace vemora::test
