/*
 * Turns the sign-in operations into POST requests under /api/v1/auth. A method builds its JSON
 * body and hands it to postFor, which reads the answer into a type, or to postVoid, which ignores
 * the answer's content. The methods are plain functions that pass on the helper's task, and the
 * helpers take their own copy of the client pointer, so a running request does not depend on the
 * service object staying alive.
 */
#include "features/auth/services/auth_api_service.h"

#include "config/client_identity.h"
#include "shared/core/api_client.h"
#include "shared/core/api_json_call.h"

namespace vemora {

// The bodies are built outside the coroutines: g++ 12 cannot take string
// literals into initializer lists inside a coroutine. Lambdas handed to a
// coroutine inside co_await are bound to a local first (see tryApiCall).
namespace {

template<typename T>
QCoro::Task<ApiResult<T>> postFor(std::shared_ptr<ApiClient> client, QString path, QJsonValue body)
{
    return postForJsonObject<T>(std::move(client), std::move(path), RequestBody(body), "answer is not a JSON object");
}

// For endpoints where it only matters that the call went through: the result of post() is dropped,
// and tryApiCall turns the outcome into an ApiResult.
QCoro::Task<ApiResult<ApiVoid>> postVoid(std::shared_ptr<ApiClient> client, QString path, QJsonValue body,
                                         RequestOptions options)
{
    // A coroutine lambda reads its captures from the closure object, not from its own frame, so
    // the closure has to live until the post has ended.
    auto call = [client, path, body, options]() -> QCoro::Task<> {
        co_await client->post(path, body, options);
    };
    co_return co_await tryApiCall(std::move(call));
}

RequestOptions withBearer(const QString& token)
{
    RequestOptions options;
    // An empty token adds no header at all, rather than a bare "Bearer " with nothing behind it.
    if (!token.isEmpty())
        options.headers.append({"Authorization", "Bearer " + token.toUtf8()});
    return options;
}

} // namespace

QCoro::Task<ApiResult<SendCodeResponse>> AuthApiService::sendCode(QString phone, SendCodePurpose purpose)
{
    // The key for the number differs by endpoint: "phone_num" here, "identifier" at login, "phone"
    // when binding.
    return postFor<SendCodeResponse>(m_client, QStringLiteral("/api/v1/auth/send-code"),
                                     QJsonObject{{QStringLiteral("phone_num"), phone},
                                                 {QStringLiteral("country_code"), client_identity::countryCode},
                                                 {QStringLiteral("purpose"), wireText(purpose)}});
}

QCoro::Task<ApiResult<AuthResponse>> AuthApiService::loginWithPhoneCode(QString phone, QString code)
{
    return postFor<AuthResponse>(m_client, QStringLiteral("/api/v1/auth/login"),
                                 QJsonObject{{QStringLiteral("identity_type"), QStringLiteral("phone")},
                                             {QStringLiteral("identifier"), phone},
                                             {QStringLiteral("code"), code},
                                             {QStringLiteral("platform"), client_identity::loginPlatform}});
}

QCoro::Task<ApiResult<AuthResponse>> AuthApiService::loginWithWechat(QString code)
{
    // Same path as the phone login; "identity_type" tells the two apart. No "identifier" goes
    // along, just the code.
    return postFor<AuthResponse>(m_client, QStringLiteral("/api/v1/auth/login"),
                                 QJsonObject{{QStringLiteral("identity_type"), QStringLiteral("wechat")},
                                             {QStringLiteral("code"), code},
                                             {QStringLiteral("wechat_scene"), client_identity::wechatScene},
                                             {QStringLiteral("platform"), client_identity::loginPlatform}});
}

QCoro::Task<ApiResult<ApiVoid>> AuthApiService::bindPhone(QString phone, QString code, QString accessToken)
{
    return postVoid(m_client, QStringLiteral("/api/v1/auth/bind-phone"),
                    QJsonObject{{QStringLiteral("phone"), phone}, {QStringLiteral("code"), code}},
                    withBearer(accessToken));
}

QCoro::Task<ApiResult<BindPhoneResponse>> AuthApiService::bindPhoneWithPending(QString phone, QString code,
                                                                               QString pendingToken)
{
    // Same path as bindPhone(), but without an Authorization header: the pending token travels in
    // the body instead, and the answer is read rather than ignored.
    return postFor<BindPhoneResponse>(m_client, QStringLiteral("/api/v1/auth/bind-phone"),
                                      QJsonObject{{QStringLiteral("phone"), phone},
                                                  {QStringLiteral("code"), code},
                                                  {QStringLiteral("pending_token"), pendingToken}});
}

QCoro::Task<ApiResult<TokenPair>> AuthApiService::refreshToken(QString refreshToken)
{
    return postFor<TokenPair>(m_client, QStringLiteral("/api/v1/auth/refresh-token"),
                              QJsonObject{{QStringLiteral("refresh_token"), refreshToken}});
}

QCoro::Task<ApiResult<ApiVoid>> AuthApiService::logout()
{
    // An undefined JSON value stands for "no body", which is not the same as null or an empty
    // object.
    return postVoid(m_client, QStringLiteral("/api/v1/auth/logout"), QJsonValue::Undefined, {});
}

QCoro::Task<ApiResult<ApiVoid>> AuthApiService::logout(QString accessToken)
{
    // With an empty token this sends the same request as logout() without arguments.
    return postVoid(m_client, QStringLiteral("/api/v1/auth/logout"), QJsonValue::Undefined, withBearer(accessToken));
}

} // namespace vemora
