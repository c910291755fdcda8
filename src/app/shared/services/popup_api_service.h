#pragma once

#include "shared/core/api_result.h"
#include "shared/models/popup_info.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>

namespace vemora {

class ApiClient;

// Asks the backend which popups belong to a page event.
class PopupApiService {
public:
    explicit PopupApiService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

    // GET /api/v1/config/popups?page=..&event=..; the body is a JSON array
    // (null reads as empty). One unreadable popup fails the whole list.
    QCoro::Task<ApiResult<QList<PopupInfo>>> getPopups(QString page, QString event);

private:
    std::shared_ptr<ApiClient> m_client;
};

} // namespace vemora
