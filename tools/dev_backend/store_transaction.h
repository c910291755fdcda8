#pragma once

// Signed store transactions as the backend's verify route checks them: three
// base64url parts "header.payload.signature", the signature an HMAC-SHA256 of
// "header.payload". Only test stores sign with the key below; no real store
// transaction ever carries it.

#include <QByteArray>
#include <QString>

#include <optional>

namespace vemora::devbackend {

struct StoreTransactionClaims {
    QString transactionId;
    QString productId;
    QString appAccountToken; // the order id the purchase was made for
    qint64 purchaseDateMs = 0;
};

// The key of the scripted test store (and the default of the backend's setting).
QByteArray testStoreSigningKey();

QString signStoreTransaction(const StoreTransactionClaims& claims, const QByteArray& key);
// The claims of a transaction whose signature matches `key`; none otherwise.
std::optional<StoreTransactionClaims> readStoreTransaction(const QString& signedTransaction, const QByteArray& key);

} // namespace vemora::devbackend
