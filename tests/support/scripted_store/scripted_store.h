#pragma once

#include "platform/store_client.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace vemora::test {

// A platform store for tests. Each purchase request takes the next queued
// outcome (purchased when none is queued). Purchased transactions are signed
// with the test store key that the development backend's verify route checks,
// and stay in the unfinished list, kept in `stateFile`, until finished: a
// second ScriptedStore on the same file is the store after a restart.
class ScriptedStore : public StoreClient {
    Q_OBJECT
public:
    enum class Kind {
        purchased,
        cancelled,
        error,              // a purchase error of `errorKind`
        pendingThenPurchased,
        late,               // purchased, but its update waits for releaseLate()
        silence,            // nothing ever arrives
    };
    struct Outcome {
        Kind kind = Kind::purchased;
        StoreError::Kind errorKind = StoreError::Kind::unknown;
        std::function<void()> before; // runs when the request arrives
    };
    struct Request {
        QString productId;
        QString accountToken;
    };

    explicit ScriptedStore(QString stateFile, QObject* parent = nullptr);

    void queue(Outcome outcome) { m_outcomes.append(std::move(outcome)); }
    void queue(Kind kind, StoreError::Kind errorKind = StoreError::Kind::unknown)
    {
        queue(Outcome{kind, errorKind, {}});
    }

    // A purchased transaction of `productId` for `orderId`, signed and added to
    // the unfinished list (persisted), without an update.
    StorePurchase addUnfinished(const QString& productId, const QString& orderId);
    // Emits a purchased update for it (as a store does for a transaction it completes).
    void announce(const StorePurchase& purchase) { emit purchaseUpdated(purchase); }
    // Delivers the held updates of "late" outcomes.
    void releaseLate();

    QCoro::Task<> startConnection() override;
    void endConnection() override;
    bool isConnected() const override { return m_connected; }
    QCoro::Task<QList<StoreProduct>> fetchProducts(QStringList ids) override;
    QCoro::Task<> requestPurchase(QString productId, QString accountToken) override;
    QCoro::Task<QList<StorePurchase>> unfinishedTransactions() override;
    QCoro::Task<> finishTransaction(QString transactionId) override;

    QList<StorePurchase> unfinished() const { return m_unfinished; }

    // Products the store knows; empty: every product.
    QSet<QString> knownProducts;
    // The product fetch never answers (for the lookup's time limit).
    bool productFetchHangs = false;
    bool refuseConnection = false;

    QList<Request> requests;
    QStringList finished; // transaction ids, in order
    int connects = 0;
    int disconnects = 0;

private:
    void load();
    void persist() const;

    QString m_stateFile;
    QList<Outcome> m_outcomes;
    QList<StorePurchase> m_unfinished;
    QList<StorePurchase> m_late;
    bool m_connected = false;
};

} // namespace vemora::test
