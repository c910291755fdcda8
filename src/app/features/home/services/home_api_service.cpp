#include "features/home/services/home_api_service.h"

#include "shared/core/api_client.h"
#include "shared/models/json_fields.h"

namespace vemora {

HomeApiService::HomeApiService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

QCoro::Task<ApiResult<QList<HomeBanner>>> HomeApiService::getBanners()
{
    const auto client = m_client;
    auto call = [client]() -> QCoro::Task<QList<HomeBanner>> {
        const ApiResponse response = co_await client->get(QStringLiteral("/api/v1/config/banners"));
        QList<HomeBanner> banners;
        if (response.data.isNull() || response.data.isUndefined())
            co_return banners;
        if (!response.data.isArray())
            throw JsonFormatError("the banner list is not a list");
        for (const QJsonValue& v : response.data.toArray()) {
            if (!v.isObject())
                throw JsonFormatError("the banner list holds a value that is not an object");
            banners.append(HomeBanner::fromJson(v.toObject()));
        }
        co_return banners;
    };
    co_return co_await tryApiCall(std::move(call));
}

const Provider<HomeApiService> homeApiServiceProvider{
    "homeApiServiceProvider", [](Container& c) { return std::make_shared<HomeApiService>(c.read(apiClientProvider)); }};

} // namespace vemora
