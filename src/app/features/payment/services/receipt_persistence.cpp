#include "features/payment/services/receipt_persistence.h"

#include "features/payment/services/payment_clock.h"
#include "utils/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace vemora {

namespace {
const QString kPrefix = QStringLiteral("v1_pending_receipt_");
const QString kFileName = QStringLiteral("pending_receipts.json");

std::optional<PendingReceipt> readEntry(const QJsonObject& o)
{
    for (const char* key : {"trade_no", "purchase_token", "transaction_id", "product_id"}) {
        if (!o.value(QLatin1String(key)).isString())
            return std::nullopt;
    }
    if (!o.value(QStringLiteral("timestamp")).isDouble())
        return std::nullopt;
    for (const char* key : {"order_id", "account"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isNull() && !v.isString())
            return std::nullopt;
    }
    PendingReceipt r;
    r.tradeNo = o.value(QStringLiteral("trade_no")).toString();
    r.purchaseToken = o.value(QStringLiteral("purchase_token")).toString();
    r.transactionId = o.value(QStringLiteral("transaction_id")).toString();
    r.productId = o.value(QStringLiteral("product_id")).toString();
    r.timestamp = qint64(o.value(QStringLiteral("timestamp")).toDouble());
    r.orderId = o.value(QStringLiteral("order_id")).toString();
    r.account = o.value(QStringLiteral("account")).toString();
    return r;
}

QJsonObject entryJson(const PendingReceipt& r)
{
    return {{QStringLiteral("trade_no"), r.tradeNo},
            {QStringLiteral("purchase_token"), r.purchaseToken},
            {QStringLiteral("transaction_id"), r.transactionId},
            {QStringLiteral("product_id"), r.productId},
            {QStringLiteral("timestamp"), r.timestamp},
            {QStringLiteral("order_id"), r.orderId},
            {QStringLiteral("account"), r.account}};
}
} // namespace

ReceiptPersistence::ReceiptPersistence(QString folder, Clock now) : m_folder(std::move(folder)), m_now(std::move(now))
{
    if (!m_now)
        m_now = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

QString ReceiptPersistence::filePath() const { return QDir(m_folder).filePath(kFileName); }

std::optional<QJsonObject> ReceiptPersistence::read()
{
    QFile file(filePath());
    if (!file.exists())
        return QJsonObject{};
    if (!file.open(QIODevice::ReadOnly)) {
        log.e(QStringLiteral("ReceiptPersistence: cannot read ") + filePath(), file.errorString());
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        // Kept aside rather than overwritten: it may still hold a paid receipt.
        const QString aside = filePath() + QStringLiteral(".unreadable-") + QString::number(m_now());
        file.close();
        QFile::rename(filePath(), aside);
        log.e(QStringLiteral("ReceiptPersistence: unreadable outbox moved to ") + aside, error.errorString());
        return QJsonObject{};
    }
    return doc.object();
}

bool ReceiptPersistence::write(const QJsonObject& entries)
{
    if (!QDir().mkpath(m_folder))
        return false;
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact));
    return file.commit();
}

bool ReceiptPersistence::save(PendingReceipt receipt)
{
    receipt.timestamp = m_now();
    auto entries = read();
    if (entries) {
        entries->insert(keyOf(receipt.tradeNo), entryJson(receipt));
        if (write(*entries)) {
            log.i(QStringLiteral("ReceiptPersistence: saved for tradeNo ") + receipt.tradeNo);
            return true;
        }
    }
    log.e(QStringLiteral("ReceiptPersistence: save failed: ") + receipt.tradeNo, filePath());
    return false;
}

QList<PendingReceipt> ReceiptPersistence::getAllPending()
{
    auto entries = read();
    if (!entries) {
        log.e(QStringLiteral("ReceiptPersistence: getAllPending failed: ") + filePath());
        return {};
    }
    QList<PendingReceipt> list;
    bool dropped = false;
    for (auto it = entries->begin(); it != entries->end();) {
        if (!it.key().startsWith(kPrefix)) {
            ++it;
            continue;
        }
        const auto receipt = it.value().isObject() ? readEntry(it.value().toObject()) : std::nullopt;
        if (!receipt || keyOf(receipt->tradeNo) != it.key()) {
            log.e(QStringLiteral("ReceiptPersistence: parse failed for ") + it.key());
            it = entries->erase(it);
            dropped = true;
            continue;
        }
        list.append(*receipt);
        ++it;
    }
    if (dropped && !write(*entries))
        log.e(QStringLiteral("ReceiptPersistence: cannot drop unreadable entries in ") + filePath());
    return list;
}

std::optional<PendingReceipt> ReceiptPersistence::find(const QString& tradeNo)
{
    for (const PendingReceipt& r : getAllPending()) {
        if (r.tradeNo == tradeNo)
            return r;
    }
    return std::nullopt;
}

bool ReceiptPersistence::remove(const QString& tradeNo)
{
    auto entries = read();
    if (entries && !entries->contains(keyOf(tradeNo)))
        return true;
    if (entries) {
        entries->remove(keyOf(tradeNo));
        if (write(*entries)) {
            log.i(QStringLiteral("ReceiptPersistence: removed for tradeNo ") + tradeNo);
            return true;
        }
    }
    log.e(QStringLiteral("ReceiptPersistence: remove failed: ") + tradeNo, filePath());
    return false;
}

const Provider<ReceiptPersistence> receiptPersistenceProvider{"receiptPersistenceProvider", [](Container& c) {
    const auto clock = c.read(paymentClockProvider);
    return std::make_shared<ReceiptPersistence>(
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("receipts")),
        [clock] { return clock->nowMs(); });
}};

} // namespace vemora
