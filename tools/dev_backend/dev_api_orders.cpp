// DevApi: the price list, orders and store receipts.
#include "dev_api_support.h"

#include "dev_store.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <array>
#include <cmath>

namespace vemora::devbackend {

using namespace vemora::test;

// --- price list, orders and store receipts ----------------------------------------

namespace {
// Returns the first entry with this id. A miss gives an empty object, which the order route tests
// with isEmpty() to turn down unknown products.
QJsonObject packageById(const QJsonArray& packages, const QString& id)
{
    for (const QJsonValue& v : packages) {
        if (v.toObject().value(QStringLiteral("id")).toString() == id)
            return v.toObject();
    }
    return {};
}

// Linear search on one string field. It gives a position rather than the order itself, so that the
// payment route can write a changed order back to the same slot; -1 means no match.
qsizetype orderIndex(const QJsonArray& orders, const char* key, const QString& value)
{
    for (qsizetype i = 0; i < orders.size(); ++i) {
        if (orders.at(i).toObject().value(QLatin1String(key)).toString() == value)
            return i;
    }
    return -1;
}

// What the client sees of an order (the backend's own keys start with "_").
QJsonObject publicOrder(QJsonObject order)
{
    // keys() returns a separate list, so removing entries inside the loop does not disturb the
    // iteration. The order was passed by value, so the stored one keeps its private keys.
    for (const QString& key : order.keys()) {
        if (key.startsWith(QLatin1Char('_')))
            order.remove(key);
    }
    return order;
}
} // namespace

// Registers four handlers around one life cycle: the price list names the packages, POST turns one
// of them into a pending order, GET shows orders, and the verify route moves a pending order to
// paid and grants its package. The private keys written at creation are what verification later
// compares and looks up, so the two handlers must agree on them.
void DevApi::installOrderRoutes()
{
    const QString orders = QStringLiteral("/api/v1/orders");
    // Answers with the bare array. If the catalogue has no such entry, toArray() makes it an empty
    // list, not an error.
    m_backend.on("GET", QStringLiteral("/api/v1/config/pricing/packages"), [this](const Ex& ex) {
        ex->respond(FakeResponse::json(200, m_catalog.value(QStringLiteral("pricing_packages")).toArray()));
    });
    onAuthorizedJson("POST", orders, [this](const Ex& ex, const QString& phone, const QJsonObject& body) {
        const QJsonArray items = body.value(QStringLiteral("items")).toArray();
        // An empty list becomes an empty object, so every malformed body ends up at the single
        // check below.
        const QJsonObject item = items.isEmpty() ? QJsonObject{} : items.first().toObject();
        const QJsonObject package = packageById(m_catalog.value(QStringLiteral("pricing_packages")).toArray(),
                                                item.value(QStringLiteral("product_id")).toString());
        // Exactly one item is accepted, because the fee and the single order line are both taken
        // from one package. Two valid items are refused just like an unknown product.
        if (items.size() != 1 || item.value(QStringLiteral("product_type")) != QLatin1String("dubbing_package") ||
            package.isEmpty()) {
            ex->respond(badRequest(QStringLiteral("商品不存在")));
            return;
        }
        const QString id = m_store->newId(QStringLiteral("o"));
        // The price comes from the catalogue entry; any amount in the request body is ignored.
        const qint64 fee = package.value(QStringLiteral("iap_price")).toInteger();
        // Quantity is fixed at 1, so unit price, subtotal and the order's total are the same
        // number. The line id is the order id with "-1" added.
        const QJsonObject line{{QStringLiteral("id"), id + QStringLiteral("-1")},
                               {QStringLiteral("product_type"), QStringLiteral("dubbing_package")},
                               {QStringLiteral("product_name"), package.value(QStringLiteral("name"))},
                               {QStringLiteral("quantity"), 1},
                               {QStringLiteral("unit_price"), fee},
                               {QStringLiteral("subtotal"), fee},
                               {QStringLiteral("item_status"), QStringLiteral("pending")}};
        // The trade number is "T", fourteen digits of UTC time, then the order id, which keeps two
        // orders made in the same second apart. The two underscore keys remember the package and
        // its store product for the verify route, and publicOrder strips them from listings.
        const QJsonObject order{
            {QStringLiteral("id"), id},
            {QStringLiteral("trade_no"),
             QStringLiteral("T%1%2").arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")), id)},
            {QStringLiteral("order_type"), QStringLiteral("purchase")},
            {QStringLiteral("order_status"), QStringLiteral("pending")},
            {QStringLiteral("total_fee"), fee},
            {QStringLiteral("fee_type"), QStringLiteral("CNY")},
            {QStringLiteral("pay_method"), QString()},
            {QStringLiteral("payment_at"), QJsonValue::Null},
            {QStringLiteral("created_at"), isoNow()},
            {QStringLiteral("items"), QJsonArray{line}},
            {QStringLiteral("_package_id"), package.value(QStringLiteral("id"))},
            {QStringLiteral("_iap_product_id"), package.value(QStringLiteral("iap_product_id"))}};
        // Prepending keeps the newest order first, and the listing relies on that because it does
        // no sorting.
        m_store->user(phone).orders.prepend(order);
        m_store->save(phone);
        // The client needs both identifiers from this answer: the id is matched against the
        // transaction's account token, while the trade number finds the order when payment is
        // verified.
        ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("id"), id},
                                                        {QStringLiteral("trade_no"), order.value(QStringLiteral("trade_no"))},
                                                        {QStringLiteral("order_status"), QStringLiteral("pending")},
                                                        {QStringLiteral("total_fee"), fee}}));
    });
    // One route, two readings: "id" looks one order up; otherwise the records
    // of the statuses asked for, paged, the sample records after the user's own.
    onAuthorized("GET", orders, [this](const Ex& ex, const QString& phone) {
        const QUrlQuery& query = ex->request().query;
        const QJsonArray& own = m_store->user(phone).orders;
        if (query.hasQueryItem(QStringLiteral("id"))) {
            // Only the user's own orders are searched, so a sample record shown in the list cannot
            // be fetched by its id. An unknown id gives status 200 with an empty "data" array, not
            // a 404.
            const qsizetype at = orderIndex(own, "id", queryText(query, "id"));
            const QJsonArray found = at < 0 ? QJsonArray{} : QJsonArray{publicOrder(own.at(at).toObject())};
            ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("data"), found}}));
            return;
        }
        // The parameter may be repeated: status=pending&status=paid selects both. Without it the
        // filter lets every order through.
        const QStringList statuses = query.allQueryItemValues(QStringLiteral("status"), QUrl::FullyDecoded);
        QJsonArray items;
        auto add = [&](const QJsonArray& list) {
            for (const QJsonValue& v : list) {
                if (statuses.isEmpty() || statuses.contains(v.toObject().value(QStringLiteral("order_status")).toString()))
                    items.append(publicOrder(v.toObject()));
            }
        };
        // Filtering and merging come before paging, so page boundaries count only the records that
        // matched. The call order puts the user's own orders ahead of the samples.
        add(own);
        add(m_catalog.value(QStringLiteral("sample_orders")).toArray());
        ex->respond(FakeResponse::json(200, cursorPage(items, query)));
    });
    // Credits an order when the store's signed transaction is genuine and names
    // that order and its package's store product. Verifying the same
    // transaction again is a success; a paid order with another transaction
    // is a conflict.
    onAuthorizedJson(
        "POST", QStringLiteral("/api/v1/payments/apple/verify"),
        [this](const Ex& ex, const QString& phone, const QJsonObject& body) {
            // Held by reference, so the changes to orders and packages below land in the store's
            // user and not in a copy.
            DevUser& user = m_store->user(phone);
            const qsizetype at = orderIndex(user.orders, "trade_no", body.value(QStringLiteral("trade_no")).toString());
            if (at < 0) {
                ex->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("订单不存在")));
                return;
            }
            const auto claims = readStoreTransaction(body.value(QStringLiteral("signed_transaction")).toString(),
                                                     m_options.storeSigningKey);
            // This is a copy; edits to it take effect only through the replace() further down.
            QJsonObject order = user.orders.at(at).toObject();
            // The missing-claims test must come first, since the others dereference it. Matching
            // the account token to the order id ties a transaction to one order, so it cannot pay
            // for a second one.
            if (!claims || claims->appAccountToken != order.value(QStringLiteral("id")).toString()
                || claims->productId != order.value(QStringLiteral("_iap_product_id")).toString()) {
                ex->respond(badRequest(QStringLiteral("交易凭证无效")));
                return;
            }
            // This comes after the claims check, so even a repeated request must carry a valid
            // transaction for this order. Leaving here also keeps a retry from granting the
            // package twice.
            if (order.value(QStringLiteral("order_status")) != QLatin1String("pending")) {
                if (order.value(QStringLiteral("_transaction_id")).toString() == claims->transactionId)
                    ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}}));
                else
                    ex->respond(
                        FakeResponse::error(409, QStringLiteral("conflict_error"), QStringLiteral("订单已支付")));
                return;
            }
            const QString now = isoNow();
            order.insert(QStringLiteral("order_status"), QStringLiteral("paid"));
            order.insert(QStringLiteral("pay_method"), QStringLiteral("apple_iap"));
            order.insert(QStringLiteral("payment_at"), now);
            // Remembered so that a later call can tell a retry of this payment from a different
            // transaction.
            order.insert(QStringLiteral("_transaction_id"), claims->transactionId);
            user.orders.replace(at, order);
            const QJsonObject package = packageById(m_catalog.value(QStringLiteral("pricing_packages")).toArray(),
                                                    order.value(QStringLiteral("_package_id")).toString());
            // A missing unit counts as months, and so does any value other than "day" or "year" in
            // the choice below.
            const QString unit = package.value(QStringLiteral("valid_duration_unit")).toString(QStringLiteral("month"));
            const int length = package.value(QStringLiteral("valid_duration")).toInt();
            const QDateTime start = QDateTime::currentDateTimeUtc();
            // Month and year steps follow the calendar: one month from 31 January ends on the last
            // day of February, because Qt moves a nonexistent date back to the last valid one.
            const QDateTime expiry = unit == QLatin1String("day")    ? start.addDays(length)
                                     : unit == QLatin1String("year") ? start.addYears(length)
                                                                     : start.addMonths(length);
            // The price is the amount stored in the order, while the count and duration are read
            // from the catalogue at the time of payment. The remaining count starts equal to the
            // total.
            user.packages.prepend(QJsonObject{{QStringLiteral("id"), m_store->newId(QStringLiteral("p"))},
                                              {QStringLiteral("price"), order.value(QStringLiteral("total_fee"))},
                                              {QStringLiteral("total_count"), package.value(QStringLiteral("count"))},
                                              {QStringLiteral("remain_count"), package.value(QStringLiteral("count"))},
                                              {QStringLiteral("start_at"), now},
                                              {QStringLiteral("expire_at"), expiry.toString(Qt::ISODateWithMs)},
                                              {QStringLiteral("status"), QStringLiteral("active")}});
            // One save covers both the paid order and the new package, so keep it after both
            // changes and before the answer.
            m_store->save(phone);
            ex->respond(FakeResponse::json(200, QJsonObject{{QStringLiteral("ok"), true}}));
        });
}

} // namespace vemora::devbackend
