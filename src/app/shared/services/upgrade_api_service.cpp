/*
 * Fetches the upgrade offer through the shared JSON object call, passing its task on with no query
 * items.
 */
#include "shared/services/upgrade_api_service.h"

#include "shared/core/api_client.h"
#include "shared/core/api_json_call.h"

namespace vemora {

QCoro::Task<ApiResult<UpgradeInfo>> UpgradeApiService::getUpgradeInfo()
{
    return getJsonObject<UpgradeInfo>(m_client, QStringLiteral("/api/v1/config/upgrade"), {},
                                      "upgrade answer is not a JSON object");
}

} // namespace vemora
