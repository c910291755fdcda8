#pragma once

#include "features/home/models/banner_models.h"
#include "shared/core/api_result.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace vemora {

class ApiClient;

// The home tab's own request: the carousel's banners. Never throws.
class HomeApiService {
public:
    explicit HomeApiService(std::shared_ptr<ApiClient> client);

    // A missing body is an empty list; a body that is not a list, or a banner
    // that cannot be read, fails the whole request.
    QCoro::Task<ApiResult<QList<HomeBanner>>> getBanners();

private:
    std::shared_ptr<ApiClient> m_client;
};

extern const Provider<HomeApiService> homeApiServiceProvider;

} // namespace vemora
