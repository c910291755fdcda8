#pragma once

#include "features/payment/models/dubbing_package_config.h"
#include "features/payment/models/order_models.h"
#include "features/payment/services/apple_iap_handler.h"
#include "features/payment/services/payment_handler.h"
#include "shared/providers/container.h"
#include "shared/services/wechat_bridge.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace vemora {

class OrderApiService;
class PaymentClock;
class PurchaseLedger;
class SharedStore;

// Buying a dubbing package: an order on the backend, its payment in the
// platform store, and the backend's verification of the store transaction
// through the purchase ledger.
class PaymentService {
public:
    PaymentService(std::shared_ptr<OrderApiService> api, std::shared_ptr<PurchaseLedger> ledger,
                   std::shared_ptr<SharedStore> store, std::shared_ptr<PaymentClock> clock);
    ~PaymentService();

    // The order id once the backend has credited the purchase. Raises
    // PaymentException (a text for the user), PaymentCancelledException or
    // PaymentTimeoutException, or whatever the store client raised.
    QCoro::Task<QString> purchaseDubbingPackage(DubbingPackageConfig package);
    // The start-up recovery of earlier runs' receipts and transactions; never raises.
    QCoro::Task<> recoverPendingPayments();
    void dispose();

    AppleIAPHandler& appleHandler() { return m_apple; }

private:
    QCoro::Task<QString> payWithAppleIAP(DubbingPackageConfig package, CreateOrderResponse order);

    std::shared_ptr<OrderApiService> m_api;
    std::shared_ptr<PurchaseLedger> m_ledger;
    std::shared_ptr<SharedStore> m_store;
    AppleIAPHandler m_apple;
    WechatPayHandler m_wechat;
};

// The WeChat SDK client: the app's WeChat bridge.
inline const Provider<WechatBridge>& wechatClientProvider = wechatBridgeProvider;

extern const Provider<PaymentService> paymentServiceProvider;

} // namespace vemora
