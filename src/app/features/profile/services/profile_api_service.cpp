/*
 * Turns account requests into calls on the shared ApiClient and their JSON answers into typed
 * results. Reads of a single object go through getJsonObject() with a path, a query and the
 * message for an answer of the wrong shape. Sending feedback and unpacking the identities instead
 * run a lambda coroutine through tryApiCall(), which yields the ApiResult. The paged lists ask for
 * 20 entries at a time and send a cursor only when the caller has one.
 */
#include "features/profile/services/profile_api_service.h"

#include "shared/core/api_client.h"
#include "shared/core/api_json_call.h"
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
    // Hands on the helper's task without being a coroutine itself; the empty braces stand for no
    // query.
    return getJsonObject<UserProfile>(m_client, QStringLiteral("/api/v1/users/profile"), {},
                                      "the profile is not an object");
}

QCoro::Task<ApiResult<ApiVoid>> ProfileApiService::submitFeedback(QString content)
{
    // The lambda gets its own copy of the client pointer instead of `this`, so the client lives
    // until the request is over even if the service is released.
    const auto client = m_client;
    const RequestBody body(feedbackBody(content));
    auto call = [client, body]() -> QCoro::Task<> { co_await client->post(QStringLiteral("/api/v1/users/feedback"), body); };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<QList<Identity>>> ProfileApiService::getIdentities(QStringList providers)
{
    QUrlQuery query;
    // addQueryItem() appends and does not replace, so names a and b give "provider=a&provider=b".
    // The encoded form is pure ASCII, which makes the Latin-1 conversion lossless.
    for (const QString& provider : std::as_const(providers))
        query.addQueryItem(QStringLiteral("provider"), QString::fromLatin1(QUrl::toPercentEncoding(provider)));
    const auto client = m_client;
    auto call = [client, query]() -> QCoro::Task<QList<Identity>> {
        const ApiResponse response = co_await client->get(QStringLiteral("/api/v1/user/identities"), query);
        const QJsonObject answer = answerObject(response, "the identities answer is not an object");
        // An empty array is a valid answer that WechatBinding shows as "not bound", so a null list
        // is asked to be refused and not taken as empty.
        co_return answerList<Identity>(answer.value(QStringLiteral("identities")), "\"identities\" is not an array",
                                       "an identity is not an object", NullList::refused);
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
    // The cursor is passed back as the server gave it, only encoded: "a+b=" travels as "a%2Bb%3D".
    if (nextCursor)
        query.addQueryItem(QStringLiteral("next_cursor"), queryValue(*nextCursor));
    return getJsonObject<UserDubbingPackageListResponse>(m_client, QStringLiteral("/api/v1/dubbing-packages"), query,
                                                         "the packages answer is not an object");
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
    return getJsonObject<DubbingConsumptionListResponse>(
        m_client, QStringLiteral("/api/v1/dubbing-packages/consumptions"), query,
        "the consumption answer is not an object");
}

// The client comes from the container that builds the service, so the service uses whatever
// apiClientProvider yields there at that moment.
const Provider<ProfileApiService> profileApiServiceProvider{
    "profileApiServiceProvider",
    [](Container& c) { return std::make_shared<ProfileApiService>(c.read(apiClientProvider)); }};

} // namespace vemora
