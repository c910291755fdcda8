/*
 * Builds the speaker requests and passes them to the shared JSON helpers, which yield typed
 * results. A single speaker has no request of its own: getSpeakerDetail() asks getSpeakers() for
 * one id and takes the first entry. Failures travel to the caller inside the ApiResult.
 */
#include "features/speaker/services/speaker_api_service.h"

#include "shared/core/api_client.h"
#include "shared/core/api_json_call.h"
#include "shared/models/json_fields.h"

#include <QUrl>
#include <QUrlQuery>

namespace vemora {

namespace {
// A query value exactly as given: "+", "%" and the delimiters travel encoded,
// so a server never reads a "+" as a space or a value as a second parameter.
QString queryValue(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }
} // namespace

// Repeats "ids" once per id: ids 3 and 7 with page size 2 give page_size=2&ids=3&ids=7. A category
// or cursor that is unset or empty is left out, which asks for speakers of no particular category,
// or for the first page.
QCoro::Task<ApiResult<SpeakerListResponse>> SpeakerApiService::getSpeakers(std::optional<QString> categoryId,
                                                                           QList<qint64> ids,
                                                                           std::optional<QString> nextCursor,
                                                                           int pageSize)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page_size"), QString::number(pageSize));
    for (qint64 id : std::as_const(ids))
        query.addQueryItem(QStringLiteral("ids"), QString::number(id));
    if (categoryId && !categoryId->isEmpty())
        query.addQueryItem(QStringLiteral("category_id"), queryValue(*categoryId));
    if (nextCursor && !nextCursor->isEmpty())
        query.addQueryItem(QStringLiteral("next_cursor"), queryValue(*nextCursor));
    return getJsonObject<SpeakerListResponse>(m_client, QStringLiteral("/api/v1/speakers"), query,
                                              "the speaker list is not an object");
}

QCoro::Task<ApiResult<Speaker>> SpeakerApiService::getSpeakerDetail(qint64 id)
{
    const QList<qint64> ids{id};
    const auto page = co_await getSpeakers(std::nullopt, ids, std::nullopt, 1);
    if (page.isErr())
        co_return ApiErr<Speaker>{page.error()};
    // An answer without the speaker is still a successful request, so it is turned into an error
    // here.
    if (page.value().data.isEmpty())
        co_return ApiErr<Speaker>{ApiError(ApiErrorType::notFound, QStringLiteral("发音人不存在"))};
    co_return ApiOk<Speaker>{page.value().data.first()};
}

QCoro::Task<ApiResult<QList<SpeakerCategory>>> SpeakerApiService::getCategories()
{
    // The two messages tell a wrong outer shape from a wrong element.
    return getJsonList<SpeakerCategory>(m_client, QStringLiteral("/api/v1/speakers/categories"), {},
                                        "the category list is not a list", "a category is not an object",
                                        NullList::empty);
}

const Provider<SpeakerApiService> speakerApiServiceProvider{
    "speakerApiServiceProvider",
    [](Container& c) { return std::make_shared<SpeakerApiService>(c.read(apiClientProvider)); }};

} // namespace vemora
