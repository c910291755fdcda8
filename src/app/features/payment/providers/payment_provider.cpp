/*
 * Runs a purchase as a small state machine and turns its failures into text for the user.
 * purchaseDubbingPackage() moves the state to PaymentCreatingOrder, awaits the payment service and
 * publishes one end state: success, failure or cancellation. Exceptions stop here, so callers see
 * only the state and the returned bool.
 */
#include "features/payment/providers/payment_provider.h"

#include "features/payment/services/payment_handler.h"
#include "features/payment/services/payment_service.h"
#include "utils/logger.h"

#include <QPointer>

namespace vemora {

QString userFriendlyMessage(std::exception_ptr failure)
{
    // Rethrowing is the way to reach the type inside an exception_ptr. The pointer must not be
    // null, as std::rethrow_exception requires an exception.
    try {
        std::rethrow_exception(failure);
    } catch (const PaymentException& e) {
        return e.message();
    } catch (...) {
    }
    return QStringLiteral("支付失败，请稍后重试");
}

QCoro::Task<bool> PaymentNotifier::purchaseDubbingPackage(DubbingPackageConfig package)
{
    // A failed or cancelled purchase may be retried directly, but PaymentSuccess blocks a new one
    // until reset().
    if (!std::holds_alternative<PaymentIdle>(state()) && !std::holds_alternative<PaymentFailed>(state()) &&
        !std::holds_alternative<PaymentCancelled>(state()))
        co_return false;
    // Set before the first co_await, so a second call made while this one is suspended is refused.
    setState(PaymentCreatingOrder{});
    const auto service = m_container.read(paymentServiceProvider);
    // The notifier can be destroyed during the await; after that neither the state nor any other
    // member may be touched.
    QPointer<PaymentNotifier> self = this;
    PaymentState next = PaymentIdle{};
    try {
        const QString orderId = co_await service->purchaseDubbingPackage(package);
        next = PaymentSuccess{orderId};
    } catch (const PaymentCancelledException&) {
        next = PaymentCancelled{};
    } catch (const PaymentTimeoutException&) {
        next = PaymentFailed{QStringLiteral("支付超时，请稍后重试")};
    } catch (...) {
        next = PaymentFailed{userFriendlyMessage(std::current_exception())};
    }
    if (!self)
        co_return false;
    if (const auto* failed = std::get_if<PaymentFailed>(&next))
        log.w(QStringLiteral("PaymentNotifier: purchase failed: ") + failed->message);
    const bool ok = std::holds_alternative<PaymentSuccess>(next);
    setState(next);
    co_return ok;
}

const Provider<PaymentNotifier> paymentStateProvider{
    "paymentStateProvider", [](Container& c) { return std::make_shared<PaymentNotifier>(c); }};

} // namespace vemora
