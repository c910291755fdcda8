/*
 * Stands in for a platform store by answering from local state alone. Connecting just sets a flag,
 * product queries echo their ids, and a purchase ends in an error signal.
 */
#include "platform/local_store_client.h"

#include <QPointer>
#include <QTimer>

namespace vemora {

QCoro::Task<> LocalStoreClient::startConnection()
{
    m_connected = true;
    co_return;
}

QCoro::Task<QList<StoreProduct>> LocalStoreClient::fetchProducts(QStringList ids)
{
    QList<StoreProduct> products;
    // The id doubles as the title and the price stays empty, so no id is ever rejected.
    for (const QString& id : ids)
        products.append(StoreProduct{id, id, QString()});
    co_return products;
}

QCoro::Task<> LocalStoreClient::requestPurchase(QString productId, QString accountToken)
{
    Q_UNUSED(productId)
    Q_UNUSED(accountToken)
    // Like a platform store: the outcome arrives later, by signal.
    QTimer::singleShot(0, this, [this] {
        // Runs from the event loop after requestPurchase has returned; with this as context, it is
        // dropped if the client is destroyed first.
        emit purchaseError(StoreError{StoreError::Kind::notAvailable, QStringLiteral("当前设备不支持应用内购买")});
    });
    co_return;
}

QCoro::Task<QList<StorePurchase>> LocalStoreClient::unfinishedTransactions() { co_return QList<StorePurchase>{}; }

QCoro::Task<> LocalStoreClient::finishTransaction(QString transactionId)
{
    Q_UNUSED(transactionId)
    co_return;
}

} // namespace vemora
