#pragma once

#include "platform/store_client.h"

namespace vemora {

// The store client of this desktop, which has no platform store: it connects,
// lists the products asked for, and answers every purchase with the
// not-available error. It never holds a transaction.
class LocalStoreClient : public StoreClient {
    Q_OBJECT
public:
    using StoreClient::StoreClient;

    QCoro::Task<> startConnection() override;
    void endConnection() override { m_connected = false; }
    bool isConnected() const override { return m_connected; }
    QCoro::Task<QList<StoreProduct>> fetchProducts(QStringList ids) override;
    QCoro::Task<> requestPurchase(QString productId, QString accountToken) override;
    QCoro::Task<QList<StorePurchase>> unfinishedTransactions() override;
    QCoro::Task<> finishTransaction(QString transactionId) override;

private:
    bool m_connected = false;
};

} // namespace vemora
