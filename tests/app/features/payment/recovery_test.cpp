#include "payment_fixture.h"

#include "features/auth/providers/auth_provider.h"
#include "features/payment/providers/payment_provider.h"
#include "features/payment/services/payment_recovery.h"
#include "features/profile/providers/profile_provider.h"
#include "shared/core/app_frame_hooks.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

using namespace vemora;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kDay = 24 * 3600 * 1000LL;

class Recovery : public PaymentFixture {
protected:
    Recovery() { signIn(); }

    // A paid store transaction of a fresh order of this account, as a
    // purchase whose verification failed leaves it: unfinished, in the outbox.
    PendingReceipt leftBehind(qint64 age = 0, const QString& buyer = {})
    {
        const DubbingPackageConfig p = package();
        const CreateOrderResponse order = createOrder(p);
        const StorePurchase tx = store->addUnfinished(p.iapProductId, order.id);
        PendingReceipt r{order.tradeNo, tx.purchaseToken, tx.transactionId, tx.productId, order.id,
                         buyer.isEmpty() ? account : buyer, 0};
        clock->now -= age;
        EXPECT_TRUE(outbox().save(r));
        clock->now += age;
        return r;
    }
    bool stillUnfinished(const QString& transactionId) const
    {
        for (const StorePurchase& p : store->unfinished()) {
            if (p.transactionId == transactionId)
                return true;
        }
        return false;
    }
    bool inOutbox(const QString& tradeNo) { return outbox().find(tradeNo).has_value(); }
    void recoverAfterRestart()
    {
        restart();
        runTask(ledger().recover());
    }
};

TEST_F(Recovery, ownEntriesAreVerifiedWhateverTheirAge)
{
    const PendingReceipt fresh = leftBehind();
    const PendingReceipt old = leftBehind(9 * kDay);
    recoverAfterRestart();
    for (const PendingReceipt& r : {fresh, old}) {
        EXPECT_EQ(orderStatus(r.orderId), "paid");
        EXPECT_FALSE(inOutbox(r.tradeNo));
        EXPECT_FALSE(stillUnfinished(r.transactionId));
        // Verified once: the second step does not take the trade up again.
        EXPECT_EQ(verifyPosts(r.tradeNo), 1);
    }
}

TEST_F(Recovery, anotherAccountsEntryIsLeftAlone)
{
    const PendingReceipt theirs = leftBehind(0, QStringLiteral("open-someone-else"));
    store->finishTransaction(theirs.transactionId); // only the entry is left
    recoverAfterRestart();
    EXPECT_TRUE(inOutbox(theirs.tradeNo));
    EXPECT_EQ(verifyPosts(), 0);
}

TEST_F(Recovery, onlyARejectedReceiptIsGivenUpAndEveryOtherFailureIsCreditedLater)
{
    // A receipt whose signed transaction the backend cannot read: it answers
    // that the receipt itself is invalid.
    PendingReceipt refused = leftBehind();
    refused.purchaseToken = QStringLiteral("not-a-signed-transaction");
    ASSERT_TRUE(outbox().save(refused));
    recoverAfterRestart();
    EXPECT_FALSE(inOutbox(refused.tradeNo));
    EXPECT_FALSE(stillUnfinished(refused.transactionId));
    EXPECT_EQ(verifyPosts(refused.tradeNo), 2);

    // Answers that may change: a request error for another reason, a backend
    // that does not know the order yet, a conflict it asks to retry, a refused
    // session, a server fault, a limit.
    struct Answer {
        int status;
        const char* type;
        const char* message;
    };
    const Answer passing[] = {{400, "invalid_request_error", "订单状态异常"},
                              {400, "invalid_request_error", ""},
                              {404, "not_found_error", ""},
                              {409, "conflict_error", ""},
                              {403, "permission_error", ""},
                              {500, "internal_server_error", "交易凭证无效"},
                              {429, "rate_limit_error", ""}};
    QList<PendingReceipt> kept;
    for (const Answer& a : passing) {
        kept.append(leftBehind());
        failVerification(a.status, QString::fromUtf8(a.type), QString::fromUtf8(a.message));
        recoverAfterRestart();
        for (const PendingReceipt& r : kept) {
            EXPECT_TRUE(inOutbox(r.tradeNo)) << a.status << ' ' << a.message;
            EXPECT_TRUE(stillUnfinished(r.transactionId)) << a.status << ' ' << a.message;
        }
    }

    // The next start, with the backend answering again, credits every one.
    restoreVerification();
    recoverAfterRestart();
    for (const PendingReceipt& r : kept) {
        EXPECT_EQ(orderStatus(r.orderId), "paid") << r.tradeNo.toStdString();
        EXPECT_FALSE(inOutbox(r.tradeNo));
        EXPECT_FALSE(stillUnfinished(r.transactionId));
    }
}

// A store transaction that never reached the outbox, while its order cannot
// be looked up.
TEST_F(Recovery, aFailedLookupLeavesTheTransaction)
{
    const DubbingPackageConfig p = package();
    const CreateOrderResponse order = createOrder(p);
    const StorePurchase lost = store->addUnfinished(p.iapProductId, order.id);

    // The lookup fails: nothing is finished.
    ctx.backend.onResponse("GET", QStringLiteral("/api/v1/orders"), FakeResponse::error(503, "internal_server_error"));
    recoverAfterRestart();
    EXPECT_TRUE(stillUnfinished(lost.transactionId));
    EXPECT_EQ(verifyPosts(), 0);
}

TEST_F(Recovery, noSuchOrderFinishesOnlyTheBuyersOwn)
{
    const DubbingPackageConfig p = package();
    // Orders the backend does not know for this account.
    const StorePurchase own = store->addUnfinished(p.iapProductId, QStringLiteral("o-gone"));
    const StorePurchase foreign = store->addUnfinished(p.iapProductId, QStringLiteral("o-elsewhere"));
    ASSERT_TRUE(outbox().save({QStringLiteral("T-gone"), own.purchaseToken, own.transactionId, own.productId,
                               QStringLiteral("o-gone"), account, 0}));
    failVerification(); // the entry itself stays after its own step
    recoverAfterRestart();
    EXPECT_FALSE(stillUnfinished(own.transactionId));
    EXPECT_FALSE(inOutbox(QStringLiteral("T-gone")));
    EXPECT_TRUE(stillUnfinished(foreign.transactionId));
}

TEST_F(Recovery, anUnwritableOutboxLeavesTheTransactionUnfinished)
{
    const DubbingPackageConfig p = package();
    const CreateOrderResponse order = createOrder(p);
    const StorePurchase tx = store->addUnfinished(p.iapProductId, order.id);
    // A file where the outbox folder belongs: nothing can be written there.
    QFile blocker(receiptsDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    failVerification();
    recoverAfterRestart();
    EXPECT_TRUE(stillUnfinished(tx.transactionId));
    EXPECT_EQ(verifyPosts(), 2);
    EXPECT_FALSE(outbox().save({QStringLiteral("T"), QStringLiteral("p"), QStringLiteral("t"), QStringLiteral("x"), {}, {}, 0}));
}

TEST_F(Recovery, nothingRunsSignedOut)
{
    const PendingReceipt r = leftBehind();
    account.clear();
    recoverAfterRestart();
    EXPECT_EQ(verifyPosts(), 0);
    EXPECT_TRUE(stillUnfinished(r.transactionId));
}

TEST_F(Recovery, unreadableEntriesAndAnUnreadableFileAreSetAside)
{
    const PendingReceipt good = leftBehind();
    QFile file(outbox().filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonObject entries = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    entries.insert("v1_pending_receipt_bad", QJsonObject{{"trade_no", "bad"}});
    entries.insert("v1_pending_receipt_text", "not an object");
    QFile out(outbox().filePath());
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(entries).toJson());
    out.close();
    EXPECT_EQ(outbox().getAllPending(), QList<PendingReceipt>{*outbox().find(good.tradeNo)});
    EXPECT_EQ(QJsonDocument::fromJson([&] { QFile f(outbox().filePath()); f.open(QIODevice::ReadOnly); return f.readAll(); }())
                  .object()
                  .size(),
              1);
    // The two entries it could not take went into a file of their own.
    EXPECT_EQ(QDir(receiptsDir()).entryList({"*.unreadable-*"}).size(), 1);

    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("{ broken");
    out.close();
    EXPECT_TRUE(outbox().getAllPending().isEmpty());
    EXPECT_EQ(QDir(receiptsDir()).entryList({"*.unreadable-*"}).size(), 2);
}

// The recovery and a purchase share the store: the purchase keeps its
// connection and no trade is verified twice.
TEST_F(Recovery, besideAPurchase)
{
    const PendingReceipt r = leftBehind();
    restart();
    auto notifier = ctx.container.read(paymentStateProvider);
    store->queue(ScriptedStore::Kind::silence);
    auto purchase = notifier->purchaseDubbingPackage(package());
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->pending(300s) == 1; }, 10000));
    // The purchase settled the earlier transaction before its request.
    EXPECT_EQ(orderStatus(r.orderId), "paid");

    auto recovery = ledger().recover();
    QTest::qWait(50);
    EXPECT_TRUE(store->isConnected());
    const QString orderId = store->requests.last().accountToken;
    store->announce(store->addUnfinished(package().iapProductId, orderId));
    EXPECT_TRUE(runTask(std::move(purchase)));
    runTask(std::move(recovery));
    EXPECT_TRUE(store->isConnected());
    EXPECT_EQ(store->disconnects, 0);
    for (const RecordedRequest& req : ctx.backend.requests(QStringLiteral("/api/v1/payments/apple/verify")))
        EXPECT_EQ(verifyPosts(req.json().value("trade_no").toString()), 1);
    EXPECT_TRUE(store->unfinished().isEmpty());
}

} // namespace

namespace {

// The start-up hook runs the recovery once per sign-in, never signed out.
TEST_F(Recovery, runsOncePerSignInAndNeverSignedOut)
{
    const PendingReceipt r = leftBehind();
    restart();
    auto auth = ctx.container.read(authProvider);
    runTask(auth->localLogout());
    account.clear();
    auto profile = ctx.container.read(profileProvider);
    AppFrameHooks::defaults().recoverPurchases(ctx.container);
    auto recovery = ctx.container.read(paymentRecoveryProvider);
    QTest::qWait(50);
    EXPECT_EQ(recovery->runs(), 0);
    EXPECT_EQ(verifyPosts(), 0);

    signIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recovery->runs() == 1; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !inOutbox(r.tradeNo); }, 10000));
    EXPECT_EQ(orderStatus(r.orderId), "paid");
    runTask(profile->refreshProfile());
    QTest::qWait(50);
    EXPECT_EQ(recovery->runs(), 1);

    runTask(auth->localLogout());
    signIn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return recovery->runs() == 2; }, 10000));
}

} // namespace
