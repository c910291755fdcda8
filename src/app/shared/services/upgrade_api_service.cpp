#include "shared/services/upgrade_api_service.h"

#include "shared/core/api_client.h"

namespace vemora {

QCoro::Task<ApiResult<UpgradeInfo>> UpgradeApiService::getUpgradeInfo()
{
    auto client = m_client;
    auto fetch = [client]() -> QCoro::Task<UpgradeInfo> {
        const ApiResponse response = co_await client->get(QStringLiteral("/api/v1/config/upgrade"));
        if (!response.data.isObject())
            throw JsonFormatError("upgrade answer is not a JSON object");
        co_return UpgradeInfo::fromJson(response.data.toObject());
    };
    co_return co_await tryApiCall(std::move(fetch));
}

} // namespace vemora
