#include "shared/core/interceptors/token_refresh_interceptor.h"

#include "features/auth/services/token_storage.h"
#include "shared/core/cancel_token.h"
#include "shared/core/interceptors/api_header_interceptor.h"
#include "shared/models/device_info.h"
#include "utils/logger.h"

#include <QCoro/QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace vemora {

// A refresh in progress; waiters resume when it has finished.
class TokenRefreshInterceptor::PendingRefresh : public QObject {
    Q_OBJECT
public:
    bool done = false;
    RefreshResult result;

signals:
    void finished();
};

namespace {

bool isRefreshable(const ApiResponse& response)
{
    if (!response.data.isObject())
        return false;
    const QJsonValue error = response.data.toObject().value(QStringLiteral("error"));
    if (!error.isObject())
        return false;
    const QJsonValue type = error.toObject().value(QStringLiteral("type"));
    if (!type.isString())
        return false;
    const auto kind = api_error_type::fromType(type.toString());
    return kind && api_error_type::shouldAttemptTokenRefresh(*kind);
}

QString bodyText(const ApiResponse& response)
{
    if (response.data.isObject())
        return QString::fromUtf8(QJsonDocument(response.data.toObject()).toJson(QJsonDocument::Compact));
    if (response.data.isArray())
        return QString::fromUtf8(QJsonDocument(response.data.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(response.body.left(200));
}

} // namespace

TokenRefreshInterceptor::TokenRefreshInterceptor(std::shared_ptr<TokenStorage> tokens,
                                                 std::shared_ptr<DeviceInfo> deviceInfo, QString baseUrl,
                                                 TransportTimeouts timeouts, QObject* parent)
    : QObject(parent), m_tokens(std::move(tokens)), m_deviceInfo(std::move(deviceInfo)),
      m_client(new HttpTransport(std::move(baseUrl), timeouts, {{"Content-Type", "application/json"}}, this))
{
}

ApiResponse TokenRefreshInterceptor::synthesizedFailureResponse()
{
    ApiResponse response;
    response.statusCode = 401;
    response.data = QJsonObject{
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("auth_refresh_token_invalid")},
                     {QStringLiteral("message"), QStringLiteral("登录状态异常，请重新登录")}}}};
    response.body = QJsonDocument(response.data.toObject()).toJson(QJsonDocument::Compact);
    return response;
}

QCoro::Task<TokenRefreshInterceptor::Outcome>
TokenRefreshInterceptor::onFailure(HttpFailure failure, std::shared_ptr<CancelToken> cancel,
                                   std::function<void(HttpFailure&)> streamFailureStage)
{
    if (!failure.response() || failure.response()->statusCode != 401)
        co_return Outcome{std::nullopt, std::move(failure)};
    ensureResponseParsed(failure.response());
    // The refresh call itself (the start-up check sends it with the expired
    // access token) is never repaired: sending it again after a refresh would
    // spend its refresh token a second time, and the refusal of that spent
    // token would end the session just renewed.
    if (isRefreshCall(failure.request())) {
        log.d(QStringLiteral("[TokenRefresh] 刷新请求本身不再刷新: ") + bodyText(*failure.response()));
        co_return Outcome{std::nullopt, std::move(failure)};
    }
    if (!isRefreshable(*failure.response())) {
        log.d(QStringLiteral("[TokenRefresh] 非可刷新错误，跳过: ") + bodyText(*failure.response()));
        co_return Outcome{std::nullopt, std::move(failure)};
    }
    log.d(QStringLiteral("[TokenRefresh] 检测到可刷新的 401，开始刷新 token..."));

    QPointer<TokenRefreshInterceptor> self(this);
    auto tokens = m_tokens;
    co_await tokens->load();
    if (!self)
        co_return Outcome{std::nullopt, std::move(failure)};

    // Sent in a session that has ended since (a sign-out, another sign-in):
    // neither refreshed nor sent again with another session's token.
    if (isOfEndedSession(failure.request())) {
        log.d(QStringLiteral("[TokenRefresh] 请求属于已结束的会话，跳过: ") + failure.request().path);
        co_return Outcome{std::nullopt, std::move(failure)};
    }

    // Sent before a refresh that has finished since: the stored token is
    // already new, so send it again at once instead of refreshing once more.
    const QString stored = tokens->accessToken();
    if (!m_pending && !stored.isEmpty()
        && failure.request().header("Authorization") != "Bearer " + stored.toUtf8()) {
        log.d(QStringLiteral("[TokenRefresh] 请求使用了旧 token，直接重试: ") + failure.request().path);
        co_return co_await retry(std::move(failure), std::move(cancel), std::move(streamFailureStage));
    }

    if (auto pending = m_pending) {
        if (!pending->done) {
            ++m_waiting;
            co_await qCoro(pending.get(), &PendingRefresh::finished);
            if (self)
                --m_waiting;
        }
        if (!self)
            co_return Outcome{std::nullopt, std::move(failure)};
        const RefreshResult& result = pending->result;
        if (result.stale)
            co_return Outcome{std::nullopt, std::move(failure)};
        if (result.ok)
            co_return co_await retry(std::move(failure), std::move(cancel), std::move(streamFailureStage));
        if (result.response) {
            co_return Outcome{std::nullopt, HttpFailure(HttpFailureKind::badResponse, failure.request(),
                                                        result.response, std::nullopt, result.message)};
        }
        co_return Outcome{std::nullopt,
                          HttpFailure(result.kind, failure.request(), std::nullopt, std::nullopt, result.message)};
    }

    auto pending = std::make_shared<PendingRefresh>();
    m_pending = pending;
    RefreshResult result = co_await refresh(failure.request().header("Authorization"));
    pending->result = result;
    pending->done = true;
    if (self && m_pending == pending)
        m_pending.reset();
    emit pending->finished();
    if (!self || result.stale)
        co_return Outcome{std::nullopt, std::move(failure)};

    if (result.ok) {
        log.d(QStringLiteral("[TokenRefresh] 刷新成功，重试原请求: ") + failure.request().path);
        co_return co_await retry(std::move(failure), std::move(cancel), std::move(streamFailureStage));
    }
    const HttpFailureKind kind = result.ownKind ? failure.kind() : result.kind;
    co_return Outcome{std::nullopt,
                      HttpFailure(kind, failure.request(), result.response, std::nullopt, result.message)};
}

QCoro::Task<TokenRefreshInterceptor::RefreshResult> TokenRefreshInterceptor::refresh(QByteArray sentAuthorization)
{
    QPointer<TokenRefreshInterceptor> self(this);
    auto tokens = m_tokens;
    const quint64 generation = tokens->generation();
    TokenStorage::RefreshTurn turn = co_await tokens->takeRefreshTurn();
    if (!self)
        co_return RefreshResult{};
    if (tokens->generation() != generation) {
        RefreshResult stale;
        stale.stale = true;
        co_return stale;
    }
    // Another renewal (the start-up check's) ended while this one waited for
    // its turn: the stored pair is new already, and its refresh token unspent.
    const QString stored = tokens->accessToken();
    if (!stored.isEmpty() && sentAuthorization != "Bearer " + stored.toUtf8()) {
        log.d(QStringLiteral("[TokenRefresh] token 已由另一次刷新更新"));
        co_return RefreshResult{true, std::nullopt, HttpFailureKind::badResponse, false, {}};
    }
    const QString refreshToken = tokens->refreshToken();
    if (refreshToken.isEmpty()) {
        log.w(QStringLiteral("[TokenRefresh] refresh token 为空，无法刷新"));
        co_return RefreshResult{false, synthesizedFailureResponse(), HttpFailureKind::badResponse, true, {}};
    }

    std::optional<HttpFailure> failed;
    std::optional<TransportResult> answer;
    try {
        HttpRequestInfo request = m_client->prepare("POST", refreshPath, {},
                                                    QJsonObject{{QStringLiteral("refresh_token"), refreshToken}});
        // The device description as it is now: the interceptor is made before
        // start-up has filled it in. No bearer token.
        const DeviceInfo empty;
        for (const auto& [name, value] : ApiHeaderInterceptor::deviceHeaders(m_deviceInfo ? *m_deviceInfo : empty))
            request.setHeader(name, value);
        answer = co_await m_client->send(std::move(request), nullptr);
    } catch (const HttpFailure& f) {
        failed = f;
    } catch (const std::exception& e) {
        // No answer to judge the refresh token by: the session stays.
        log.w(QStringLiteral("[TokenRefresh] 刷新异常: ") + QString::fromUtf8(e.what()));
        co_return RefreshResult{false, std::nullopt, HttpFailureKind::unknown, false, {}};
    }
    if (!self)
        co_return RefreshResult{};
    if (tokens->generation() != generation) {
        // Signed out or in anew while the refresh was out: its answer belongs
        // to a session that has ended and is dropped.
        log.d(QStringLiteral("[TokenRefresh] 会话已变更，丢弃刷新结果"));
        RefreshResult stale;
        stale.stale = true;
        co_return stale;
    }

    if (failed) {
        if (failed->response())
            co_return RefreshResult{false, failed->response(), failed->kind(), false, failed->message()};
        // No answer at all (time-out, no connection): the refresh token may well
        // be valid still, so the session stays; the request fails with the
        // transport's own kind.
        log.w(QStringLiteral("[TokenRefresh] 刷新请求未完成: ") + toString(failed->kind()));
        co_return RefreshResult{false, std::nullopt, failed->kind(), false, failed->message()};
    }

    try {
        if (!answer->response.data.isObject())
            throw JsonFormatError("refresh answer is not an object");
        const TokenPair pair = TokenPair::fromJson(answer->response.data.toObject());
        if (pair.accessToken.isEmpty())
            throw JsonFormatError("refresh answer without access token");
        if (!co_await tokens->saveRefreshedTokens(pair, generation)) {
            RefreshResult stale;
            stale.stale = true;
            co_return stale;
        }
    } catch (const std::exception& e) {
        // Not a verdict on the refresh token: the session stays, and the
        // request fails as a fault of the server.
        log.w(QStringLiteral("[TokenRefresh] 刷新结果无效: ") + QString::fromUtf8(e.what()));
        co_return RefreshResult{false, std::nullopt, HttpFailureKind::badResponse, false, {}};
    }
    co_return RefreshResult{true, std::nullopt, HttpFailureKind::badResponse, false, {}};
}

bool TokenRefreshInterceptor::isRefreshCall(const HttpRequestInfo& request)
{
    return request.url.path().endsWith(refreshPath) || request.path == refreshPath;
}

bool TokenRefreshInterceptor::isOfEndedSession(const HttpRequestInfo& request) const
{
    const QVariant generation = request.extra.value(ApiHeaderInterceptor::sessionGenerationKey);
    return generation.isValid() && generation.toULongLong() != m_tokens->generation();
}

QCoro::Task<TokenRefreshInterceptor::Outcome>
TokenRefreshInterceptor::retry(HttpFailure failure, std::shared_ptr<CancelToken> cancel,
                               std::function<void(HttpFailure&)> streamFailureStage)
{
    QPointer<TokenRefreshInterceptor> self(this);
    auto tokens = m_tokens;
    co_await tokens->load();
    if (!self)
        co_return Outcome{std::nullopt, std::move(failure)};
    HttpRequestInfo request = failure.request();
    request.setHeader("Authorization", "Bearer " + tokens->accessToken().toUtf8());
    std::optional<HttpFailure> failed;
    try {
        TransportResult result = co_await m_client->send(request, cancel, streamFailureStage);
        co_return Outcome{std::move(result), std::nullopt};
    } catch (const HttpFailure& f) {
        failed = f;
    } catch (const std::exception& e) {
        log.w(QStringLiteral("[TokenRefresh] 重试请求异常: ") + QString::fromUtf8(e.what()));
    }
    if (failed) {
        log.w(QStringLiteral("[TokenRefresh] 重试请求失败: ")
              + (failed->response() ? QString::number(failed->response()->statusCode) : QStringLiteral("null"))
              + QLatin1Char(' ') + request.path);
        co_return Outcome{std::nullopt, std::move(*failed)};
    }
    co_return Outcome{std::nullopt, std::move(failure)};
}

} // namespace vemora

#include "token_refresh_interceptor.moc"
