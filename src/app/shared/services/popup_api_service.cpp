#include "shared/services/popup_api_service.h"

#include "shared/core/api_client.h"

#include <QUrlQuery>

namespace vemora {

namespace {
QList<PopupInfo> readPopups(const QJsonValue& data)
{
    QList<PopupInfo> popups;
    if (data.isNull() || data.isUndefined())
        return popups;
    if (!data.isArray())
        throw JsonFormatError("popups answer is not a JSON array");
    for (const QJsonValue& item : data.toArray()) {
        if (!item.isObject())
            throw JsonFormatError("a popup is not a JSON object");
        popups.append(PopupInfo::fromJson(item.toObject()));
    }
    return popups;
}

QUrlQuery popupQuery(const QString& page, const QString& event)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), page);
    query.addQueryItem(QStringLiteral("event"), event);
    return query;
}
} // namespace

QCoro::Task<ApiResult<QList<PopupInfo>>> PopupApiService::getPopups(QString page, QString event)
{
    auto client = m_client;
    auto fetch = [client, page, event]() -> QCoro::Task<QList<PopupInfo>> {
        const QString path = QStringLiteral("/api/v1/config/popups");
        const QUrlQuery query = popupQuery(page, event);
        const ApiResponse response = co_await client->get(path, query);
        co_return readPopups(response.data);
    };
    co_return co_await tryApiCall(std::move(fetch));
}

} // namespace vemora
