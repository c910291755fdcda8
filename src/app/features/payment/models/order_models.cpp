/*
 * Maps the order endpoints' records to and from JSON: the request that opens an order, the replies
 * with its id and status, and the store payment that settles it. Each fromJson reads the keys its
 * toJson writes, so a key renamed on one side must be renamed on the other. CreateOrderRequest
 * nests CreateOrderItem through the json list helpers.
 */
#include "features/payment/models/order_models.h"

#include "shared/models/json_fields.h"

#include <QJsonArray>

namespace vemora {

CreateOrderItem CreateOrderItem::fromJson(const QJsonObject& json)
{
    CreateOrderItem item;
    item.productType = json::requireString(json, "product_type");
    item.productId = json::requireString(json, "product_id");
    item.quantity = int(json::requireInt(json, "quantity"));
    return item;
}

QJsonObject CreateOrderItem::toJson() const
{
    return {{QStringLiteral("product_type"), productType},
            {QStringLiteral("product_id"), productId},
            {QStringLiteral("quantity"), quantity}};
}

CreateOrderRequest CreateOrderRequest::forPackage(const QString& packageId)
{
    CreateOrderRequest request;
    CreateOrderItem item;
    // Only the product id is set: the item's initializers already supply the type
    // "dubbing_package" and quantity 1, and the remark stays empty.
    item.productId = packageId;
    request.items.append(item);
    return request;
}

CreateOrderRequest CreateOrderRequest::fromJson(const QJsonObject& json)
{
    CreateOrderRequest request;
    request.remark = json::requireString(json, "remark");
    // Fetched raw so that one test covers each bad case: a missing key gives an undefined value,
    // which is no array, just as null or a string is not. An empty array passes.
    const QJsonValue items = json.value(QStringLiteral("items"));
    if (!items.isArray())
        json::fail("items", "is not an array");
    request.items = json::listOf<CreateOrderItem>(items.toArray(), "items");
    return request;
}

QJsonObject CreateOrderRequest::toJson() const
{
    // The remark is written even when empty, because fromJson requires the key.
    return {{QStringLiteral("remark"), remark}, {QStringLiteral("items"), json::arrayOf(items)}};
}

CreateOrderResponse CreateOrderResponse::fromJson(const QJsonObject& json)
{
    CreateOrderResponse r;
    r.id = json::requireString(json, "id");
    r.tradeNo = json::requireString(json, "trade_no");
    r.orderStatus = json::requireString(json, "order_status");
    r.totalFee = json::requireInt(json, "total_fee");
    return r;
}

QJsonObject CreateOrderResponse::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("trade_no"), tradeNo},
            {QStringLiteral("order_status"), orderStatus},
            {QStringLiteral("total_fee"), totalFee}};
}

OrderStatusResponse OrderStatusResponse::fromJson(const QJsonObject& json)
{
    OrderStatusResponse r;
    r.id = json::requireString(json, "id");
    // The one lenient key here, unlike in CreateOrderResponse: a status reply without a trade
    // number is still accepted.
    r.tradeNo = json::stringOr(json, "trade_no");
    r.orderStatus = json::requireString(json, "order_status");
    return r;
}

QJsonObject OrderStatusResponse::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("trade_no"), tradeNo},
            {QStringLiteral("order_status"), orderStatus}};
}

AppleIAPPayRequest AppleIAPPayRequest::fromJson(const QJsonObject& json)
{
    // Fills the struct by position. Both members are strings, so swapping them, here or in the
    // declaration, would still compile and would exchange their values.
    return {json::requireString(json, "trade_no"), json::requireString(json, "signed_transaction")};
}

QJsonObject AppleIAPPayRequest::toJson() const
{
    return {{QStringLiteral("trade_no"), tradeNo}, {QStringLiteral("signed_transaction"), signedTransaction}};
}

QDebug operator<<(QDebug debug, const CreateOrderResponse& value)
{
    // Puts the stream's settings back when the function returns, so noquote() affects this record
    // only.
    QDebugStateSaver saver(debug);
    debug.noquote() << "CreateOrderResponse(" << value.id << ", " << value.tradeNo << ", " << value.orderStatus
                    << ", " << value.totalFee << ')';
    return debug;
}

QDebug operator<<(QDebug debug, const OrderStatusResponse& value)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << "OrderStatusResponse(" << value.id << ", " << value.tradeNo << ", " << value.orderStatus
                    << ')';
    return debug;
}

} // namespace vemora
