/*
 * Turns each attribution event into a small JSON body and posts it to one endpoint through the
 * shared client.
 */
#include "shared/services/ads_api_service.h"

#include "shared/core/api_client.h"

namespace vemora {

const Provider<AdsApiService> adsApiServiceProvider{"adsApiServiceProvider", [](Container& c) {
    return std::make_shared<AdsApiService>(c.read(apiClientProvider));
}};

namespace {

// Both parameters are taken by value so that the coroutine frame owns them: the tracking methods
// return the task without awaiting it.
QCoro::Task<ApiResult<ApiVoid>> postEvent(std::shared_ptr<ApiClient> client, QJsonObject body)
{
    // The inner coroutine reads client and body from this closure, not from its own frame, so the
    // closure must outlive the request.
    auto post = [client, body]() -> QCoro::Task<> {
        // A refused report is only logged: it never signs the user out.
        RequestOptions options;
        options.extra.insert(ErrorInterceptor::noGlobalHandlingKey, true);
        co_await client->post(QStringLiteral("/api/v1/ads/track-event"), body, options);
    };
    co_return co_await tryApiCall(std::move(post));
}

} // namespace

QCoro::Task<ApiResult<ApiVoid>> AdsApiService::trackRegister()
{
    return postEvent(m_client, QJsonObject{{QStringLiteral("event_type"), QStringLiteral("register")}});
}

QCoro::Task<ApiResult<ApiVoid>> AdsApiService::trackPurchase(qint64 amount)
{
    // The amount goes out unconverted, in fen: 1250 stands for 12.50 yuan.
    return postEvent(m_client, QJsonObject{{QStringLiteral("event_type"), QStringLiteral("purchase")},
                                           {QStringLiteral("amount"), amount}});
}

} // namespace vemora
