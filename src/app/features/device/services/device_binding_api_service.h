#pragma once

#include "features/device/models/device_binding_response.h"
#include "shared/core/api_result.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

namespace vemora {

class ApiClient;

// The client of the backend's device bindings.
class DeviceBindingApiService {
public:
    explicit DeviceBindingApiService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

    // The body is a bare array of bindings.
    QCoro::Task<ApiResult<QList<DeviceBindingResponse>>> listBindings();
    QCoro::Task<ApiResult<DeviceBindingResponse>> createBinding(QString deviceMac, QString deviceName,
                                                                QString deviceUuid, QString firmwareVersion, int pid,
                                                                int uid, int vid);
    QCoro::Task<ApiResult<ApiVoid>> updateBinding(QString id, QString remark);
    QCoro::Task<ApiResult<ApiVoid>> deleteBinding(QString id);

private:
    std::shared_ptr<ApiClient> m_client;
};

// "/api/v1/device-bindings/" followed by the id as one percent-encoded path
// segment, so that an id holding "/", "?" or "#" cannot reach another resource.
QString deviceBindingPath(const QString& id);

} // namespace vemora
