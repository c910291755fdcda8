/*
 * Runs the order service against the fake backend as a logged-in user. The first test follows one
 * order from the price list through payment to the records, on the development routes, where each
 * step uses ids returned by an earlier one. The other two put fixed answers in place of those
 * routes and check how the service reads odd or failing replies.
 */
#include "fake_backend/dev_api_session.h"
#include "fake_backend/backend_test_context.h"
#include "features/auth/providers/auth_provider.h"
#include "features/payment/services/order_api_service.h"
#include "qcoro_test_helpers.h"
#include "store_transaction.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kOrders = QStringLiteral("/api/v1/orders");
const QString kPricing = QStringLiteral("/api/v1/config/pricing/packages");
const QString kVerify = QStringLiteral("/api/v1/payments/apple/verify");

class OrderApiFixture : public ::testing::Test {
protected:
    OrderApiFixture()
    {
        // The routes have to exist before the auth calls below, which are requests to the same
        // backend.
        dev = startDevApi(ctx.backend);
        auto auth = ctx.container.read(authProvider);
        // Waits until the auth state has settled, so that its start-up and the login do not
        // overlap.
        runTask(auth->initialized());
        runTask(auth->loginWithPhoneCode(QStringLiteral("13800000001"), QStringLiteral("123456")));
    }

    std::shared_ptr<OrderApiService> api() { return ctx.container.read(orderApiServiceProvider); }

    BackendTestContext ctx;
    // Declared after ctx and so destroyed first, while the backend it was started on still exists.
    std::unique_ptr<devbackend::DevApi> dev;
};

// The proof ties a transaction id to a product and an order. With the default id, repeated calls
// stand for the same transaction; a different id stands for another payment.
QString signedFor(const QString& orderId, const QString& product, const QString& transaction = QStringLiteral("tx-1"))
{
    return devbackend::signStoreTransaction({transaction, product, orderId, 1}, devbackend::testStoreSigningKey());
}

// Price list, order, lookup, verification and the records, all on the
// development backend's own routes.
TEST_F(OrderApiFixture, anOrderIsCreatedLookedUpVerifiedAndListed)
{
    const auto pricing = runTask(api()->getDubbingPackagePricing());
    ASSERT_TRUE(pricing.isOk()) << pricing.toString().toStdString();
    ASSERT_FALSE(pricing.value().isEmpty());
    const DubbingPackageConfig package = pricing.value().at(1);

    const auto created = runTask(api()->createOrder(CreateOrderRequest::forPackage(package.id)));
    ASSERT_TRUE(created.isOk()) << created.toString().toStdString();
    // forPackage was given only the package id, so this shows that the order is charged at the
    // price from the list.
    EXPECT_EQ(created.value().totalFee, package.iapPrice);
    const QJsonObject body = ctx.backend.requests(kOrders).last().json();
    EXPECT_EQ(body.value("remark"), "");
    EXPECT_EQ(body.value("items").toArray().size(), 1);

    const auto found = runTask(api()->getOrderById(created.value().id));
    ASSERT_TRUE(found.isOk());
    EXPECT_EQ(found.value().tradeNo, created.value().tradeNo);
    EXPECT_EQ(found.value().orderStatus, "pending");

    // A forged signature, another order's token and another product are refused.
    const QString forged = devbackend::signStoreTransaction({"tx-1", package.iapProductId, created.value().id, 1}, "other");
    // Each proof has one thing wrong: the first names the right order and product but is signed
    // with another key, and the other two have the right key but a wrong order or product.
    for (const QString& proof : {forged, signedFor("o-other", package.iapProductId), signedFor(created.value().id, "x")}) {
        const auto refused = runTask(api()->verifyAppleIAP({created.value().tradeNo, proof}));
        ASSERT_TRUE(refused.isErr());
        EXPECT_EQ(refused.error().type(), ApiErrorType::invalidRequest);
    }
    const QString proof = signedFor(created.value().id, package.iapProductId);
    // The refused proofs also carried tx-1, so a refusal neither uses up the transaction nor
    // closes the order.
    EXPECT_TRUE(runTask(api()->verifyAppleIAP({created.value().tradeNo, proof})).isOk());
    EXPECT_EQ(ctx.backend.requests(kVerify).last().json(),
              (QJsonObject{{"trade_no", created.value().tradeNo}, {"signed_transaction", proof}}));
    // The same transaction again is still a success; another one is a conflict.
    EXPECT_TRUE(runTask(api()->verifyAppleIAP({created.value().tradeNo, proof})).isOk());
    // This proof is valid in itself. It is refused because tx-1 has already paid for the order.
    const auto twice = runTask(api()->verifyAppleIAP({created.value().tradeNo, signedFor(created.value().id, package.iapProductId, "tx-2")}));
    ASSERT_TRUE(twice.isErr());
    EXPECT_EQ(twice.error().type(), ApiErrorType::conflict);

    const auto records = runTask(api()->getOrderRecords());
    ASSERT_TRUE(records.isOk()) << records.toString().toStdString();
    // Both states go out as a repeated status key, not as one joined value, and without a cursor
    // argument no next_cursor is sent.
    EXPECT_EQ(ctx.backend.requests(kOrders).last().query.toString(), "status=paid&status=completed&page_size=20");
    ASSERT_FALSE(records.value().data.isEmpty());
    const OrderRecord& mine = records.value().data.first();
    EXPECT_EQ(mine.id, created.value().id);
    // The order was pending when looked up above; the verification moved it to paid.
    EXPECT_EQ(mine.orderStatus, "paid");
    EXPECT_EQ(mine.payMethod, "apple_iap");
    EXPECT_EQ(mine.displayName(), package.name);
}

TEST_F(OrderApiFixture, lookupAndRecordsFailures)
{
    // An empty list and a null both mean that no such order exists. The reply is a 200, so the
    // service itself has to turn it into an error.
    for (const QJsonValue& data : {QJsonValue(QJsonArray{}), QJsonValue(QJsonValue::Null)}) {
        ctx.backend.onJson("GET", kOrders, 200, QJsonObject{{"data", data}});
        const auto missing = runTask(api()->getOrderById(QStringLiteral("o-1")));
        ASSERT_TRUE(missing.isErr());
        EXPECT_EQ(missing.error().type(), ApiErrorType::internalServer);
        EXPECT_EQ(missing.error().toString(), "Exception: 订单不存在");
    }
    EXPECT_EQ(ctx.backend.requests(kOrders).last().query.queryItemValue("id"), "o-1");

    // An empty list is fine here, but the reply has no paging data, and that makes the call fail
    // instead of looking like a last page.
    ctx.backend.onJson("GET", kOrders, 200, QJsonObject{{"data", QJsonArray{}}});
    const auto noPaging = runTask(api()->getOrderRecords(QStringLiteral("c+20")));
    ASSERT_TRUE(noPaging.isErr());
    EXPECT_EQ(noPaging.error().type(), ApiErrorType::internalServer);
    const QUrlQuery query = ctx.backend.requests(kOrders).last().query;
    EXPECT_EQ(query.allQueryItemValues("status"), (QStringList{"paid", "completed"}));
    // The plus sign belongs to the cursor and must not turn into a space on the way.
    EXPECT_EQ(query.queryItemValue("next_cursor", QUrl::FullyDecoded), "c+20");
}

TEST_F(OrderApiFixture, priceListIsReadWholeOrNotAtAll)
{
    // A null body counts as a price list without entries, not as an error.
    ctx.backend.onJson("GET", kPricing, 200, QJsonValue::Null);
    const auto empty = runTask(api()->getDubbingPackagePricing());
    ASSERT_TRUE(empty.isOk());
    EXPECT_TRUE(empty.value().isEmpty());

    // The second entry has no name. An entry that can't be read fails the whole call and is not
    // silently left out.
    ctx.backend.onJson("GET", kPricing, 200, QJsonArray{QJsonObject{{"id", "a"}, {"name", "A"}}, QJsonObject{{"id", "b"}}});
    EXPECT_TRUE(runTask(api()->getDubbingPackagePricing()).isErr());

    ctx.backend.onResponse("POST", kOrders, FakeResponse::error(400, "out_of_stock"));
    const auto refused = runTask(api()->createOrder(CreateOrderRequest::forPackage("a")));
    ASSERT_TRUE(refused.isErr());
    // The type follows the error code in the body, not just the status 400, which would not tell a
    // sold-out package from a bad request.
    EXPECT_EQ(refused.error().type(), ApiErrorType::outOfStock);
    // The reply was built from a code alone, so the message is absent and not an empty text.
    EXPECT_FALSE(refused.error().message().has_value());
}

} // namespace
