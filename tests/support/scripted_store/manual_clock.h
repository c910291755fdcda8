#pragma once

#include "features/device/services/jieli_rcsp/protocol/completer.h"
#include "features/payment/services/payment_clock.h"

#include <QList>

#include <chrono>
#include <set>
#include <utility>

namespace vemora::test {

// A payment clock whose time the test moves: every sleep is recorded; sleeps
// of a held length (the time limits, by default) wait until the test fires
// them, every other sleep ends at once.
class ManualClock : public PaymentClock {
public:
    using ms = std::chrono::milliseconds;

    qint64 nowMs() const override { return now; }
    QCoro::Task<> sleep(ms duration) override
    {
        slept.append(duration);
        if (!held.count(duration))
            co_return;
        rcsp::Completer<bool> done;
        m_pending.append({duration, done});
        co_await done.wait();
    }

    // Ends every pending sleep of that length; the number ended.
    int fire(ms duration)
    {
        int n = 0;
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
    std::set<ms> held{std::chrono::seconds(30), std::chrono::seconds(300)};
    QList<ms> slept;

private:
    QList<std::pair<ms, rcsp::Completer<bool>>> m_pending;
};

} // namespace vemora::test
