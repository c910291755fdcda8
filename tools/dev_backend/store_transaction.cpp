/*
 * Signs store purchase claims into a compact JWT-style text and reads them back. Both directions
 * compute an HMAC-SHA256 over the encoded header and payload, so signer and reader must hold the
 * same key. Reading checks the signature before it decodes anything, and every failure gives the
 * same empty result without a reason.
 */
#include "store_transaction.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMessageAuthenticationCode>

namespace vemora::devbackend {

namespace {
QByteArray b64(const QByteArray& bytes)
{
    // Dropping the padding turns a 32-byte signature into 43 characters instead of 44. The reader
    // compares encoded text, so both sides must encode alike.
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}
} // namespace

QByteArray testStoreSigningKey() { return QByteArrayLiteral("vemora-scripted-store-test-key"); }

QString signStoreTransaction(const StoreTransactionClaims& claims, const QByteArray& key)
{
    const QByteArray header = b64(R"({"alg":"HS256","typ":"JWT"})");
    const QJsonObject payload{{QStringLiteral("transactionId"), claims.transactionId},
                              {QStringLiteral("productId"), claims.productId},
                              {QStringLiteral("appAccountToken"), claims.appAccountToken},
                              {QStringLiteral("purchaseDate"), claims.purchaseDateMs}};
    const QByteArray body = header + '.' + b64(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    const QByteArray signature = QMessageAuthenticationCode::hash(body, key, QCryptographicHash::Sha256);
    return QString::fromLatin1(body + '.' + b64(signature));
}

std::optional<StoreTransactionClaims> readStoreTransaction(const QString& signedTransaction, const QByteArray& key)
{
    const QList<QByteArray> parts = signedTransaction.toLatin1().split('.');
    if (parts.size() != 3)
        return std::nullopt;
    // Computed over the parts as received, so the payload's key order does not matter. The
    // header's "alg" is not consulted.
    const QByteArray expected =
        b64(QMessageAuthenticationCode::hash(parts[0] + '.' + parts[1], key, QCryptographicHash::Sha256));
    if (expected != parts[2])
        return std::nullopt;
    // Without the abort flag, invalid characters would be skipped silently.
    const auto decoded = QByteArray::fromBase64Encoding(parts[1], QByteArray::Base64UrlEncoding |
                                                                      QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonObject payload = QJsonDocument::fromJson(*decoded).object();
    StoreTransactionClaims claims;
    claims.transactionId = payload.value(QStringLiteral("transactionId")).toString();
    claims.productId = payload.value(QStringLiteral("productId")).toString();
    claims.appAccountToken = payload.value(QStringLiteral("appAccountToken")).toString();
    claims.purchaseDateMs = payload.value(QStringLiteral("purchaseDate")).toInteger();
    // A payload that is no JSON object yields empty ids and ends here. A missing appAccountToken
    // or purchaseDate passes, as an empty text or 0.
    if (claims.transactionId.isEmpty() || claims.productId.isEmpty())
        return std::nullopt;
    return claims;
}

} // namespace vemora::devbackend
