#pragma once

#include "features/payment/models/dubbing_package_config.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <variant>

namespace vemora {

struct PaymentIdle {
    bool operator==(const PaymentIdle&) const = default;
};
struct PaymentCreatingOrder {
    bool operator==(const PaymentCreatingOrder&) const = default;
};
struct PaymentSuccess {
    QString orderId;
    bool operator==(const PaymentSuccess&) const = default;
};
struct PaymentFailed {
    QString message;
    bool operator==(const PaymentFailed&) const = default;
};
struct PaymentCancelled {
    bool operator==(const PaymentCancelled&) const = default;
};

using PaymentState = std::variant<PaymentIdle, PaymentCreatingOrder, PaymentSuccess, PaymentFailed, PaymentCancelled>;

// The purchase state the purchase page watches. It outlives the page: only the
// page returns an end state to idle.
class PaymentNotifier : public StateNotifier<PaymentState> {
    Q_OBJECT
public:
    explicit PaymentNotifier(Container& container) : StateNotifier(PaymentIdle{}), m_container(container) {}

    // True when the purchase succeeded; false when refused (a purchase runs or
    // a success waits for reset) or when it failed or was cancelled.
    QCoro::Task<bool> purchaseDubbingPackage(DubbingPackageConfig package);
    void reset() { setState(PaymentIdle{}); }

private:
    Container& m_container;
};

// The text a failure shows: the message of a failure raised with one, else
// "支付失败，请稍后重试".
QString userFriendlyMessage(std::exception_ptr failure);

extern const Provider<PaymentNotifier> paymentStateProvider;

} // namespace vemora
