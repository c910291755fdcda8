/*
 * Plays a store from a script: each purchase request takes the next queued outcome and reports it
 * by signal from the event loop. A purchase that succeeds gets a signed token and joins the
 * unfinished list, which is written to the state file at each change and leaves it only through
 * finishTransaction(). A second store built on the same file therefore starts with what the first
 * left unfinished, as after a restart of the application.
 */
#include "scripted_store/scripted_store.h"

#include "store_transaction.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>
#include <QUuid>

namespace vemora::test {

namespace {
// The status is not written: addUnfinished() is the only source of new entries and makes them
// purchased, so fromJson() can set that status itself.
QJsonObject toJson(const StorePurchase& p)
{
    return {{"transaction_id", p.transactionId},
            {"purchase_token", p.purchaseToken},
            {"product_id", p.productId},
            {"account_token", p.accountToken}};
}

StorePurchase fromJson(const QJsonObject& o)
{
    StorePurchase p;
    p.transactionId = o.value("transaction_id").toString();
    p.purchaseToken = o.value("purchase_token").toString();
    p.productId = o.value("product_id").toString();
    p.accountToken = o.value("account_token").toString();
    p.status = StorePurchase::Status::purchased;
    return p;
}
} // namespace

ScriptedStore::ScriptedStore(QString stateFile, QObject* parent) : StoreClient(parent), m_stateFile(std::move(stateFile))
{
    load();
}

void ScriptedStore::load()
{
    QFile file(m_stateFile);
    // No file yet means an empty list. Content that does not parse as a JSON array adds nothing
    // either.
    if (!file.open(QIODevice::ReadOnly))
        return;
    for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).array())
        m_unfinished.append(fromJson(v.toObject()));
}

void ScriptedStore::persist() const
{
    QJsonArray list;
    for (const StorePurchase& p : m_unfinished)
        list.append(toJson(p));
    // QSaveFile replaces the old file only at commit(), so a write that breaks off leaves the
    // previous list intact.
    QSaveFile file(m_stateFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(list).toJson());
        file.commit();
    }
}

// Records a purchase without emitting it; the callers decide when to signal. The list is saved
// before the return, so by the time a listener hears of the purchase it is already in the file, if
// that could be written.
StorePurchase ScriptedStore::addUnfinished(const QString& productId, const QString& orderId)
{
    StorePurchase p;
    p.transactionId = QStringLiteral("tx-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    p.productId = productId;
    p.accountToken = orderId;
    p.status = StorePurchase::Status::purchased;
    p.purchaseToken = devbackend::signStoreTransaction(
        {p.transactionId, productId, orderId, QDateTime::currentMSecsSinceEpoch()}, devbackend::testStoreSigningKey());
    m_unfinished.append(p);
    persist();
    return p;
}

void ScriptedStore::releaseLate()
{
    // The list is emptied before the first signal, so a slot that calls back into the store
    // neither changes the list being walked nor gets a purchase twice.
    const QList<StorePurchase> late = std::exchange(m_late, {});
    for (const StorePurchase& p : late)
        emit purchaseUpdated(p);
}

QCoro::Task<> ScriptedStore::startConnection()
{
    // Thrown inside the coroutine, so the caller meets it on awaiting the task; the connection
    // count and flag stay as they were.
    if (refuseConnection)
        throw StoreClientError("the store refused the connection");
    ++connects;
    m_connected = true;
    co_return;
}

void ScriptedStore::endConnection()
{
    ++disconnects;
    m_connected = false;
}

QCoro::Task<QList<StoreProduct>> ScriptedStore::fetchProducts(QStringList ids)
{
    if (productFetchHangs)
        co_await QCoro::sleepFor(std::chrono::hours(24)); // longer than any test
    QList<StoreProduct> products;
    for (const QString& id : ids) {
        // An empty set of known products means that every id is known. Otherwise unknown ids are
        // dropped without an error: with only "a" known, asking for "a" and "b" returns one
        // product.
        if (knownProducts.isEmpty() || knownProducts.contains(id))
            products.append(StoreProduct{id, id, QStringLiteral("¥98")});
    }
    co_return products;
}

QCoro::Task<> ScriptedStore::requestPurchase(QString productId, QString accountToken)
{
    requests.append({productId, accountToken});
    // Each request uses up one outcome; once the queue is empty, a default Outcome applies. Its
    // `before` hook runs within the call, ahead of any signal.
    const Outcome outcome = m_outcomes.isEmpty() ? Outcome{} : m_outcomes.takeFirst();
    if (outcome.before)
        outcome.before();
    // Waiting for the event loop lets this call return before the outcome is signalled. With the
    // store as context, the timer's callback is dropped if the store is destroyed first.
    QTimer::singleShot(0, this, [this, outcome, productId, accountToken] {
        switch (outcome.kind) {
        case Kind::purchased:
            emit purchaseUpdated(addUnfinished(productId, accountToken));
            break;
        case Kind::pendingThenPurchased: {
            // The pending update has no transaction id or token and is not put in the unfinished
            // list. The purchase proper is created and saved on a later turn of the loop.
            StorePurchase pending;
            pending.productId = productId;
            pending.accountToken = accountToken;
            pending.status = StorePurchase::Status::pending;
            emit purchaseUpdated(pending);
            QTimer::singleShot(0, this, [this, productId, accountToken] {
                emit purchaseUpdated(addUnfinished(productId, accountToken));
            });
            break;
        }
        case Kind::late:
            // Already unfinished and saved, so unfinishedTransactions() lists it before
            // releaseLate() signals it.
            m_late.append(addUnfinished(productId, accountToken));
            break;
        case Kind::cancelled:
            emit purchaseError(StoreError{StoreError::Kind::userCancelled, QStringLiteral("cancelled")});
            break;
        case Kind::error:
            emit purchaseError(StoreError{outcome.errorKind, QStringLiteral("scripted error")});
            break;
        case Kind::silence:
            break;
        }
    });
    co_return;
}

QCoro::Task<QList<StorePurchase>> ScriptedStore::unfinishedTransactions()
{
    QList<StorePurchase> copy = m_unfinished; // a member named in co_return would be moved from
    co_return copy;
}

QCoro::Task<> ScriptedStore::finishTransaction(QString transactionId)
{
    // Each call is recorded, even for an id that is unknown or already finished; the unfinished
    // list then stays the same. A late purchase finished here is still signalled by releaseLate().
    finished.append(transactionId);
    m_unfinished.removeIf([&](const StorePurchase& p) { return p.transactionId == transactionId; });
    persist();
    co_return;
}

} // namespace vemora::test
