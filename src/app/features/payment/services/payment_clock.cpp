/*
 * Reads the system's wall clock in epoch milliseconds and suspends coroutines on a QCoro timer, so
 * a wait leaves the thread's event loop running.
 */
#include "features/payment/services/payment_clock.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>

namespace vemora {

qint64 PaymentClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

QCoro::Task<> PaymentClock::sleep(std::chrono::milliseconds duration) { co_await QCoro::sleepFor(duration); }

const Provider<PaymentClock> paymentClockProvider{"paymentClockProvider",
                                                  [](Container&) { return std::make_shared<PaymentClock>(); }};

} // namespace vemora
