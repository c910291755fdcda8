#pragma once

#include "shared/providers/container.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QLockFile;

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
//
// Every change takes the outbox's lock file, so that two writers (a second
// copy of the application, the recovery beside a purchase) never lose each
// other's receipts. Only a regular file of bounded size is read, never
// through a link. Whatever cannot be read (the whole file, or single entries)
// is moved into a file of its own beside the outbox and logged, never dropped.
class ReceiptPersistence {
public:
    using Clock = std::function<qint64()>; // ms since the epoch

    explicit ReceiptPersistence(QString folder, Clock now = {});

    static QString keyOf(const QString& tradeNo) { return QStringLiteral("v1_pending_receipt_") + tradeNo; }
    QString filePath() const;

    // Writes (or replaces) the entry of the receipt's trade number, stamped now.
    // False when it could not be written (logged).
    bool save(PendingReceipt receipt);
    // Every readable entry, in key order; unreadable entries are moved aside and logged.
    QList<PendingReceipt> getAllPending();
    std::optional<PendingReceipt> find(const QString& tradeNo);
    // False when the entry could not be removed (logged); a missing entry is removed.
    bool remove(const QString& tradeNo);

private:
    // The outbox's lock, held; none when it cannot be had (logged).
    std::unique_ptr<QLockFile> lock();
    // The entries; an unreadable file is moved aside (only when `locked`) and
    // reads as empty. None when it cannot be read or moved.
    std::optional<QJsonObject> read(bool locked);
    bool write(const QString& path, const QJsonObject& entries);
    QString asidePath() const;

    QString m_folder;
    Clock m_now;
};

extern const Provider<ReceiptPersistence> receiptPersistenceProvider;

} // namespace vemora
