// The receipt outbox against what can happen to a file on a user's machine:
// two writers at once, entries this version cannot read, and something other
// than a regular file where the outbox belongs.
#include "features/payment/services/receipt_persistence.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

using namespace vemora;

namespace {

constexpr qint64 kNow = 1'760'000'000'000;

PendingReceipt receipt(const QString& tradeNo)
{
    return {tradeNo, QStringLiteral("signed-") + tradeNo, QStringLiteral("tx-") + tradeNo, QStringLiteral("pkg"), {}, {}, 0};
}

class Outbox : public ::testing::Test {
protected:
    QString folder() const { return dir.filePath(QStringLiteral("receipts")); }
    ReceiptPersistence outbox() const { return ReceiptPersistence(folder(), [] { return kNow; }); }

    QJsonObject readFile(const QString& path) const
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    void writeFile(const QJsonObject& entries) const
    {
        QDir().mkpath(folder());
        QFile file(outbox().filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(entries).toJson());
    }
    QStringList asideFiles() const
    {
        return QDir(folder()).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files | QDir::System);
    }
    // Every entry of every file set aside, by key.
    QJsonObject asideEntries() const
    {
        QJsonObject all;
        for (const QString& name : asideFiles()) {
            const QJsonObject o = readFile(QDir(folder()).filePath(name));
            for (auto it = o.begin(); it != o.end(); ++it)
                all.insert(it.key(), it.value());
        }
        return all;
    }

    QTemporaryDir dir;
};

// Two writers at once (a second copy of the application) lose nothing: each
// change of the file holds the lock.
TEST_F(Outbox, twoWritersAtOnceKeepEveryReceipt)
{
    constexpr int kEach = 150;
    auto writer = [this](const QString& prefix, int* saved) {
        ReceiptPersistence mine(folder(), [] { return kNow; });
        for (int i = 0; i < kEach; ++i)
            *saved += mine.save(receipt(prefix + QString::number(i))) ? 1 : 0;
    };
    int savedA = 0;
    int savedB = 0;
    std::thread a(writer, QStringLiteral("A"), &savedA);
    std::thread b(writer, QStringLiteral("B"), &savedB);
    a.join();
    b.join();
    EXPECT_EQ(savedA + savedB, 2 * kEach);
    EXPECT_EQ(outbox().getAllPending().size(), savedA + savedB);
}

// An entry this reader cannot take still holds a purchase token: it moves to
// a file of its own, never away. A timestamp beyond any date is such an entry.
TEST_F(Outbox, unreadableEntriesAreSetAsideWithTheirPurchaseToken)
{
    ASSERT_TRUE(outbox().save(receipt(QStringLiteral("good"))));
    QJsonObject entries = readFile(outbox().filePath());
    QJsonObject numberedOrder = entries.value(QStringLiteral("v1_pending_receipt_good")).toObject();
    numberedOrder[QStringLiteral("trade_no")] = QStringLiteral("num");
    numberedOrder[QStringLiteral("purchase_token")] = QStringLiteral("signed-num");
    numberedOrder[QStringLiteral("order_id")] = 12345;
    QJsonObject farFuture = entries.value(QStringLiteral("v1_pending_receipt_good")).toObject();
    farFuture[QStringLiteral("trade_no")] = QStringLiteral("far");
    farFuture[QStringLiteral("purchase_token")] = QStringLiteral("signed-far");
    farFuture[QStringLiteral("timestamp")] = 1.76e61;
    entries.insert(QStringLiteral("v1_pending_receipt_num"), numberedOrder);
    entries.insert(QStringLiteral("v1_pending_receipt_far"), farFuture);
    writeFile(entries);

    const QList<PendingReceipt> pending = outbox().getAllPending();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.first().tradeNo, "good");
    EXPECT_EQ(readFile(outbox().filePath()).keys(), QStringList{QStringLiteral("v1_pending_receipt_good")});
    const QJsonObject aside = asideEntries();
    EXPECT_EQ(aside.value(QStringLiteral("v1_pending_receipt_num")).toObject().value(QStringLiteral("purchase_token")),
              QStringLiteral("signed-num"));
    EXPECT_EQ(aside.value(QStringLiteral("v1_pending_receipt_far")).toObject().value(QStringLiteral("purchase_token")),
              QStringLiteral("signed-far"));
    // Read again: nothing more moves.
    EXPECT_EQ(outbox().getAllPending(), pending);
    EXPECT_EQ(asideFiles().size(), 1);
}

// Something other than a regular file at the outbox's place is neither
// followed nor read without end: it is moved aside, and saving goes on into a
// fresh file. A link is not followed even to a readable outbox elsewhere.
TEST_F(Outbox, onlyARegularFileIsReadThere)
{
    QTemporaryDir elsewhere;
    const QString foreign = elsewhere.filePath(QStringLiteral("foreign.json"));
    {
        QFile f(foreign);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"v1_pending_receipt_x":{"trade_no":"x","purchase_token":"p","transaction_id":"t","product_id":"k","timestamp":1}})");
    }
    struct Case {
        const char* name;
        std::function<bool(const QString& path)> make;
    };
    const QList<Case> cases{
        {"a pipe", [](const QString& path) { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }},
        {"a link to an endless device", [](const QString& path) { return QFile::link(QStringLiteral("/dev/zero"), path); }},
        {"a link out of the folder", [foreign](const QString& path) { return QFile::link(foreign, path); }},
        {"a file too large", [](const QString& path) {
             QFile f(path);
             return f.open(QIODevice::WriteOnly) && f.resize(9 * 1024 * 1024);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(folder()).removeRecursively();
        QDir().mkpath(folder());
        ASSERT_TRUE(c.make(outbox().filePath()));
        QElapsedTimer clock;
        clock.start();
        EXPECT_TRUE(outbox().getAllPending().isEmpty());
        ASSERT_TRUE(outbox().save(receipt(QStringLiteral("after"))));
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(outbox().getAllPending().size(), 1);
        EXPECT_TRUE(QFileInfo(outbox().filePath()).isFile());
        EXPECT_FALSE(QFileInfo(outbox().filePath()).isSymLink());
        EXPECT_EQ(QDir(folder()).entryList({QStringLiteral("*.unreadable-*")}, QDir::AllEntries | QDir::System).size(), 1);
    }
    // The file the link pointed at was left as it was.
    QFile f(foreign);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("\"x\""));
}

} // namespace
