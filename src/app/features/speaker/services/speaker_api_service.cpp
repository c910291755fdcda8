#include "features/speaker/services/speaker_api_service.h"

#include "shared/core/api_client.h"
#include "shared/models/json_fields.h"

#include <QUrl>
#include <QUrlQuery>

namespace vemora {

namespace {
// A query value exactly as given: "+", "%" and the delimiters travel encoded,
// so a server never reads a "+" as a space or a value as a second parameter.
QString queryValue(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }
} // namespace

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
    const auto client = m_client;
    auto call = [client, query]() -> QCoro::Task<SpeakerListResponse> {
        const ApiResponse response = co_await client->get(QStringLiteral("/api/v1/speakers"), query);
        if (!response.data.isObject())
            throw JsonFormatError("the speaker list is not an object");
        co_return SpeakerListResponse::fromJson(response.data.toObject());
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<Speaker>> SpeakerApiService::getSpeakerDetail(qint64 id)
{
    const QList<qint64> ids{id};
    const auto page = co_await getSpeakers(std::nullopt, ids, std::nullopt, 1);
    if (page.isErr())
        co_return ApiErr<Speaker>{page.error()};
    if (page.value().data.isEmpty())
        co_return ApiErr<Speaker>{ApiError(ApiErrorType::notFound, QStringLiteral("发音人不存在"))};
    co_return ApiOk<Speaker>{page.value().data.first()};
}

QCoro::Task<ApiResult<QList<SpeakerCategory>>> SpeakerApiService::getCategories()
{
    const auto client = m_client;
    auto call = [client]() -> QCoro::Task<QList<SpeakerCategory>> {
        const ApiResponse response = co_await client->get(QStringLiteral("/api/v1/speakers/categories"));
        QList<SpeakerCategory> list;
        if (response.data.isNull() || response.data.isUndefined())
            co_return list;
        if (!response.data.isArray())
            throw JsonFormatError("the category list is not a list");
        for (const QJsonValue& v : response.data.toArray()) {
            if (!v.isObject())
                throw JsonFormatError("a category is not an object");
            list.append(SpeakerCategory::fromJson(v.toObject()));
        }
        co_return list;
    };
    co_return co_await tryApiCall(std::move(call));
}

const Provider<SpeakerApiService> speakerApiServiceProvider{
    "speakerApiServiceProvider",
    [](Container& c) { return std::make_shared<SpeakerApiService>(c.read(apiClientProvider)); }};

} // namespace vemora
