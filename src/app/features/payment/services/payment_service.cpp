/*
 * Runs one purchase from start to end: it creates the backend order, waits for the store's turn,
 * settles what the store still holds, requests the payment and hands the resulting receipt to the
 * ledger. The order id ties the steps together, as it goes to the store with the request and marks
 * the ledger's claim. Failures travel as exceptions, so a returned order id means the receipt was
 * accepted.
 */
#include "features/payment/services/payment_service.h"

#include "features/payment/services/order_api_service.h"
#include "features/payment/services/payment_clock.h"
#include "features/payment/services/purchase_ledger.h"
#include "features/payment/services/shared_store.h"
#include "utils/logger.h"

#include <exception>

namespace vemora {

// The store is copied into m_store and moved only into m_apple; this relies on m_store being
// declared before m_apple.
PaymentService::PaymentService(std::shared_ptr<OrderApiService> api, std::shared_ptr<PurchaseLedger> ledger,
                               std::shared_ptr<SharedStore> store, std::shared_ptr<PaymentClock> clock)
    : m_api(std::move(api)), m_ledger(std::move(ledger)), m_store(store), m_apple(std::move(store), std::move(clock))
{
}

PaymentService::~PaymentService() { dispose(); }

void PaymentService::dispose() { m_apple.dispose(); }

QCoro::Task<QString> PaymentService::purchaseDubbingPackage(DubbingPackageConfig package)
{
    log.i(QStringLiteral("PaymentService: creating order for ") + package.name);
    const auto api = m_api;
    const CreateOrderRequest request = CreateOrderRequest::forPackage(package.id);
    const auto created = co_await api->createOrder(request);
    if (created.isErr())
        throw PaymentException(created.error().toString());
    log.i(QStringLiteral("PaymentService: order created: %1, tradeNo: %2").arg(created.value().id, created.value().tradeNo));
    co_return co_await payWithAppleIAP(package, created.value());
}

QCoro::Task<QString> PaymentService::payWithAppleIAP(DubbingPackageConfig package, CreateOrderResponse order)
{
    if (package.iapProductId.isEmpty())
        throw PaymentException(QStringLiteral("该配音包不支持 Apple 支付"));
    // Local shared pointers keep the ledger and the store alive in the coroutine frame across the
    // waits below. The turn is held until this coroutine ends, so verification runs inside it too.
    // settleUnfinished takes no turn of its own, unlike recover().
    const auto ledger = m_ledger;
    const auto store = m_store;
    // One store session at a time: a running recovery finishes first.
    SharedStore::Turn turn = co_await store->session();
    co_await m_apple.lookUpProduct(package.iapProductId);
    // Transactions the store still holds are settled, never dropped unverified.
    co_await ledger->settleUnfinished(PurchaseLedger::kRecoveryAttempts);

    // Claimed before the request, because the store may report this order's purchase while the
    // request is still running; settleUpdate would otherwise start settling it as well.
    ledger->claim(order.id);
    std::exception_ptr failure;
    std::optional<AppleIAPCredential> credential;
    try {
        credential = co_await m_apple.requestPurchase(package.iapProductId, order.id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Whatever the store completes later for this order, the ledger settles.
        ledger->unclaim(order.id);
        std::rethrow_exception(failure);
    }

    // The account stays empty here: verifyOrStore fills in the signed-in buyer, and saving the
    // receipt sets its timestamp.
    PendingReceipt receipt;
    receipt.tradeNo = order.tradeNo;
    receipt.purchaseToken = credential->purchaseToken;
    receipt.transactionId = credential->transactionId;
    receipt.productId = credential->productId;
    receipt.orderId = order.id;
    const VerifyOutcome outcome = co_await ledger->verifyOrStore(receipt, PurchaseLedger::kPurchaseAttempts);
    // The claim lasts through verification, whose three attempts wait 2 s and 4 s between them, so
    // an update for this order in that time is still ignored.
    ledger->unclaim(order.id);
    if (outcome != VerifyOutcome::accepted) {
        log.w(QStringLiteral("PaymentService: Apple IAP verification failed, receipt saved for retry"));
        throw PaymentException(QStringLiteral("支付验证失败，将在后台重试"));
    }
    log.i(QStringLiteral("PaymentService: Apple IAP verified successfully"));
    co_return order.id;
}

QCoro::Task<> PaymentService::recoverPendingPayments()
{
    // The copy keeps the ledger alive even if this service is destroyed during the recovery.
    const auto ledger = m_ledger;
    co_await ledger->recover();
}

const Provider<PaymentService> paymentServiceProvider{"paymentServiceProvider", [](Container& c) {
    c.read(wechatClientProvider); // subscribes to the bridge's answers; not passed on
    return std::make_shared<PaymentService>(c.read(orderApiServiceProvider), c.read(purchaseLedgerProvider),
                                            c.read(sharedStoreProvider), c.read(paymentClockProvider));
}};

} // namespace vemora
