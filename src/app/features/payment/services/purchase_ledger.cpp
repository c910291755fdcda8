/*
 * Brings store transactions from three sources to verifyOrStore: a running purchase, the store's
 * update signal and the recovery pass. Update and recovery transactions first go through
 * settleTransaction, which turns the order id in the account token into a trade number. Four sets
 * keep these roads apart: claimed orders, transactions being settled, trade numbers being verified
 * and trade numbers already accepted. They live in memory only, while the outbox carries receipts
 * over to the next run. Coroutines that use members after a wait check a QPointer first, since the
 * ledger may be gone by then.
 */
#include "features/payment/services/purchase_ledger.h"

#include "features/payment/services/apple_iap_handler.h"
#include "features/payment/services/order_api_service.h"
#include "features/payment/services/payment_clock.h"
#include "features/payment/services/shared_store.h"
#include "features/profile/providers/profile_provider.h"
#include "utils/logger.h"
#include "utils/next_signal.h"

#include <QPointer>

namespace vemora {

bool isDefinitiveRefusal(const ApiError& error)
{
    // Only the verification answer that rejects the receipt itself says it can
    // never be credited: a request error whose message is the backend's
    // "invalid receipt" text. Every other answer may change: a request error
    // for another reason, an order the backend does not know yet, a conflict it
    // asks to retry, a refused session. The backend answers an already credited
    // receipt with success.
    return error.type() == ApiErrorType::invalidRequest && error.message() == QString::fromUtf8(kInvalidReceiptText);
}

PurchaseLedger::PurchaseLedger(std::shared_ptr<OrderApiService> api, std::shared_ptr<ReceiptPersistence> receipts,
                               std::shared_ptr<SharedStore> store, std::shared_ptr<PaymentClock> clock,
                               AccountSource account)
    : m_api(std::move(api)), m_receipts(std::move(receipts)), m_store(std::move(store)), m_clock(std::move(clock)),
      m_account(std::move(account)), m_handler(std::make_unique<AppleIAPHandler>(m_store, m_clock))
{
    // The returned task is dropped: a QCoro task starts at once and runs on without being awaited.
    m_updates = connect(m_store->client(), &StoreClient::purchaseUpdated, this,
                        [this](const StorePurchase& purchase) { settleUpdate(purchase); });
}

PurchaseLedger::~PurchaseLedger()
{
    // Updates are cut off first, so none can reach the handler once it is disposed.
    disconnect(m_updates);
    m_handler->dispose();
}

// Works on local copies of the API and the clock and touches no member after the first wait, so it
// can outlive the ledger. With three attempts it waits 2 s after the first failure, 4 s after the
// second and not at all after the third. A refusal for good does not end the loop, and each
// failure overwrites the flag. With zero attempts it returns false and leaves the flag as it was.
QCoro::Task<bool> PurchaseLedger::verifyWithRetry(QString signedTransaction, QString tradeNo, int attempts,
                                                  bool* definitiveRefusal)
{
    const auto api = m_api;
    const auto clock = m_clock;
    for (int i = 1; i <= attempts; ++i) {
        log.i(QStringLiteral("PaymentService: verify attempt %1/%2").arg(i).arg(attempts));
        const AppleIAPPayRequest request{tradeNo, signedTransaction};
        const auto result = co_await api->verifyAppleIAP(request);
        if (result.isOk())
            co_return true;
        if (definitiveRefusal)
            *definitiveRefusal = isDefinitiveRefusal(result.error());
        log.w(QStringLiteral("PaymentService: verify failed for tradeNo %1: %2").arg(tradeNo, result.error().toString()));
        if (i < attempts) {
            log.i(QStringLiteral("PaymentService: retrying in %1s").arg(2 * i));
            co_await clock->sleep(std::chrono::seconds(2 * i));
        }
    }
    co_return false;
}

QCoro::Task<VerifyOutcome> PurchaseLedger::verifyOrStore(PendingReceipt receipt, int attempts, bool store)
{
    QPointer<PurchaseLedger> self = this;
    if (receipt.account.isEmpty())
        receipt.account = account();
    // Another road is verifying this trade: its outcome is this one's too.
    while (self && m_inFlight.contains(receipt.tradeNo))
        co_await nextSignal(this, &PurchaseLedger::verificationEnded);
    if (!self)
        co_return VerifyOutcome::kept;

    // An accepted trade number skips the backend and goes straight to finishing, so a repeated
    // call can still finish a transaction that stayed open.
    if (!m_accepted.contains(receipt.tradeNo)) {
        // Saved before the backend is asked, so a crash during verification leaves a receipt to
        // recover. A failed save does not stop the verification.
        if (store && !m_receipts->save(receipt))
            log.e(QStringLiteral("PaymentService: receipt not stored, transaction kept unfinished: ") + receipt.tradeNo);
        m_inFlight.insert(receipt.tradeNo);
        bool definitive = false;
        const bool ok = co_await verifyWithRetry(receipt.purchaseToken, receipt.tradeNo, attempts, &definitive);
        if (!self)
            co_return VerifyOutcome::kept;
        // Removed before the signal, or a woken waiter would find the trade number still listed
        // and wait again.
        m_inFlight.remove(receipt.tradeNo);
        emit verificationEnded();
        if (!ok) {
            // Read after the retries because the account may have changed meanwhile. If buyer A's
            // receipt is refused while B is signed in, the result is kept and A's next recovery
            // tries again.
            const QString buyer = account();
            // Only the buyer's own refusal is final: another account's answer says nothing.
            if (definitive && !buyer.isEmpty() && receipt.account == buyer) {
                log.e(QStringLiteral("PaymentService: verification refused for tradeNo ") + receipt.tradeNo);
                co_await m_handler->finishTransaction(receipt.transactionId);
                if (self)
                    m_receipts->remove(receipt.tradeNo);
                co_return VerifyOutcome::refused;
            }
            co_return VerifyOutcome::kept;
        }
        // Recorded before the wait on finishing, so another call for this trade number in that
        // time does not verify it again.
        m_accepted.insert(receipt.tradeNo);
        emit accepted(receipt.tradeNo);
    }
    const bool finished = co_await m_handler->finishTransaction(receipt.transactionId);
    if (!self)
        co_return VerifyOutcome::accepted;
    if (!finished)
        log.w(QStringLiteral("PaymentService: credited transaction stays unfinished: ") + receipt.transactionId);
    // The receipt goes even when finishing failed, since the purchase is credited. The transaction
    // still open in the store is enough for a later settleUnfinished to find it.
    m_receipts->remove(receipt.tradeNo);
    co_return VerifyOutcome::accepted;
}

// Takes the purchase by value, because the signal's reference may no longer be valid when the
// coroutine resumes.
QCoro::Task<> PurchaseLedger::settleUpdate(StorePurchase purchase)
{
    if (purchase.status != StorePurchase::Status::purchased || purchase.transactionId.isEmpty() ||
        purchase.purchaseToken.isEmpty())
        co_return;
    if (m_claimed.contains(purchase.accountToken) || m_settling.contains(purchase.transactionId))
        co_return;
    QPointer<PurchaseLedger> self = this;
    log.i(QStringLiteral("PaymentService: settling purchase update ") + purchase.transactionId);
    const UnfinishedTransaction transaction{purchase.transactionId, purchase.purchaseToken, purchase.productId,
                                            purchase.accountToken};
    co_await settleTransaction(transaction, kPurchaseAttempts, nullptr);
}

QCoro::Task<> PurchaseLedger::settleTransaction(UnfinishedTransaction t, int attempts, QSet<QString>* tried)
{
    QPointer<PurchaseLedger> self = this;
    if (m_settling.contains(t.transactionId))
        co_return;
    // The account token is the order id. Without one no trade number can be looked up, so this
    // case ends before the sign-in check and the backend is not asked.
    if (t.accountToken.isEmpty()) {
        log.w(QStringLiteral("PaymentService: finishing orphan transaction ") + t.transactionId);
        co_await m_handler->finishTransaction(t.transactionId);
        co_return;
    }
    const QString buyer = account();
    if (buyer.isEmpty()) {
        log.i(QStringLiteral("PaymentService: nobody signed in, transaction left: ") + t.transactionId);
        co_return;
    }
    // Nothing suspends between the check of m_settling above and this insert, so two runs cannot
    // both take the same transaction.
    m_settling.insert(t.transactionId);
    const auto api = m_api;
    const auto lookup = co_await api->getOrderById(t.accountToken);
    if (!self)
        co_return;
    // Two answers count as no such order: the backend's not-found text, or a successful lookup
    // with an empty trade number. Other errors, such as a lost connection, leave the transaction
    // for a later try.
    const bool noSuchOrder = (lookup.isErr() && lookup.error().message() == QString::fromUtf8(kOrderNotFoundText)) ||
                             (lookup.isOk() && lookup.value().tradeNo.isEmpty());
    if (noSuchOrder) {
        // Only an order this buyer made (as the outbox says) can be given up.
        std::optional<PendingReceipt> own;
        // The entry is copied out of the list, as its trade number is still needed after the wait
        // on finishing.
        for (const PendingReceipt& r : m_receipts->getAllPending()) {
            if (r.orderId == t.accountToken && r.account == buyer)
                own = r;
        }
        if (own) {
            log.w(QStringLiteral("PaymentService: order not found for id %1, finishing transaction").arg(t.accountToken));
            co_await m_handler->finishTransaction(t.transactionId);
            if (self)
                m_receipts->remove(own->tradeNo);
        } else {
            log.w(QStringLiteral("PaymentService: order %1 is not this account's, transaction left").arg(t.accountToken));
        }
    } else if (lookup.isErr()) {
        log.w(QStringLiteral("PaymentService: order lookup failed for id %1, transaction left: %2")
                  .arg(t.accountToken, lookup.error().toString()));
    } else {
        const QString tradeNo = lookup.value().tradeNo;
        // If the local pass already tried this trade number and it was kept, the same recovery
        // does not spend another round of attempts on it.
        if (tried && tried->contains(tradeNo)) {
            log.i(QStringLiteral("PaymentService: transaction %1 already in local recovery").arg(t.transactionId));
        } else {
            if (tried)
                tried->insert(tradeNo);
            log.i(QStringLiteral("PaymentService: recovering Apple transaction %1 %2").arg(t.transactionId, tradeNo));
            PendingReceipt receipt;
            receipt.tradeNo = tradeNo;
            receipt.purchaseToken = t.purchaseToken;
            receipt.transactionId = t.transactionId;
            receipt.productId = t.productId;
            receipt.orderId = t.accountToken;
            // The buyer read before the lookup is named explicitly; left empty, it would be filled
            // with whoever is signed in by now. This call also writes the receipt to the outbox,
            // which may not have held it.
            receipt.account = buyer;
            co_await verifyOrStore(receipt, attempts);
        }
    }
    if (self)
        m_settling.remove(t.transactionId);
}

// Settles the transactions one after another, so the retry waits of one delay the next. The list
// stays in this coroutine's frame, which keeps the loop's references valid across the waits.
QCoro::Task<> PurchaseLedger::settleUnfinished(int attempts, QSet<QString>* tried)
{
    QPointer<PurchaseLedger> self = this;
    const QList<UnfinishedTransaction> list = co_await m_handler->getUnfinishedTransactions();
    if (list.isEmpty()) {
        log.i(QStringLiteral("PaymentService: no Apple pending transactions"));
        co_return;
    }
    log.i(QStringLiteral("PaymentService: found %1 Apple pending transactions").arg(list.size()));
    for (const UnfinishedTransaction& t : list) {
        if (!self)
            co_return;
        co_await settleTransaction(t, attempts, tried);
    }
}

// `tried` must not be null here, unlike in settleUnfinished.
QCoro::Task<> PurchaseLedger::recoverLocalReceipts(QSet<QString>* tried)
{
    QPointer<PurchaseLedger> self = this;
    const QString buyer = account();
    QList<PendingReceipt> mine;
    for (const PendingReceipt& r : m_receipts->getAllPending()) {
        if (r.account.isEmpty() || r.account == buyer)
            mine.append(r);
    }
    if (mine.isEmpty()) {
        log.i(QStringLiteral("PaymentService: no pending local receipts"));
        co_return;
    }
    log.i(QStringLiteral("PaymentService: recovering %1 local receipts").arg(mine.size()));
    for (const PendingReceipt& r : mine) {
        if (!self)
            co_return;
        // Added whatever the outcome, and before the wait, so the store pass skips receipts that
        // were kept as well.
        tried->insert(r.tradeNo);
        // Passing false leaves the entry on disk as it is; saving again would give it a new
        // timestamp.
        if (co_await verifyOrStore(r, kRecoveryAttempts, false) == VerifyOutcome::accepted)
            log.i(QStringLiteral("PaymentService: recovered local receipt for tradeNo ") + r.tradeNo);
    }
}

QCoro::Task<> PurchaseLedger::recover()
{
    QPointer<PurchaseLedger> self = this;
    // Checked before the turn is requested, so a signed-out start does not queue for the store.
    // The buyer is read again by the steps below, as the account may change during the wait.
    if (account().isEmpty()) {
        log.i(QStringLiteral("PaymentRecovery: nobody signed in"));
        co_return;
    }
    log.i(QStringLiteral("PaymentRecovery: starting..."));
    const auto store = m_store;
    SharedStore::Turn turn = co_await store->session();
    try {
        // Shared by both passes: the local one fills it and the store one reads it, so their order
        // matters.
        QSet<QString> tried;
        co_await recoverLocalReceipts(&tried);
        if (self)
            co_await settleUnfinished(kRecoveryAttempts, &tried);
    } catch (const std::exception& e) {
        log.e(QStringLiteral("PaymentService: recovery failed:"), QString::fromUtf8(e.what()));
    }
    log.i(QStringLiteral("PaymentRecovery: done"));
}

const Provider<PurchaseLedger> purchaseLedgerProvider{"purchaseLedgerProvider", [](Container& c) {
    // The buyer is the account of the loaded profile; nobody while signed out.
    std::weak_ptr<ProfileNotifier> profile = c.read(profileProvider);
    // Evaluated at each call, so the ledger follows account changes. The weak pointer keeps the
    // ledger from holding the notifier alive, and a notifier that is gone counts as nobody signed
    // in.
    auto account = [profile]() -> QString {
        const auto notifier = profile.lock();
        const auto* loaded = notifier ? std::get_if<ProfileStateLoaded>(&notifier->state()) : nullptr;
        return loaded ? loaded->profile.openId : QString();
    };
    return std::make_shared<PurchaseLedger>(c.read(orderApiServiceProvider), c.read(receiptPersistenceProvider),
                                            c.read(sharedStoreProvider), c.read(paymentClockProvider), account);
}};

} // namespace vemora
