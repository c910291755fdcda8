/*
 * Requests the carousel's banners through the shared API client as one typed list, and offers the
 * service through a provider that builds it on the container's client.
 */
#include "features/home/services/home_api_service.h"

#include "shared/core/api_client.h"
#include "shared/core/api_json_call.h"
#include "shared/models/json_fields.h"

namespace vemora {

HomeApiService::HomeApiService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

QCoro::Task<ApiResult<QList<HomeBanner>>> HomeApiService::getBanners()
{
    // The two messages keep a body of the wrong shape apart from a list with a wrong element.
    return getJsonList<HomeBanner>(m_client, QStringLiteral("/api/v1/config/banners"), {},
                                   "the banner list is not a list",
                                   "the banner list holds a value that is not an object", NullList::empty);
}

const Provider<HomeApiService> homeApiServiceProvider{
    "homeApiServiceProvider", [](Container& c) { return std::make_shared<HomeApiService>(c.read(apiClientProvider)); }};

} // namespace vemora
