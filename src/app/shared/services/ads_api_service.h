#pragma once

#include "shared/core/api_result.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace vemora {

class ApiClient;

// Reports the attribution events to the backend.
class AdsApiService {
public:
    explicit AdsApiService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

    QCoro::Task<ApiResult<ApiVoid>> trackRegister();
    // `amount` in fen.
    QCoro::Task<ApiResult<ApiVoid>> trackPurchase(qint64 amount);

private:
    std::shared_ptr<ApiClient> m_client;
};

// The service on the shared client; start-up hands it to OceanEngineTracker.
extern const Provider<AdsApiService> adsApiServiceProvider;

} // namespace vemora
