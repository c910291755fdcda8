#pragma once

#include "features/profile/models/draft_param.h"
#include "features/profile/models/work_list_response.h"
#include "shared/core/api_result.h"
#include "shared/providers/container.h"
#include "shared/providers/list_lookup.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class ApiClient;

// What a look through a whole list of works found.
using WorkLookup = ListLookup<Work>;

// The client of the backend's works resource: finished works and drafts.
class WorkApiService {
public:
    explicit WorkApiService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

    QCoro::Task<ApiResult<WorkListResponse>> getWorks(QString keyword, std::optional<QString> nextCursor = {});
    QCoro::Task<ApiResult<WorkListResponse>> getDrafts(QString keyword, std::optional<QString> nextCursor = {});
    // The new draft's id.
    QCoro::Task<ApiResult<QString>> createDraft(DraftParam param, QString status);
    QCoro::Task<ApiResult<ApiVoid>> updateDraft(QString draftId, DraftParam param);
    // One request after another; the first failure ends the batch. When
    // `deletedIds` is given it receives the ids deleted, in order, also those
    // deleted before a failure (it must outlive the call).
    QCoro::Task<ApiResult<ApiVoid>> deleteWorks(QStringList ids, QStringList* deletedIds = nullptr);
    // Looks through the finished works (or the drafts), page after page and
    // without a keyword, for the first one `match` takes. Stops at the first
    // page that cannot be read, and after `maxPages`.
    QCoro::Task<WorkLookup> findWork(bool drafts, std::function<bool(const Work&)> match, int maxPages = 25);

private:
    QCoro::Task<ApiResult<WorkListResponse>> getWorkList(QString keyword, std::optional<QString> cursor,
                                                         QString status);

    std::shared_ptr<ApiClient> m_client;
};

extern const Provider<WorkApiService> workApiServiceProvider;

// "/api/v1/dubbing-works/" followed by the id as one percent-encoded segment.
QString workPath(const QString& id);

} // namespace vemora
