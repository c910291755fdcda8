/*
 * Turns a page and an event into query items and leaves the request and the reading of the list to
 * the shared JSON call.
 */
#include "shared/services/popup_api_service.h"

#include "shared/core/api_client.h"
#include "shared/core/api_json_call.h"

#include <QUrlQuery>

namespace vemora {

namespace {
QUrlQuery popupQuery(const QString& page, const QString& event)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page"), page);
    query.addQueryItem(QStringLiteral("event"), event);
    return query;
}
} // namespace

// Not a coroutine itself: it passes on the call's task, with the query already built from both
// texts.
QCoro::Task<ApiResult<QList<PopupInfo>>> PopupApiService::getPopups(QString page, QString event)
{
    return getJsonList<PopupInfo>(m_client, QStringLiteral("/api/v1/config/popups"), popupQuery(page, event),
                                  "popups answer is not a JSON array", "a popup is not a JSON object",
                                  NullList::empty);
}

} // namespace vemora
