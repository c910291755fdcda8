#include "features/payment/services/receipt_persistence.h"

#include "features/payment/services/payment_clock.h"
#include "utils/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemora {

namespace {
const QString kPrefix = QStringLiteral("v1_pending_receipt_");
const QString kFileName = QStringLiteral("pending_receipts.json");
// Far above any real outbox (a few hundred bytes a receipt).
constexpr qint64 kMaxFileBytes = 8 * 1024 * 1024;
// How long a writer waits for another one (this or another process).
constexpr int kLockWaitMs = 5000;
// Milliseconds since the epoch that a double holds exactly, far beyond any date.
constexpr double kMaxTimestamp = 9007199254740992.0; // 2^53

std::optional<PendingReceipt> readEntry(const QJsonObject& o)
{
    for (const char* key : {"trade_no", "purchase_token", "transaction_id", "product_id"}) {
        if (!o.value(QLatin1String(key)).isString())
            return std::nullopt;
    }
    const QJsonValue timestamp = o.value(QStringLiteral("timestamp"));
    if (!timestamp.isDouble() || !(std::fabs(timestamp.toDouble()) <= kMaxTimestamp))
        return std::nullopt; // checked before converting: a value beyond qint64 does not convert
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

QString ReceiptPersistence::asidePath() const
{
    const QString base = filePath() + QStringLiteral(".unreadable-") + QString::number(m_now());
    QString path = base;
    for (int n = 1; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = base + QLatin1Char('-') + QString::number(n);
    return path;
}

std::unique_ptr<QLockFile> ReceiptPersistence::lock()
{
    if (!QDir().mkpath(m_folder)) {
        log.e(QStringLiteral("ReceiptPersistence: no folder for the outbox: ") + m_folder);
        return nullptr;
    }
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto lock = std::make_unique<QLockFile>(filePath() + QStringLiteral(".lock"));
    // Short, even steps (QLockFile's own wait doubles its pauses, so a busy
    // writer can starve a waiting one). A lock left by a process that died
    // is taken over.
    const QDeadlineTimer deadline(kLockWaitMs);
    while (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError || deadline.hasExpired()) {
            log.e(QStringLiteral("ReceiptPersistence: outbox is locked by another writer: ") + filePath(),
                  QString::number(int(lock->error())));
            return nullptr;
        }
        QThread::msleep(2);
    }
    return lock;
}

std::optional<QJsonObject> ReceiptPersistence::read(bool locked)
{
    // Only a regular file of at most kMaxFileBytes is read: a link is not
    // followed, and a pipe or a device neither blocks nor streams without end.
    const QByteArray path = QFile::encodeName(filePath());
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    QString refusal;
    QByteArray bytes;
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return QJsonObject{};
        if (error != ELOOP) {
            log.e(QStringLiteral("ReceiptPersistence: cannot read ") + filePath(), QString::fromLocal8Bit(strerror(error)));
            return std::nullopt;
        }
        refusal = QStringLiteral("a link");
    } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            refusal = QStringLiteral("not a regular file");
        } else if (st.st_size > kMaxFileBytes) {
            refusal = QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes);
        } else {
            QFile file;
            if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
                ::close(fd);
                log.e(QStringLiteral("ReceiptPersistence: cannot read ") + filePath(), file.errorString());
                return std::nullopt;
            }
            bytes = file.read(kMaxFileBytes + 1);
            if (bytes.size() > kMaxFileBytes)
                refusal = QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes);
        }
        ::close(fd);
    }
    QJsonParseError error{};
    QJsonDocument doc;
    if (refusal.isEmpty()) {
        doc = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            refusal = error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object");
    }
    if (refusal.isEmpty())
        return doc.object();
    // Kept aside rather than overwritten: it may still hold a paid receipt.
    // Only by a writer holding the lock; a reader without it leaves it be.
    if (!locked) {
        log.e(QStringLiteral("ReceiptPersistence: unreadable outbox left for a writer: ") + filePath(), refusal);
        return std::nullopt;
    }
    const QString aside = asidePath();
    if (!QFile::rename(filePath(), aside)) {
        log.e(QStringLiteral("ReceiptPersistence: unreadable outbox cannot be moved aside: ") + filePath(), refusal);
        return std::nullopt;
    }
    log.e(QStringLiteral("ReceiptPersistence: unreadable outbox moved to ") + aside, refusal);
    return QJsonObject{};
}

bool ReceiptPersistence::write(const QString& path, const QJsonObject& entries)
{
    if (!QDir().mkpath(m_folder))
        return false;
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(entries).toJson(QJsonDocument::Compact));
    return file.commit();
}

bool ReceiptPersistence::save(PendingReceipt receipt)
{
    receipt.timestamp = m_now();
    // The whole change under the lock: another writer (a second copy of the
    // application, the recovery) cannot slip its own between read and write.
    const auto held = lock();
    auto entries = held ? read(true) : std::nullopt;
    if (entries) {
        entries->insert(keyOf(receipt.tradeNo), entryJson(receipt));
        if (write(filePath(), *entries)) {
            log.i(QStringLiteral("ReceiptPersistence: saved for tradeNo ") + receipt.tradeNo);
            return true;
        }
    }
    log.e(QStringLiteral("ReceiptPersistence: save failed: ") + receipt.tradeNo, filePath());
    return false;
}

QList<PendingReceipt> ReceiptPersistence::getAllPending()
{
    // Reading needs no lock (a write replaces the file whole); setting
    // entries aside does. Without the lock the entries are only read.
    const auto held = lock();
    auto entries = read(bool(held));
    if (!entries) {
        log.e(QStringLiteral("ReceiptPersistence: getAllPending failed: ") + filePath());
        return {};
    }
    QList<PendingReceipt> list;
    QJsonObject unreadable;
    for (auto it = entries->constBegin(); it != entries->constEnd(); ++it) {
        if (!it.key().startsWith(kPrefix))
            continue;
        const auto receipt = it.value().isObject() ? readEntry(it.value().toObject()) : std::nullopt;
        if (!receipt || keyOf(receipt->tradeNo) != it.key()) {
            log.e(QStringLiteral("ReceiptPersistence: parse failed for ") + it.key());
            unreadable.insert(it.key(), it.value());
            continue;
        }
        list.append(*receipt);
    }
    if (unreadable.isEmpty() || !held)
        return list;
    // An entry this reader cannot take may still hold a purchase token: it
    // leaves the outbox only once it is safe in a file of its own.
    const QString aside = asidePath();
    if (!write(aside, unreadable)) {
        log.e(QStringLiteral("ReceiptPersistence: unreadable entries cannot be moved aside, kept in ") + filePath());
        return list;
    }
    for (auto it = unreadable.constBegin(); it != unreadable.constEnd(); ++it)
        entries->remove(it.key());
    if (!write(filePath(), *entries))
        log.e(QStringLiteral("ReceiptPersistence: unreadable entries copied to ") + aside
              + QStringLiteral(" but still in ") + filePath());
    else
        log.e(QStringLiteral("ReceiptPersistence: unreadable entries moved to ") + aside);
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
    const auto held = lock();
    auto entries = held ? read(true) : std::nullopt;
    if (entries && !entries->contains(keyOf(tradeNo)))
        return true;
    if (entries) {
        entries->remove(keyOf(tradeNo));
        if (write(filePath(), *entries)) {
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
