/*
 * Maps order and payment operations onto backend HTTP calls and returns each outcome as an
 * ApiResult. Simple requests go straight to the shared JSON helpers, which take the path and the
 * text for an answer of the wrong shape. The order lookup and the purchase verification build
 * their own coroutine and pass it to tryApiCall(). The service holds nothing but the API client.
 */
#include "features/payment/services/order_api_service.h"

#include "shared/core/api_client.h"
#include "shared/core/api_json_call.h"
#include "shared/models/json_fields.h"

#include <QUrlQuery>

#include <stdexcept>

namespace vemora {

namespace {
// Serves three operations: a POST creates an order, a GET with an id looks one up, and a GET with
// status filters lists records.
const QString kOrders = QStringLiteral("/api/v1/orders");
const QString kVerify = QStringLiteral("/api/v1/payments/apple/verify");
const QString kPricing = QStringLiteral("/api/v1/config/pricing/packages");

QUrlQuery orderIdQuery(const QString& id)
{
    QUrlQuery query;
    // QUrlQuery leaves a plus sign as it is, and servers often read that as a space. Encoding
    // first turns "a+b" into "a%2Bb".
    query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(QUrl::toPercentEncoding(id)));
    return query;
}

QUrlQuery recordsQuery(const std::optional<QString>& cursor)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("status"), QStringLiteral("paid"));
    // addQueryItem() appends and does not replace, so the query carries both filters:
    // status=paid&status=completed&page_size=20.
    query.addQueryItem(QStringLiteral("status"), QStringLiteral("completed"));
    query.addQueryItem(QStringLiteral("page_size"), QStringLiteral("20"));
    // Without a cursor the parameter is left out entirely, which asks for the first page.
    if (cursor)
        query.addQueryItem(QStringLiteral("next_cursor"), QString::fromLatin1(QUrl::toPercentEncoding(*cursor)));
    return query;
}
} // namespace

QCoro::Task<ApiResult<CreateOrderResponse>> OrderApiService::createOrder(CreateOrderRequest request)
{
    return postForJsonObject<CreateOrderResponse>(m_client, kOrders, QJsonValue(request.toJson()),
                                                  "the created order is not an object");
}

QCoro::Task<ApiResult<OrderStatusResponse>> OrderApiService::getOrderById(QString id)
{
    // Copying the shared pointer keeps the client alive during the request even if this service is
    // destroyed meanwhile.
    const auto client = m_client;
    const QUrlQuery query = orderIdQuery(id);
    // The captures live in the lambda object and not in the coroutine frame, so the lambda is
    // moved into tryApiCall() instead of being called here.
    auto call = [client, query]() -> QCoro::Task<OrderStatusResponse> {
        const ApiResponse response = co_await client->get(kOrders, query);
        const QJsonArray list = json::arrayOr(answerObject(response, "the order lookup is not an object"), "data");
        // Thrown inside the call, so a missing order takes the same path through tryApiCall() as a
        // failed request.
        if (list.isEmpty())
            throw std::runtime_error(kOrderNotFoundText);
        co_return OrderStatusResponse::fromJson(json::elementObject(list.first(), "data"));
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<ApiVoid>> OrderApiService::verifyAppleIAP(AppleIAPPayRequest request)
{
    const auto client = m_client;
    const QJsonValue data(request.toJson());
    // The response is dropped, which leaves an exception from post() as the only sign of failure.
    auto call = [client, data]() -> QCoro::Task<> { co_await client->post(kVerify, data); };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<QList<DubbingPackageConfig>>> OrderApiService::getDubbingPackagePricing()
{
    return getJsonList<DubbingPackageConfig>(m_client, kPricing, {}, "the price list is not an array",
                                             "a package is not an object", NullList::empty);
}

QCoro::Task<ApiResult<OrderListResponse>> OrderApiService::getOrderRecords(std::optional<QString> nextCursor)
{
    return getJsonObject<OrderListResponse>(m_client, kOrders, recordsQuery(nextCursor),
                                            "the order records are not an object");
}

const Provider<OrderApiService> orderApiServiceProvider{
    "orderApiServiceProvider",
    [](Container& c) { return std::make_shared<OrderApiService>(c.read(apiClientProvider)); }};

} // namespace vemora
