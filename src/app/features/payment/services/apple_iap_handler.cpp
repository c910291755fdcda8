/*
 * Buys products through the platform store and reports each purchase as a credential or an
 * exception. A purchase first opens the shared store connection, then looks the product up, then
 * sends the request and waits for the store's signals. Both waits race a time limit through a
 * Completer, which carries the result back to the suspended coroutine. The handler tracks one Wait
 * at a time, and a new request disconnects the listeners of the previous one. Finishing a
 * transaction is a separate step that purchase() leaves to its caller.
 */
#include "features/payment/services/apple_iap_handler.h"

#include "features/device/services/jieli_rcsp/protocol/completer.h"
#include "features/payment/services/payment_clock.h"
#include "features/payment/services/shared_store.h"
#include "utils/logger.h"

#include <variant>

namespace vemora {

namespace {

struct TimedOut {};

using Lookup = std::variant<QList<StoreProduct>, std::exception_ptr, TimedOut>;
using Outcome = std::variant<AppleIAPCredential, std::exception_ptr>;

// Started without being awaited, so an exception would reach nobody; it is stored in the completer
// for lookUpProduct() to rethrow. Parameters are taken by value because the coroutine frame must
// own them across the await.
QCoro::Task<> fetchInto(StoreClient* client, QStringList ids, rcsp::Completer<Lookup> result)
{
    try {
        QList<StoreProduct> products = co_await client->fetchProducts(ids);
        result.complete(Lookup(std::move(products)));
    } catch (...) {
        result.complete(Lookup(std::current_exception()));
    }
}

// The losing side of a race is not cancelled: the sleep runs to its end, and the isCompleted()
// check then makes it do nothing. The caller supplies make because a lookup only completes the
// result, while a purchase must also disconnect its listeners.
template<typename T, typename Make>
QCoro::Task<> expireAfter(std::shared_ptr<PaymentClock> clock, std::chrono::milliseconds limit, rcsp::Completer<T> result,
                          Make make)
{
    co_await clock->sleep(limit);
    if (!result.isCompleted())
        make(result);
}

// Used for the log only. Two texts differ from the enum names: failed gives "error" and cancelled
// gives "canceled".
QString statusText(StorePurchase::Status status)
{
    switch (status) {
    case StorePurchase::Status::pending: return QStringLiteral("pending");
    case StorePurchase::Status::purchased: return QStringLiteral("purchased");
    case StorePurchase::Status::failed: return QStringLiteral("error");
    case StorePurchase::Status::cancelled: return QStringLiteral("canceled");
    case StorePurchase::Status::restored: return QStringLiteral("restored");
    }
    return {};
}

QString kindText(StoreError::Kind kind)
{
    switch (kind) {
    case StoreError::Kind::unknown: return QStringLiteral("unknown");
    case StoreError::Kind::userCancelled: return QStringLiteral("userCancelled");
    case StoreError::Kind::itemUnavailable: return QStringLiteral("itemUnavailable");
    case StoreError::Kind::networkError: return QStringLiteral("networkError");
    case StoreError::Kind::deferredPayment: return QStringLiteral("deferredPayment");
    case StoreError::Kind::interrupted: return QStringLiteral("interrupted");
    case StoreError::Kind::notAvailable: return QStringLiteral("notAvailable");
    case StoreError::Kind::other: return QStringLiteral("other");
    }
    return {};
}

} // namespace

QString storeErrorMessage(StoreError::Kind kind)
{
    switch (kind) {
    case StoreError::Kind::itemUnavailable: return QStringLiteral("商品不可用");
    case StoreError::Kind::networkError: return QStringLiteral("网络错误，请检查网络连接");
    case StoreError::Kind::unknown: return QStringLiteral("未知错误，请重启应用后重试");
    case StoreError::Kind::deferredPayment: return QStringLiteral("购买请求已提交，等待审批后将自动完成");
    case StoreError::Kind::interrupted: return QStringLiteral("支付被中断，请重试");
    case StoreError::Kind::notAvailable: return QStringLiteral("当前设备不支持应用内购买");
    // requestPurchase() handles userCancelled before asking for a text, so from there only other
    // reaches the general message.
    case StoreError::Kind::userCancelled:
    case StoreError::Kind::other: break;
    }
    return QStringLiteral("支付失败，请稍后重试");
}

// State of one purchase, shared by the waiting coroutine and m_wait. The signal handlers and the
// time limit hold it weakly.
struct AppleIAPHandler::Wait {
    QString productId;
    QString orderId;
    rcsp::Completer<Outcome> done;
    QMetaObject::Connection updates;
    QMetaObject::Connection errors;

    void stop()
    {
        QObject::disconnect(updates);
        QObject::disconnect(errors);
    }
    void finish(Outcome outcome)
    {
        // Disconnects first, so later store signals no longer reach a purchase that has its
        // outcome.
        stop();
        done.complete(std::move(outcome));
    }
};

AppleIAPHandler::AppleIAPHandler(std::shared_ptr<SharedStore> store, std::shared_ptr<PaymentClock> clock)
    : m_store(std::move(store)), m_clock(std::move(clock))
{
}

AppleIAPHandler::~AppleIAPHandler() { dispose(); }

QCoro::Task<> AppleIAPHandler::initialize()
{
    if (m_connected)
        co_return;
    try {
        co_await m_store->acquire();
    } catch (const std::exception& e) {
        log.e(QStringLiteral("AppleIAPHandler: init failed:"), QString::fromUtf8(e.what()));
        throw;
    }
    // Set only after acquire() succeeded. A failed attempt can thus be repeated, and dispose()
    // releases only a connection that was really acquired.
    m_connected = true;
    log.i(QStringLiteral("AppleIAPHandler: initialized"));
}

QCoro::Task<> AppleIAPHandler::lookUpProduct(QString productId)
{
    co_await initialize();
    rcsp::Completer<Lookup> result;
    // Both tasks get a copy of the completer that shares one result, and both run while this
    // coroutine waits below.
    fetchInto(m_store->client(), QStringList{productId}, result);
    auto timeOut = [](rcsp::Completer<Lookup>& r) { r.complete(Lookup(TimedOut{})); };
    expireAfter<Lookup>(m_clock, kProductLookupLimit, result, timeOut);
    const std::optional<Lookup> lookup = co_await result.wait();
    // The order matters: std::get on the list further down would throw if the variant still held a
    // timeout or an exception.
    if (std::holds_alternative<TimedOut>(*lookup))
        throw PaymentTimeoutException(QStringLiteral("获取产品信息超时"));
    if (const auto* error = std::get_if<std::exception_ptr>(&*lookup))
        std::rethrow_exception(*error);
    if (std::get<QList<StoreProduct>>(*lookup).isEmpty())
        throw PaymentException(QStringLiteral("产品不存在或已下架: ") + productId);
}

QCoro::Task<AppleIAPCredential> AppleIAPHandler::requestPurchase(QString productId, QString orderId)
{
    co_await initialize();
    // Detaches the listeners of an earlier request before m_wait is replaced, since afterwards
    // this handler has no way to reach them.
    cancelListeners();
    auto wait = std::make_shared<Wait>();
    wait->productId = productId;
    wait->orderId = orderId;
    m_wait = wait;
    StoreClient* client = m_store->client();
    // The connections and the sleeping time limit keep their lambdas, so a strong capture would
    // keep the Wait alive for as long as they exist.
    std::weak_ptr<Wait> weak = wait;

    auto timeOut = [weak](rcsp::Completer<Outcome>&) {
        if (auto w = weak.lock())
            w->finish(Outcome(std::make_exception_ptr(PaymentTimeoutException(QStringLiteral("支付超时")))));
    };
    // The limit starts before the request is sent, so the time the store takes to accept it counts
    // towards the 300 seconds.
    expireAfter<Outcome>(m_clock, kPurchaseLimit, wait->done, timeOut);

    // Connected before the request goes out, so an update emitted while it is being sent is not
    // missed.
    wait->updates = QObject::connect(client, &StoreClient::purchaseUpdated, client, [weak](const StorePurchase& p) {
        auto w = weak.lock();
        if (!w || w->done.isCompleted())
            return;
        log.i(QStringLiteral("AppleIAPHandler: purchase update - state: %1, product: %2")
                  .arg(statusText(p.status), p.productId));
        // Every other status leaves the wait open. A pending purchase can still become purchased
        // later, and failures arrive through purchaseError.
        if (p.status != StorePurchase::Status::purchased)
            return;
        // Only this purchase's transaction: its order and its product.
        if (p.accountToken != w->orderId || p.productId != w->productId)
            return;
        // Incomplete data does not end the wait; a later complete update, an error or the time
        // limit still can.
        if (p.transactionId.isEmpty() || p.purchaseToken.isEmpty()) {
            log.w(QStringLiteral("AppleIAPHandler: invalid transaction data"));
            return;
        }
        w->finish(Outcome(AppleIAPCredential(p.transactionId, p.purchaseToken, p.productId)));
    });
    wait->errors = QObject::connect(client, &StoreClient::purchaseError, client, [weak](const StoreError& e) {
        auto w = weak.lock();
        if (!w || w->done.isCompleted())
            return;
        log.e(QStringLiteral("AppleIAPHandler: purchase error: %1 - %2").arg(kindText(e.kind), e.message));
        // Cancellation gets its own exception type, which lets PaymentNotifier show
        // PaymentCancelled instead of a failure.
        if (e.kind == StoreError::Kind::userCancelled)
            w->finish(Outcome(std::make_exception_ptr(PaymentCancelledException())));
        else
            w->finish(Outcome(std::make_exception_ptr(PaymentException(storeErrorMessage(e.kind)))));
    });

    log.i(QStringLiteral("AppleIAPHandler: requesting purchase"));
    // An exception here is logged and does not decide the outcome; that comes from the two
    // listeners or the time limit.
    try {
        co_await client->requestPurchase(productId, orderId);
    } catch (const std::exception& e) {
        log.e(QStringLiteral("AppleIAPHandler: requestPurchase error (handled by stream):"), QString::fromUtf8(e.what()));
    }
    const std::optional<Outcome> outcome = co_await wait->done.wait();
    // A newer request may have put its own Wait here during the await, and that one must stay.
    if (m_wait == wait)
        m_wait.reset();
    if (const auto* error = std::get_if<std::exception_ptr>(&*outcome))
        std::rethrow_exception(*error);
    co_return std::get<AppleIAPCredential>(*outcome);
}

QCoro::Task<AppleIAPCredential> AppleIAPHandler::purchase(QString productId, QString orderId)
{
    co_await lookUpProduct(productId);
    co_return co_await requestPurchase(productId, orderId);
}

QCoro::Task<bool> AppleIAPHandler::finishTransaction(QString transactionId)
{
    try {
        // Inside the try, so a connection that cannot be opened also ends as false.
        co_await initialize();
        co_await m_store->client()->finishTransaction(transactionId);
        log.i(QStringLiteral("AppleIAPHandler: transaction finished: ") + transactionId);
        co_return true;
    } catch (const std::exception& e) {
        log.e(QStringLiteral("AppleIAPHandler: finish transaction failed: ") + transactionId, QString::fromUtf8(e.what()));
    }
    co_return false;
}

QCoro::Task<QList<UnfinishedTransaction>> AppleIAPHandler::getUnfinishedTransactions()
{
    // Outside the try, unlike in finishTransaction(), so a failed connection is not mistaken for
    // an empty list.
    co_await initialize();
    QList<UnfinishedTransaction> list;
    try {
        const QList<StorePurchase> pending = co_await m_store->client()->unfinishedTransactions();
        for (const StorePurchase& p : pending) {
            // Entries lacking either value are skipped, the same condition a live purchase update
            // has to meet.
            if (!p.purchaseToken.isEmpty() && !p.transactionId.isEmpty())
                list.append(UnfinishedTransaction{p.transactionId, p.purchaseToken, p.productId, p.accountToken});
        }
    } catch (const std::exception& e) {
        log.e(QStringLiteral("AppleIAPHandler: getUnfinishedTransactions failed:"), QString::fromUtf8(e.what()));
    }
    co_return list;
}

void AppleIAPHandler::cancelListeners()
{
    // Only disconnects and leaves the completer open, so a purchase that is still waiting ends
    // through its time limit.
    if (m_wait)
        m_wait->stop();
}

void AppleIAPHandler::dispose()
{
    cancelListeners();
    if (m_connected) {
        // Cleared before the release, so a second call, such as the one from the destructor, does
        // not give up the connection twice.
        m_connected = false;
        m_store->release();
    }
}

} // namespace vemora
