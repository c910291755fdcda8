/*
 * Reads the user's recorded orders page by page and derives the name the records list shows for
 * each. OrderListResponse leaves the paging to PagedResponse, which builds every OrderRecord, and
 * that in turn builds its OrderItemRecords. The toJson methods write the same keys back.
 */
#include "features/payment/models/order_record.h"

#include "shared/models/json_fields.h"

#include <QStringList>

namespace vemora {

OrderItemRecord OrderItemRecord::fromJson(const QJsonObject& json)
{
    OrderItemRecord item;
    item.id = json::requireString(json, "id");
    item.productType = json::stringOr(json, "product_type");
    item.productName = json::stringOr(json, "product_name");
    // An absent quantity counts as one piece, while absent amounts below count as 0 fen. The
    // subtotal is taken as sent, not computed from the other two.
    item.quantity = json::optInt(json, "quantity").value_or(1);
    item.unitPrice = json::optInt(json, "unit_price").value_or(0);
    item.subtotal = json::optInt(json, "subtotal").value_or(0);
    item.itemStatus = json::stringOr(json, "item_status");
    return item;
}

QJsonObject OrderItemRecord::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("product_type"), productType},
            {QStringLiteral("product_name"), productName},
            {QStringLiteral("quantity"), quantity},
            {QStringLiteral("unit_price"), unitPrice},
            {QStringLiteral("subtotal"), subtotal},
            {QStringLiteral("item_status"), itemStatus}};
}

QString OrderRecord::productName() const
{
    // Joining an empty list would give an empty name, hence the fixed text.
    if (items.isEmpty())
        return QStringLiteral("未知商品");
    QStringList names;
    // Items without a name are not skipped: "A" followed by an unnamed item joins to "A、".
    for (const OrderItemRecord& item : items)
        names.append(item.productName);
    return names.join(QStringLiteral("、"));
}

// The refund test comes first, so a refund's items have no effect on its name.
QString OrderRecord::displayName() const { return isRefund() ? QStringLiteral("退款") : productName(); }

OrderRecord OrderRecord::fromJson(const QJsonObject& json)
{
    OrderRecord r;
    r.id = json::requireString(json, "id");
    r.tradeNo = json::requireString(json, "trade_no");
    r.orderType = json::requireString(json, "order_type");
    r.orderStatus = json::requireString(json, "order_status");
    r.totalFee = json::requireInt(json, "total_fee");
    r.feeType = json::stringOr(json, "fee_type", QStringLiteral("CNY"));
    r.payMethod = json::stringOr(json, "pay_method");
    // Stays optional, so an order without a payment time differs from one with an empty text;
    // toJson passes it through json::orNull.
    r.paymentAt = json::optString(json, "payment_at");
    r.createdAt = json::requireString(json, "created_at");
    r.items = json::listOr<OrderItemRecord>(json, "items");
    return r;
}

QJsonObject OrderRecord::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("trade_no"), tradeNo},
            {QStringLiteral("order_type"), orderType},
            {QStringLiteral("order_status"), orderStatus},
            {QStringLiteral("total_fee"), totalFee},
            {QStringLiteral("fee_type"), feeType},
            {QStringLiteral("pay_method"), payMethod},
            {QStringLiteral("payment_at"), json::orNull(paymentAt)},
            {QStringLiteral("created_at"), createdAt},
            {QStringLiteral("items"), json::arrayOf(items)}};
}

OrderListResponse OrderListResponse::fromJson(const QJsonObject& json)
{
    // PagingBlock::required makes the "pagination" object mandatory, so a reply lacking it is not
    // taken for a last page.
    const auto page = PagedResponse<OrderRecord>::fromObjects(json, PagingBlock::required);
    return {page.data, page.pagination};
}

QJsonObject OrderListResponse::toJson() const { return pagedJson(data, pagination); }

QDebug operator<<(QDebug debug, const OrderListResponse& value)
{
    QDebugStateSaver saver(debug);
    // Prints the number of orders rather than their contents, and "none" when no further cursor is
    // set.
    debug.noquote() << "OrderListResponse(" << value.data.size() << " orders, next "
                    << value.pagination.nextCursor.value_or(QStringLiteral("none")) << ')';
    return debug;
}

} // namespace vemora
