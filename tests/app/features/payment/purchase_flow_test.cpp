/*
 * Runs whole purchases through PaymentNotifier, from the order on the backend through the store's
 * answer to the verified receipt. A test usually queues an outcome in the scripted store, runs the
 * purchase, and then checks the final state together with what remains in the store, the outbox
 * and the backend. Time limits are reached without waiting: the test waits until the manual clock
 * holds a timer of the expected length and fires it. A transaction can be credited by the purchase
 * that asked for it or, when no purchase claims it, by the ledger listening to the same store.
 */
#include "payment_fixture.h"

#include "features/payment/providers/payment_provider.h"
#include "features/payment/services/payment_service.h"
#include "param_names.h"
#include "platform/local_store_client.h"

#include <QFile>
#include <QTest>

using namespace vemora;
using namespace vemora::test;
using namespace std::chrono_literals;

namespace {

const QString kOrders = QStringLiteral("/api/v1/orders");

class PurchaseFlow : public PaymentFixture {
protected:
    PurchaseFlow() { signIn(); }

    std::shared_ptr<PaymentNotifier> notifier() { return ctx.container.read(paymentStateProvider); }

    // Starts a purchase and runs the loop until its task ends.
    bool buy(const DubbingPackageConfig& p) { return runTask(notifier()->purchaseDubbingPackage(p)); }
    int ordersCreated() const
    {
        int n = 0;
        // The path alone is not enough, since other methods may use it; only a POST creates an
        // order.
        for (const auto& r : ctx.backend.requests(kOrders))
            n += r.method == "POST";
        return n;
    }
    QString failedMessage() const
    {
        // The cast is needed because notifier() is not const. The text returned outside the failed
        // state matches no real message, so a wrong state shows up in the comparison's output.
        const auto* failed = std::get_if<PaymentFailed>(&const_cast<PurchaseFlow*>(this)->notifier()->state());
        return failed ? failed->message : QStringLiteral("<not failed>");
    }
};

TEST_F(PurchaseFlow, aPurchaseIsCreditedFinishedAndLeavesNoReceipt)
{
    const DubbingPackageConfig p = package();
    EXPECT_TRUE(buy(p));
    const auto* success = std::get_if<PaymentSuccess>(&notifier()->state());
    ASSERT_TRUE(success);
    EXPECT_EQ(orderStatus(success->orderId), "paid");
    ASSERT_EQ(store->requests.size(), 1);
    // The order's id travels as the transaction's account token. That is what ties a transaction
    // to its order when it turns up later or beside another one.
    EXPECT_EQ(store->requests.first().accountToken, success->orderId);
    EXPECT_EQ(store->requests.first().productId, p.iapProductId);
    EXPECT_TRUE(store->unfinished().isEmpty());
    EXPECT_EQ(store->finished.size(), 1);
    EXPECT_TRUE(outbox().getAllPending().isEmpty());
    EXPECT_EQ(verifyPosts(), 1);
    // The outbox file is the user's own.
    EXPECT_EQ(QFile::permissions(outbox().filePath()) & 0x0077, QFileDevice::Permissions());
}

// Which states let a new purchase start.
TEST_F(PurchaseFlow, stateGuard)
{
    const DubbingPackageConfig p = package();
    // The store never answers, which holds the first purchase open. Its 300 s timer on the clock
    // shows that it has got as far as waiting for the store.
    store->queue(ScriptedStore::Kind::silence);
    auto first = notifier()->purchaseDubbingPackage(p);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->pending(300s) == 1; }, 10000));
    EXPECT_TRUE(std::holds_alternative<PaymentCreatingOrder>(notifier()->state()));
    // The state still says creatingOrder during the store's dialog. The second purchase must be
    // refused before it reaches the backend, hence the order count of one below.
    EXPECT_FALSE(buy(p)); // while creatingOrder
    EXPECT_EQ(ordersCreated(), 1);
    clock->fire(300s);
    EXPECT_FALSE(runTask(std::move(first)));
    EXPECT_EQ(failedMessage(), "支付超时，请稍后重试");

    EXPECT_TRUE(buy(p)); // from failed
    EXPECT_FALSE(buy(p)); // success waits for reset
    // The timed-out purchase and the successful one made an order each; the attempt refused in the
    // success state made none.
    EXPECT_EQ(ordersCreated(), 2);
    notifier()->reset();
    store->queue(ScriptedStore::Kind::cancelled);
    EXPECT_FALSE(buy(p));
    EXPECT_TRUE(std::holds_alternative<PaymentCancelled>(notifier()->state()));
    EXPECT_TRUE(buy(p)); // from cancelled
    // The cancelled purchase made the third order and this one the fourth. Cancelled, like failed,
    // needs no reset.
    EXPECT_EQ(ordersCreated(), 4);
}

TEST_F(PurchaseFlow, aPackageOutsideTheStoreCreatesOneOrderAndFails)
{
    DubbingPackageConfig p = package();
    // The order is created before the store product is looked at, so a package without one still
    // leaves an order behind, but no store request.
    p.iapProductId.clear();
    EXPECT_FALSE(buy(p));
    EXPECT_EQ(failedMessage(), "该配音包不支持 Apple 支付");
    EXPECT_EQ(ordersCreated(), 1);
    EXPECT_TRUE(store->requests.isEmpty());

    // Here the order itself is refused, and the backend's error type decides the text shown.
    ctx.backend.onResponse("POST", kOrders, FakeResponse::error(422, "out_of_stock"));
    notifier()->reset();
    EXPECT_FALSE(buy(package()));
    EXPECT_EQ(failedMessage(), "库存不足");
}

// One answer of the store and the text the user gets for it. The name becomes part of the test's
// name, so it must be unique and hold only letters, digits or underscores.
struct StoreCase {
    const char* name;
    ScriptedStore::Kind kind;
    StoreError::Kind error;
    const char* message; // null: cancelled
};

class StoreOutcomes : public PurchaseFlow, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreOutcomes, endAsThePurchaseStateSays)
{
    store->queue(GetParam().kind, GetParam().error);
    EXPECT_FALSE(buy(package()));
    if (GetParam().message)
        EXPECT_EQ(failedMessage(), QString::fromUtf8(GetParam().message));
    else
        EXPECT_TRUE(std::holds_alternative<PaymentCancelled>(notifier()->state()));
    // None of these answers brings a transaction, so there is nothing to verify or to finish.
    EXPECT_EQ(verifyPosts(), 0);
    EXPECT_TRUE(store->unfinished().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Purchase, StoreOutcomes,
    ::testing::Values(
        StoreCase{"cancelled", ScriptedStore::Kind::cancelled, StoreError::Kind::unknown, nullptr},
        StoreCase{"unavailable", ScriptedStore::Kind::error, StoreError::Kind::itemUnavailable, "商品不可用"},
        StoreCase{"network", ScriptedStore::Kind::error, StoreError::Kind::networkError, "网络错误，请检查网络连接"},
        StoreCase{"generic", ScriptedStore::Kind::error, StoreError::Kind::unknown, "未知错误，请重启应用后重试"},
        StoreCase{"deferred", ScriptedStore::Kind::error, StoreError::Kind::deferredPayment,
                  "购买请求已提交，等待审批后将自动完成"},
        StoreCase{"interrupted", ScriptedStore::Kind::error, StoreError::Kind::interrupted, "支付被中断，请重试"},
        StoreCase{"notAvailable", ScriptedStore::Kind::error, StoreError::Kind::notAvailable,
                  "当前设备不支持应用内购买"},
        StoreCase{"other", ScriptedStore::Kind::error, StoreError::Kind::other, "支付失败，请稍后重试"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PurchaseFlow, timeLimitsAndUnknownProducts)
{
    const DubbingPackageConfig p = package();
    // The product lookup has its own limit of 30 s, apart from the 300 s for the purchase. It
    // comes first, so no purchase request has reached the store when it expires.
    store->productFetchHangs = true;
    auto lookup = notifier()->purchaseDubbingPackage(p);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->pending(30s) == 1; }, 10000));
    clock->fire(30s);
    EXPECT_FALSE(runTask(std::move(lookup)));
    EXPECT_EQ(failedMessage(), "支付超时，请稍后重试");
    EXPECT_TRUE(store->requests.isEmpty());

    store->productFetchHangs = false;
    // The lookup now answers, but without the package's product; the message names the missing id.
    store->knownProducts = {QStringLiteral("something.else")};
    EXPECT_FALSE(buy(p));
    EXPECT_EQ(failedMessage(), "产品不存在或已下架: " + p.iapProductId);

    // Ends the present connection and refuses new ones. Invalidating the provider makes the next
    // purchase build a new service, which has to connect again.
    store->refuseConnection = true;
    store->endConnection();
    ctx.container.invalidate(paymentServiceProvider);
    EXPECT_FALSE(buy(p));
    EXPECT_EQ(failedMessage(), "支付失败，请稍后重试");
}

TEST_F(PurchaseFlow, failedVerificationsKeepTheReceiptAndTheTransaction)
{
    failVerification();
    const DubbingPackageConfig p = package();
    EXPECT_FALSE(buy(p));
    EXPECT_EQ(failedMessage(), "支付验证失败，将在后台重试");
    // Three attempts with waits of 2 s and 4 s between them. The 30 s and 300 s limits run on the
    // same clock and are filtered out of the list of sleeps below.
    EXPECT_EQ(verifyPosts(), 3);
    EXPECT_EQ(clock->sleptOtherThan({30s, 300s}), (QList<std::chrono::milliseconds>{2s, 4s}));
    // The transaction must stay unfinished and the receipt stay in the outbox, as both are needed
    // to credit the user later. Finishing it here would lose a paid purchase.
    ASSERT_EQ(store->unfinished().size(), 1);
    const QList<PendingReceipt> pending = outbox().getAllPending();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.first().transactionId, store->unfinished().first().transactionId);
    EXPECT_EQ(pending.first().purchaseToken, store->unfinished().first().purchaseToken);
    EXPECT_EQ(pending.first().orderId, store->unfinished().first().accountToken);
    EXPECT_EQ(pending.first().account, account);
    EXPECT_EQ(pending.first().timestamp, clock->now);
}

// Another order's transaction that completes during a purchase is not taken
// for this one, and is credited all the same.
TEST_F(PurchaseFlow, anotherOrdersUpdateIsNotTakenAndStillCredited)
{
    const DubbingPackageConfig cheap = package(0);
    const CreateOrderResponse other = createOrder(cheap);
    ScriptedStore::Outcome outcome;
    // The other order's transaction arrives while this purchase is under way, with other.id as its
    // token. The lambda refers to local variables, which outlive the buy() below.
    outcome.before = [&] { store->announce(store->addUnfinished(cheap.iapProductId, other.id)); };
    store->queue(outcome);
    EXPECT_TRUE(buy(package()));
    const QString mine = std::get<PaymentSuccess>(notifier()->state()).orderId;
    EXPECT_NE(mine, other.id);
    // The purchase can end before the ledger has settled the other order, so the test waits until
    // the store holds neither transaction.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->unfinished().isEmpty(); }, 10000));
    EXPECT_EQ(orderStatus(mine), "paid");
    EXPECT_EQ(orderStatus(other.id), "paid");
    EXPECT_TRUE(outbox().getAllPending().isEmpty());
}

TEST_F(PurchaseFlow, aPurchaseCompletingAfterTheLimitIsSettledByTheLedger)
{
    // The transaction is held back until releaseLate(), well after the page has given up.
    store->queue(ScriptedStore::Kind::late);
    auto purchase = notifier()->purchaseDubbingPackage(package());
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->pending(300s) == 1; }, 10000));
    clock->fire(300s);
    EXPECT_FALSE(runTask(std::move(purchase)));
    EXPECT_EQ(failedMessage(), "支付超时，请稍后重试");
    // Nothing has been verified when the limit passes. The single request counted after the
    // release therefore comes from the ledger, since the purchase's task has already ended.
    EXPECT_EQ(verifyPosts(), 0);

    store->releaseLate();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->unfinished().isEmpty(); }, 10000));
    EXPECT_EQ(orderStatus(store->requests.first().accountToken), "paid");
    EXPECT_EQ(verifyPosts(), 1);
    EXPECT_TRUE(outbox().getAllPending().isEmpty());
}

// A deferred payment ends the page's wait; its later completion is credited.
TEST_F(PurchaseFlow, aDeferredPaymentIsCreditedWhenItCompletes)
{
    store->queue(ScriptedStore::Kind::error, StoreError::Kind::deferredPayment);
    EXPECT_FALSE(buy(package()));
    const QString orderId = store->requests.first().accountToken;
    // The approval arrives as a new transaction that carries the first request's order id, with no
    // purchase running to receive it.
    store->announce(store->addUnfinished(package().iapProductId, orderId));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->unfinished().isEmpty(); }, 10000));
    EXPECT_EQ(orderStatus(orderId), "paid");
}

// Unfinished transactions met before a purchase are verified, never dropped.
TEST_F(PurchaseFlow, transactionsLeftFromBeforeAreSettledFirst)
{
    const DubbingPackageConfig p = package();
    const CreateOrderResponse earlier = createOrder(p);
    // Added without an announcement, so the purchase has to ask the store for unfinished
    // transactions to find it. It must be verified exactly once, even though the ledger knows the
    // same store.
    store->addUnfinished(p.iapProductId, earlier.id);
    EXPECT_TRUE(buy(p));
    EXPECT_EQ(orderStatus(earlier.id), "paid");
    EXPECT_TRUE(store->unfinished().isEmpty());
    EXPECT_EQ(verifyPosts(earlier.tradeNo), 1);
}

// This desktop's store: products are listed, every purchase is refused as
// not available, nothing is ever left unfinished.
TEST(LocalStore, refusesEveryPurchase)
{
    // SharedStore gets a plain pointer here, so the client has to be declared first and thus
    // destroyed last.
    LocalStoreClient client;
    auto shared = std::make_shared<SharedStore>(&client);
    AppleIAPHandler handler(shared, std::make_shared<ManualClock>());
    const auto lookup = runTask(client.fetchProducts({"a", "b"}));
    EXPECT_EQ(lookup.size(), 2);
    try {
        runTask(handler.purchase(QStringLiteral("a"), QStringLiteral("o1")));
        // Reached only if the purchase did not throw; without it the test would pass when the
        // store accepted one.
        ADD_FAILURE() << "a purchase went through";
    } catch (const PaymentException& e) {
        EXPECT_EQ(e.message(), "当前设备不支持应用内购买");
    }
    EXPECT_TRUE(runTask(handler.getUnfinishedTransactions()).isEmpty());
    EXPECT_TRUE(client.isConnected());
    handler.dispose();
    EXPECT_FALSE(client.isConnected());
}

} // namespace
