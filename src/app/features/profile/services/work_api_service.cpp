/*
 * Lists, creates, changes and deletes dubbing works and drafts under one resource path. Finished
 * works and drafts share getWorkList(); only the status text in the query tells them apart.
 * Writing calls prepare path and body first, then run a lambda with copies of them through
 * tryApiCall(), which yields the ApiResult. findWork() sits on top of the two list calls and lets
 * findListed() walk through their pages.
 */
#include "features/profile/services/work_api_service.h"

#include "shared/core/api_client.h"
#include "shared/core/api_json_call.h"
#include "shared/models/json_fields.h"
#include "shared/models/json_writer.h"

#include <QUrl>
#include <QUrlQuery>

namespace vemora {

namespace {
// A query value exactly as given: "+", "%" and the delimiters travel encoded,
// so a server never reads a "+" as a space or a value as a second parameter.
QString queryValue(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }
} // namespace

namespace {
// Built during static initialization, so another file's static initializer must not call
// workPath(): it may run earlier.
const QString kWorks = QStringLiteral("/api/v1/dubbing-works");
}

QString workPath(const QString& id)
{
    // The encoding covers "/" too: the id "a/b" becomes "a%2Fb" and stays one segment.
    return kWorks + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QCoro::Task<ApiResult<WorkListResponse>> WorkApiService::getWorks(QString keyword, std::optional<QString> nextCursor)
{
    return getWorkList(std::move(keyword), std::move(nextCursor), QStringLiteral("completed"));
}

QCoro::Task<ApiResult<WorkListResponse>> WorkApiService::getDrafts(QString keyword, std::optional<QString> nextCursor)
{
    return getWorkList(std::move(keyword), std::move(nextCursor), QStringLiteral("draft"));
}

QCoro::Task<ApiResult<WorkListResponse>> WorkApiService::getWorkList(QString keyword, std::optional<QString> cursor,
                                                                     QString status)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("status"), status);
    query.addQueryItem(QStringLiteral("page_size"), QStringLiteral("20"));
    // A missing cursor or an empty keyword leaves its parameter out. Drafts with the keyword "a&b"
    // and no cursor give "status=draft&page_size=20&keyword=a%26b".
    if (cursor)
        query.addQueryItem(QStringLiteral("next_cursor"), queryValue(*cursor));
    if (!keyword.isEmpty())
        query.addQueryItem(QStringLiteral("keyword"), queryValue(keyword));
    return getJsonObject<WorkListResponse>(m_client, kWorks, query, "the works list is not an object");
}

QCoro::Task<ApiResult<QString>> WorkApiService::createDraft(DraftParam param, QString status)
{
    json::OrderedObject body;
    body.add("status", status).add("param", param.toWire());
    // The body is turned into bytes here and sent raw, so its content type is named explicitly.
    const RequestBody data = RequestBody::raw(body.toBytes(), QByteArrayLiteral("application/json"));
    const auto client = m_client;
    // Captures of a coroutine lambda live in the lambda object, not in the coroutine frame, so
    // that object has to exist until the task it returned has finished.
    auto call = [client, data]() -> QCoro::Task<QString> {
        const ApiResponse response = co_await client->post(kWorks, data);
        co_return json::requireString(answerObject(response, "the answer is not an object"), "id");
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<ApiVoid>> WorkApiService::updateDraft(QString draftId, DraftParam param)
{
    json::OrderedObject body;
    // Only the param goes out; unlike createDraft(), an update sends no status.
    body.add("param", param.toWire());
    const RequestBody data = RequestBody::raw(body.toBytes(), QByteArrayLiteral("application/json"));
    const auto client = m_client;
    const QString path = workPath(draftId);
    auto call = [client, data, path]() -> QCoro::Task<> { co_await client->put(path, data); };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<ApiVoid>> WorkApiService::deleteWorks(QStringList ids, QStringList* deletedIds)
{
    const auto client = m_client;
    for (const QString& id : std::as_const(ids)) {
        const QString path = workPath(id);
        auto call = [client, path]() -> QCoro::Task<> { co_await client->del(path); };
        auto result = co_await tryApiCall(std::move(call));
        // For a, b and c with b failing, a is deleted and recorded, b's error is returned and c is
        // never requested. A notFound answer is a failure here as well; deleteSelected() is what
        // takes it as gone. An empty list succeeds without a request.
        if (result.isErr())
            co_return result;
        if (deletedIds)
            deletedIds->append(id);
    }
    co_return ApiOk<ApiVoid>{};
}

QCoro::Task<WorkLookup> WorkApiService::findWork(bool drafts, std::function<bool(const Work&)> match, int maxPages)
{
    // Runs once per page and uses `this`, so the caller must keep the service alive until the
    // lookup ends, as deleteSelected() does with its `api`. At 20 works a page, the default of 25
    // pages covers 500 works.
    ListPageReader<Work> readPage = [this, drafts](std::optional<QString> cursor) {
        return asListPage<Work>(drafts ? getDrafts(QString(), std::move(cursor))
                                       : getWorks(QString(), std::move(cursor)));
    };
    // Bound to a local before it is awaited.
    QCoro::Task<WorkLookup> looking = findListed<Work>(std::move(readPage), std::move(match), maxPages);
    const WorkLookup lookup = co_await std::move(looking);
    co_return lookup;
}

const Provider<WorkApiService> workApiServiceProvider{
    "workApiServiceProvider",
    [](Container& c) { return std::make_shared<WorkApiService>(c.read(apiClientProvider)); }};

} // namespace vemora
