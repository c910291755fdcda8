/*
 * Turns the four binding operations into HTTP calls on one shared ApiClient. Listing and creating
 * parse JSON into DeviceBindingResponse, while updating and deleting return only success or an
 * error through tryApiCall.
 */
#include "features/device/services/device_binding_api_service.h"

#include "shared/core/api_client.h"
#include "shared/core/api_json_call.h"
#include "shared/models/json_writer.h"

#include <QUrl>

namespace vemora {

namespace {
const QString kBindings = QStringLiteral("/api/v1/device-bindings");

// The ids arrive as pid, uid, vid but are written as vid, pid, uid. All three are ints, so the
// compiler does not notice a swap at a call. The remark starts empty and is changed through
// updateBinding.
RequestBody createBody(const QString& deviceMac, const QString& deviceName, const QString& deviceUuid,
                      const QString& firmwareVersion, int pid, int uid, int vid)
{
    json::OrderedObject body;
    body.add("device_mac", deviceMac)
        .add("device_name", deviceName)
        .add("device_uuid", deviceUuid)
        .add("vid", vid)
        .add("pid", pid)
        .add("uid", uid)
        .add("firmware_version", firmwareVersion)
        .add("remark", QString());
    return RequestBody::raw(body.toBytes(), QByteArrayLiteral("application/json"));
}
} // namespace

QString deviceBindingPath(const QString& id)
{
    // For example, the id "a/b" gives "/api/v1/device-bindings/a%2Fb".
    return kBindings + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QCoro::Task<ApiResult<QList<DeviceBindingResponse>>> DeviceBindingApiService::listBindings()
{
    return getJsonList<DeviceBindingResponse>(m_client, kBindings, {}, "the bindings list is not an array",
                                              "a binding is not an object", NullList::refused);
}

QCoro::Task<ApiResult<DeviceBindingResponse>> DeviceBindingApiService::createBinding(
    QString deviceMac, QString deviceName, QString deviceUuid, QString firmwareVersion, int pid, int uid, int vid)
{
    const RequestBody data = createBody(deviceMac, deviceName, deviceUuid, firmwareVersion, pid, uid, vid);
    return postForJsonObject<DeviceBindingResponse>(m_client, kBindings, data, "the created binding is not an object");
}

QCoro::Task<ApiResult<ApiVoid>> DeviceBindingApiService::updateBinding(QString id, QString remark)
{
    // The client is copied so that the request does not depend on this service object living until
    // the answer arrives.
    const auto client = m_client;
    const QString path = deviceBindingPath(id);
    const QJsonValue data(QJsonObject{{QStringLiteral("remark"), remark}});
    auto call = [client, path, data]() -> QCoro::Task<> { co_await client->put(path, data); };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<ApiVoid>> DeviceBindingApiService::deleteBinding(QString id)
{
    const auto client = m_client;
    const QString path = deviceBindingPath(id);
    // The lambda carries its own client and path, since tryApiCall takes it over and runs the
    // request from there.
    auto call = [client, path]() -> QCoro::Task<> { co_await client->del(path); };
    co_return co_await tryApiCall(std::move(call));
}

} // namespace vemora
