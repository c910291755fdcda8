#pragma once

#include "shared/providers/container.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace vemora {

// A completed store transaction that the backend has not accepted yet.
struct PendingReceipt {
    QString tradeNo;
    QString purchaseToken; // the signed transaction, as sent for verification
    QString transactionId;
    QString productId;
    QString orderId;   // "" when unknown
    QString account;   // the buyer's open id; "" when unknown
    qint64 timestamp = 0; // ms since the epoch, when written

    bool operator==(const PendingReceipt&) const = default;
};

// The outbox of signed store transactions: one entry per trade number under
// "v1_pending_receipt_" + trade number, in a private file (owner read and
// write only) of the application's data folder, replaced whole on every write
// so that a crash leaves either the old or the new file. Entries stay until
// the backend has accepted or definitively refused their transaction.
class ReceiptPersistence {
public:
    using Clock = std::function<qint64()>; // ms since the epoch

    explicit ReceiptPersistence(QString folder, Clock now = {});

    static QString keyOf(const QString& tradeNo) { return QStringLiteral("v1_pending_receipt_") + tradeNo; }
    QString filePath() const;

    // Writes (or replaces) the entry of the receipt's trade number, stamped now.
    // False when it could not be written (logged).
    bool save(PendingReceipt receipt);
    // Every readable entry, in key order; unreadable entries are dropped and logged.
    QList<PendingReceipt> getAllPending();
    std::optional<PendingReceipt> find(const QString& tradeNo);
    // False when the entry could not be removed (logged); a missing entry is removed.
    bool remove(const QString& tradeNo);

private:
    std::optional<QJsonObject> read();
    bool write(const QJsonObject& entries);

    QString m_folder;
    Clock m_now;
};

extern const Provider<ReceiptPersistence> receiptPersistenceProvider;

} // namespace vemora
