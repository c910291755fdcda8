#pragma once

#include "shared/providers/container.h"

#include <QCoro/QCoroTask>

#include <chrono>

namespace vemora {

// Where the purchase flow's time comes from: the verification's waits, the
// product lookup's and the purchase's time limits, and the receipts' stamps.
// Tests put a clock of their own in its place.
class PaymentClock {
public:
    virtual ~PaymentClock() = default;
    virtual qint64 nowMs() const;
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration);
};

extern const Provider<PaymentClock> paymentClockProvider;

} // namespace vemora
