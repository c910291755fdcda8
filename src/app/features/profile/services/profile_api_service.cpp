#include "features/profile/services/profile_api_service.h"

#include "shared/core/api_client.h"
#include "shared/models/json_fields.h"

#include <QUrl>
#include <QUrlQuery>

namespace vemora {

namespace {
QJsonObject feedbackBody(const QString& content)
{
    return {{QStringLiteral("content"), content}, {QStringLiteral("platform"), QStringLiteral("android")}};
}
} // namespace

QCoro::Task<ApiResult<UserProfile>> ProfileApiService::getProfile()
{
    const auto client = m_client;
    auto call = [client]() -> QCoro::Task<UserProfile> {
        const ApiResponse response = co_await client->get(QStringLiteral("/api/v1/users/profile"));
        if (!response.data.isObject())
            throw JsonFormatError("the profile is not an object");
        co_return UserProfile::fromJson(response.data.toObject());
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<ApiVoid>> ProfileApiService::submitFeedback(QString content)
{
    const auto client = m_client;
    const RequestBody body(feedbackBody(content));
    auto call = [client, body]() -> QCoro::Task<> { co_await client->post(QStringLiteral("/api/v1/users/feedback"), body); };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<QList<Identity>>> ProfileApiService::getIdentities(QStringList providers)
{
    QUrlQuery query;
    for (const QString& provider : std::as_const(providers))
        query.addQueryItem(QStringLiteral("provider"), QString::fromLatin1(QUrl::toPercentEncoding(provider)));
    const auto client = m_client;
    auto call = [client, query]() -> QCoro::Task<QList<Identity>> {
        const ApiResponse response = co_await client->get(QStringLiteral("/api/v1/user/identities"), query);
        if (!response.data.isObject())
            throw JsonFormatError("the identities answer is not an object");
        const QJsonValue items = response.data.toObject().value(QStringLiteral("identities"));
        if (!items.isArray())
            throw JsonFormatError("\"identities\" is not an array");
        QList<Identity> identities;
        for (const QJsonValue& item : items.toArray()) {
            if (!item.isObject())
                throw JsonFormatError("an identity is not an object");
            identities.append(Identity::fromJson(item.toObject()));
        }
        co_return identities;
    };
    co_return co_await tryApiCall(std::move(call));
}

namespace {
// A query value exactly as given ("+", "%" and delimiters travel encoded).
QString queryValue(const QString& value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); }
} // namespace

QCoro::Task<ApiResult<UserDubbingPackageListResponse>> ProfileApiService::getUserDubbingPackages(
    std::optional<QString> nextCursor)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page_size"), QStringLiteral("20"));
    if (nextCursor)
        query.addQueryItem(QStringLiteral("next_cursor"), queryValue(*nextCursor));
    const auto client = m_client;
    auto call = [client, query]() -> QCoro::Task<UserDubbingPackageListResponse> {
        const ApiResponse response = co_await client->get(QStringLiteral("/api/v1/dubbing-packages"), query);
        if (!response.data.isObject())
            throw JsonFormatError("the packages answer is not an object");
        co_return UserDubbingPackageListResponse::fromJson(response.data.toObject());
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<DubbingConsumptionListResponse>> ProfileApiService::getConsumptions(
    QString userPackageId, std::optional<QString> nextCursor)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("page_size"), QStringLiteral("20"));
    // An empty id still goes out as "user_package_id=" (a null text would drop the "=").
    query.addQueryItem(QStringLiteral("user_package_id"),
                       userPackageId.isEmpty() ? QStringLiteral("") : queryValue(userPackageId));
    if (nextCursor)
        query.addQueryItem(QStringLiteral("next_cursor"), queryValue(*nextCursor));
    const auto client = m_client;
    auto call = [client, query]() -> QCoro::Task<DubbingConsumptionListResponse> {
        const ApiResponse response =
            co_await client->get(QStringLiteral("/api/v1/dubbing-packages/consumptions"), query);
        if (!response.data.isObject())
            throw JsonFormatError("the consumption answer is not an object");
        co_return DubbingConsumptionListResponse::fromJson(response.data.toObject());
    };
    co_return co_await tryApiCall(std::move(call));
}

const Provider<ProfileApiService> profileApiServiceProvider{
    "profileApiServiceProvider",
    [](Container& c) { return std::make_shared<ProfileApiService>(c.read(apiClientProvider)); }};

} // namespace vemora
