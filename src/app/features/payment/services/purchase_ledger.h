#pragma once

#include "features/payment/services/receipt_persistence.h"
#include "platform/store_client.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace vemora {

class AppleIAPHandler;
class OrderApiService;
class PaymentClock;
class SharedStore;
struct UnfinishedTransaction;

// What became of a purchased transaction handed to verifyOrStore.
enum class VerifyOutcome {
    accepted, // the backend credited it: transaction finished, entry removed
    refused,  // the backend refused it for good: transaction finished, entry removed
    kept,     // not verified now: entry and transaction kept for a later try
};

// The one road of every purchased store transaction, for the application's
// whole life: write its receipt to the outbox, have the backend verify it,
// and only once the backend has accepted it (or refused it for good) finish
// the store transaction and drop the receipt. A transaction is never finished
// unverified. It also listens to every purchase update that no running
// purchase has claimed (a late or deferred purchase, another order's), and
// runs the recovery of earlier runs' receipts and transactions.
class PurchaseLedger : public QObject {
    Q_OBJECT
public:
    using AccountSource = std::function<QString()>; // the signed-in buyer's open id; "" when unknown

    static constexpr int kPurchaseAttempts = 3;
    static constexpr int kRecoveryAttempts = 2;

    PurchaseLedger(std::shared_ptr<OrderApiService> api, std::shared_ptr<ReceiptPersistence> receipts,
                   std::shared_ptr<SharedStore> store, std::shared_ptr<PaymentClock> clock, AccountSource account);
    ~PurchaseLedger() override;

    QString account() const { return m_account ? m_account() : QString(); }

    // Verify-or-store. The receipt's account is set to the signed-in buyer when
    // it names none. A trade number the backend accepted in this run is not
    // verified again, and one that is being verified is left to that run.
    // `store` false: the receipt is already in the outbox as it is.
    QCoro::Task<VerifyOutcome> verifyOrStore(PendingReceipt receipt, int attempts, bool store = true);
    // At most `attempts` verifications, waiting 2 s, 4 s, ... between them.
    // True as soon as one is accepted; `definitiveRefusal` tells whether the
    // last answer refused the transaction for good.
    QCoro::Task<bool> verifyWithRetry(QString signedTransaction, QString tradeNo, int attempts,
                                      bool* definitiveRefusal = nullptr);

    // A running purchase claims its order: updates of that order are its own.
    void claim(const QString& orderId) { m_claimed.insert(orderId); }
    void unclaim(const QString& orderId) { m_claimed.remove(orderId); }

    // The store's unfinished transactions, each through verify-or-store with
    // the trade number of its order. A failed lookup leaves the transaction;
    // "no such order" finishes it only when the outbox names the signed-in
    // buyer for that order.
    // Trade numbers in `tried` are skipped (and each one settled is added).
    QCoro::Task<> settleUnfinished(int attempts, QSet<QString>* tried = nullptr);
    // The outbox entries of the signed-in buyer (and those naming no buyer).
    QCoro::Task<> recoverLocalReceipts(QSet<QString>* tried);
    // Both, in that order, in the store's turn; never raises.
    QCoro::Task<> recover();

    // Trade numbers accepted in this run (diagnostics and tests).
    const QSet<QString>& acceptedTrades() const { return m_accepted; }

    AppleIAPHandler& handler() { return *m_handler; }

signals:
    // A transaction the backend accepted, whichever road it came by.
    void accepted(const QString& tradeNo);
    // A verification of some trade number ended (whatever its outcome).
    void verificationEnded();

private:
    QCoro::Task<> settleUpdate(StorePurchase purchase);
    QCoro::Task<> settleTransaction(UnfinishedTransaction transaction, int attempts, QSet<QString>* tried);

    std::shared_ptr<OrderApiService> m_api;
    std::shared_ptr<ReceiptPersistence> m_receipts;
    std::shared_ptr<SharedStore> m_store;
    std::shared_ptr<PaymentClock> m_clock;
    AccountSource m_account;
    std::unique_ptr<AppleIAPHandler> m_handler;
    QSet<QString> m_claimed;    // order ids of running purchases
    QSet<QString> m_accepted;   // trade numbers
    QSet<QString> m_inFlight;   // trade numbers being verified
    QSet<QString> m_settling;   // transaction ids being settled
    QMetaObject::Connection m_updates;
};

// The message of the verification answer that rejects the receipt itself.
inline constexpr const char* kInvalidReceiptText = "交易凭证无效";

// True for an answer that refuses a verification for good: the backend
// rejected the receipt itself. Any other failure keeps the receipt for a retry.
bool isDefinitiveRefusal(const class ApiError& error);

extern const Provider<PurchaseLedger> purchaseLedgerProvider;

} // namespace vemora
