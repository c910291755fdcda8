#pragma once

#include "features/payment/services/payment_handler.h"
#include "platform/store_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class PaymentClock;
class SharedStore;

struct AppleIAPCredential : PaymentCredential {
    AppleIAPCredential() = default;
    AppleIAPCredential(QString transaction, QString token, QString product)
        : transactionId(std::move(transaction)), purchaseToken(std::move(token)), productId(std::move(product))
    {
    }
    QString transactionId;
    QString purchaseToken; // the signed transaction
    QString productId;

    bool operator==(const AppleIAPCredential& o) const
    {
        return transactionId == o.transactionId && purchaseToken == o.purchaseToken && productId == o.productId;
    }
};

// A purchased transaction the store still holds.
struct UnfinishedTransaction {
    QString transactionId;
    QString purchaseToken;
    QString productId;
    QString accountToken; // the order id it was bought for; "" when none

    bool operator==(const UnfinishedTransaction&) const = default;
};

// The store's message for an error kind.
QString storeErrorMessage(StoreError::Kind kind);

// The platform store channel: connection (one counted user of the shared
// connection), product lookup, one purchase at a time, finishing transactions
// by their id and listing the unfinished ones.
class AppleIAPHandler : public PaymentHandler {
public:
    static constexpr std::chrono::seconds kProductLookupLimit{30};
    static constexpr std::chrono::seconds kPurchaseLimit{300};

    AppleIAPHandler(std::shared_ptr<SharedStore> store, std::shared_ptr<PaymentClock> clock);
    ~AppleIAPHandler() override;

    // Becomes a user of the store connection unless it already is one.
    QCoro::Task<> initialize();
    bool isConnected() const { return m_connected; }

    // Raises PaymentTimeoutException("获取产品信息超时") after 30 s, and
    // PaymentException("产品不存在或已下架: " + id) when the store has no such product.
    QCoro::Task<> lookUpProduct(QString productId);
    // Asks the store to buy `productId` for `orderId` and waits for the one
    // purchased update of exactly that order and product (others are left to
    // whoever settles unclaimed transactions). Raises PaymentCancelledException,
    // PaymentTimeoutException("支付超时") after 300 s, or PaymentException with
    // the store error's text.
    QCoro::Task<AppleIAPCredential> requestPurchase(QString productId, QString orderId);
    // lookUpProduct, then requestPurchase.
    QCoro::Task<AppleIAPCredential> purchase(QString productId, QString orderId);

    // Finishes the store transaction with that id; false when the store
    // failed (logged). Never raises.
    QCoro::Task<bool> finishTransaction(QString transactionId);
    // The unfinished purchased transactions that carry a signed form; raises
    // only when the connection cannot be opened; a failed fetch gives none.
    QCoro::Task<QList<UnfinishedTransaction>> getUnfinishedTransactions();

    // Stops listening and leaves the connection.
    void dispose();

private:
    struct Wait;
    void cancelListeners();

    std::shared_ptr<SharedStore> m_store;
    std::shared_ptr<PaymentClock> m_clock;
    bool m_connected = false;
    std::shared_ptr<Wait> m_wait;
};

} // namespace vemora
