#include "features/payment/services/order_api_service.h"

#include "shared/core/api_client.h"
#include "shared/models/json_fields.h"

#include <QUrlQuery>

#include <stdexcept>

namespace vemora {

namespace {
const QString kOrders = QStringLiteral("/api/v1/orders");
const QString kVerify = QStringLiteral("/api/v1/payments/apple/verify");
const QString kPricing = QStringLiteral("/api/v1/config/pricing/packages");

QUrlQuery orderIdQuery(const QString& id)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(QUrl::toPercentEncoding(id)));
    return query;
}

QUrlQuery recordsQuery(const std::optional<QString>& cursor)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("status"), QStringLiteral("paid"));
    query.addQueryItem(QStringLiteral("status"), QStringLiteral("completed"));
    query.addQueryItem(QStringLiteral("page_size"), QStringLiteral("20"));
    if (cursor)
        query.addQueryItem(QStringLiteral("next_cursor"), QString::fromLatin1(QUrl::toPercentEncoding(*cursor)));
    return query;
}
} // namespace

QCoro::Task<ApiResult<CreateOrderResponse>> OrderApiService::createOrder(CreateOrderRequest request)
{
    const auto client = m_client;
    const QJsonValue data(request.toJson());
    auto call = [client, data]() -> QCoro::Task<CreateOrderResponse> {
        const ApiResponse response = co_await client->post(kOrders, data);
        if (!response.data.isObject())
            throw JsonFormatError("the created order is not an object");
        co_return CreateOrderResponse::fromJson(response.data.toObject());
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<OrderStatusResponse>> OrderApiService::getOrderById(QString id)
{
    const auto client = m_client;
    const QUrlQuery query = orderIdQuery(id);
    auto call = [client, query]() -> QCoro::Task<OrderStatusResponse> {
        const ApiResponse response = co_await client->get(kOrders, query);
        if (!response.data.isObject())
            throw JsonFormatError("the order lookup is not an object");
        const QJsonArray list = json::arrayOr(response.data.toObject(), "data");
        if (list.isEmpty())
            throw std::runtime_error(kOrderNotFoundText);
        if (!list.first().isObject())
            json::fail("data", "holds a value that is not an object");
        co_return OrderStatusResponse::fromJson(list.first().toObject());
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<ApiVoid>> OrderApiService::verifyAppleIAP(AppleIAPPayRequest request)
{
    const auto client = m_client;
    const QJsonValue data(request.toJson());
    auto call = [client, data]() -> QCoro::Task<> { co_await client->post(kVerify, data); };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<QList<DubbingPackageConfig>>> OrderApiService::getDubbingPackagePricing()
{
    const auto client = m_client;
    auto call = [client]() -> QCoro::Task<QList<DubbingPackageConfig>> {
        const ApiResponse response = co_await client->get(kPricing);
        QList<DubbingPackageConfig> list;
        if (response.data.isNull() || response.data.isUndefined())
            co_return list;
        if (!response.data.isArray())
            throw JsonFormatError("the price list is not an array");
        for (const QJsonValue& v : response.data.toArray()) {
            if (!v.isObject())
                throw JsonFormatError("a package is not an object");
            list.append(DubbingPackageConfig::fromJson(v.toObject()));
        }
        co_return list;
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<OrderListResponse>> OrderApiService::getOrderRecords(std::optional<QString> nextCursor)
{
    const auto client = m_client;
    const QUrlQuery query = recordsQuery(nextCursor);
    auto call = [client, query]() -> QCoro::Task<OrderListResponse> {
        const ApiResponse response = co_await client->get(kOrders, query);
        if (!response.data.isObject())
            throw JsonFormatError("the order records are not an object");
        co_return OrderListResponse::fromJson(response.data.toObject());
    };
    co_return co_await tryApiCall(std::move(call));
}

const Provider<OrderApiService> orderApiServiceProvider{
    "orderApiServiceProvider",
    [](Container& c) { return std::make_shared<OrderApiService>(c.read(apiClientProvider)); }};

} // namespace vemora
