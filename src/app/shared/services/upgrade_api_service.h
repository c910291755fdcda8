#pragma once

#include "shared/core/api_result.h"
#include "shared/models/upgrade_info.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace vemora {

class ApiClient;

// Asks the backend whether a newer release exists.
class UpgradeApiService {
public:
    explicit UpgradeApiService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

    // GET /api/v1/config/upgrade; the body must be a JSON object.
    QCoro::Task<ApiResult<UpgradeInfo>> getUpgradeInfo();

private:
    std::shared_ptr<ApiClient> m_client;
};

} // namespace vemora
