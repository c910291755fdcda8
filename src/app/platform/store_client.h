#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace vemora {

// A store purchase record: one transaction of the platform store.
struct StorePurchase {
    enum class Status { pending, purchased, failed, cancelled, restored };

    QString transactionId;
    QString purchaseToken; // the transaction in its signed form; "" when the store gave none
    QString productId;
    QString accountToken; // what the purchase was requested with (our order id); "" when none
    Status status = Status::pending;

    bool operator==(const StorePurchase&) const = default;
};

struct StoreProduct {
    QString id;
    QString title;
    QString displayPrice;

    bool operator==(const StoreProduct&) const = default;
};

struct StoreError {
    enum class Kind {
        unknown, // the generic kind: nothing more specific is known
        userCancelled,
        itemUnavailable,
        networkError,
        deferredPayment,
        interrupted,
        notAvailable, // no in-app purchase on this device
        other,
    };

    Kind kind = Kind::unknown;
    QString message;

    bool operator==(const StoreError&) const = default;
};

// A failure of the store client itself (connection refused, a fetch that failed).
class StoreClientError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform store's in-app purchase client, as the purchase flow uses it.
// One instance serves the whole process; its updates and errors go to every
// listener. Outcomes of a purchase request arrive only through the signals.
class StoreClient : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens the connection to the store; raises StoreClientError when refused.
    virtual QCoro::Task<> startConnection() = 0;
    virtual void endConnection() = 0;
    virtual bool isConnected() const = 0;

    // The products the store knows among `ids`; raises StoreClientError on failure.
    virtual QCoro::Task<QList<StoreProduct>> fetchProducts(QStringList ids) = 0;
    // Asks the store to buy a consumable product for the given account token.
    // A failure of the request itself raises; the outcome comes by signal.
    virtual QCoro::Task<> requestPurchase(QString productId, QString accountToken) = 0;
    // The purchased transactions the store still holds unfinished.
    virtual QCoro::Task<QList<StorePurchase>> unfinishedTransactions() = 0;
    // Finishes (consumes) the transaction; raises StoreClientError on failure.
    virtual QCoro::Task<> finishTransaction(QString transactionId) = 0;

signals:
    void purchaseUpdated(const vemora::StorePurchase& purchase);
    void purchaseError(const vemora::StoreError& error);
};

} // namespace vemora
