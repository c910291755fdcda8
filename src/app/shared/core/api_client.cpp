/*
 * Runs each backend call through one pipeline. build assembles the request; execute passes it
 * through the header interceptor, sends it, lets the refresh interceptor try to recover a failure,
 * and raises what remains with its ApiError attached. get, post, put and del are thin fronts of
 * request, which returns a complete answer, while stream takes the same path and returns the body
 * as a stream. The client may be deleted while a call is suspended, so execute checks for that
 * before it touches a member again.
 */
#include "shared/core/api_client.h"

#include "config/app_config.h"
#include "features/auth/providers/auth_provider.h"
#include "shared/models/device_info.h"
#include "shared/providers/global_providers.h"

#include <QPointer>

namespace vemora {

const Provider<ApiClient> apiClientProvider{"apiClientProvider", [](Container& c) {
    // The deleter leaves destruction to the event loop, so dropping the last reference inside one
    // of the client's own calls or signals does not destroy it in the middle of that code.
    return std::shared_ptr<ApiClient>(new ApiClient(c.read(deviceInfoProvider), c.read(tokenStorageProvider), &c,
                                                    AppConfig::vmrApiBaseUrl()),
                                      [](ApiClient* client) { client->deleteLater(); });
}};

// The transport and the refresh interceptor are child objects and go with the client; the other
// two interceptors are plain members. None of them may be used once the client is gone.
ApiClient::ApiClient(std::shared_ptr<DeviceInfo> deviceInfo, std::shared_ptr<TokenStorage> tokens,
                     Container* reader, QString baseUrl, TransportTimeouts timeouts, QObject* parent)
    : QObject(parent),
      m_transport(new HttpTransport(baseUrl, timeouts, {{"Content-Type", "application/json"}}, this)),
      m_headers(deviceInfo, tokens),
      m_refresh(new TokenRefreshInterceptor(tokens, deviceInfo, baseUrl, timeouts, this)), m_errors(reader)
{
}

ApiClient::~ApiClient() = default;

HttpRequestInfo ApiClient::build(const QByteArray& method, const QString& path, const QUrlQuery& query,
                                 const RequestBody& data, const RequestOptions& options, bool streamed) const
{
    HttpRequestInfo request = m_transport->prepare(method, path, query, data);
    for (const auto& [name, value] : options.headers)
        request.setHeader(name, value);
    if (!options.accept.isEmpty())
        request.setHeader("Accept", options.accept.toUtf8());
    // Tested for presence, not for value: a given 0 ms is passed on as 0, and without the option
    // the value from prepare stays. A limit of 30 s arrives here as 30000.
    if (options.receiveTimeout)
        request.receiveTimeoutMs = int(options.receiveTimeout->count());
    request.extra = options.extra;
    request.streamed = streamed;
    return request;
}

QCoro::Task<TransportResult> ApiClient::execute(HttpRequestInfo request, std::shared_ptr<CancelToken> cancel)
{
    // Each co_await below can resume after the client has been deleted; this pointer then reads
    // null.
    QPointer<ApiClient> self(this);
    request = co_await m_headers.onRequest(std::move(request));
    if (!self)
        throw HttpFailure(HttpFailureKind::cancel, request);

    // Failures inside a streamed body get their ApiError too; no global
    // handling there (those are transport failures).
    std::function<void(HttpFailure&)> streamStage = [](HttpFailure& f) { ErrorInterceptor::decorate(f); };

    // The failure is carried out of the handler because C++ allows no co_await inside a catch
    // block, and the refresh step has to be awaited.
    std::optional<HttpFailure> failure;
    try {
        co_return co_await m_transport->send(request, cancel, streamStage);
    } catch (const HttpFailure& f) {
        failure = f;
    }
    // With the client gone its refresh interceptor is gone too, so the failure is raised as it
    // stands.
    if (!self)
        throw *failure;

    // The outcome holds either a result that replaces the failure, which the caller then never
    // sees, or the failure to pass on.
    auto outcome = co_await m_refresh->onFailure(std::move(*failure), cancel, streamStage);
    if (outcome.resolved)
        co_return std::move(*outcome.resolved);
    HttpFailure passed = std::move(*outcome.failure);
    // onFailure needs the m_errors member; the static decorate does not, so a deleted client still
    // yields a decorated failure.
    if (self)
        m_errors.onFailure(passed);
    else
        ErrorInterceptor::decorate(passed);
    throw passed;
}

// Arguments are taken by value so that the coroutine owns them across its suspensions.
QCoro::Task<ApiResponse> ApiClient::request(QByteArray method, QString path, QUrlQuery query, RequestBody data,
                                            RequestOptions options, std::shared_ptr<CancelToken> cancel)
{
    HttpRequestInfo prepared = build(method, path, query, data, options, false);
    TransportResult result = co_await execute(std::move(prepared), std::move(cancel));
    co_return std::move(result.response);
}

QCoro::Task<ApiResponse> ApiClient::get(QString path, QUrlQuery query, RequestOptions options,
                                        std::shared_ptr<CancelToken> cancel)
{
    return request("GET", std::move(path), std::move(query), RequestBody{}, std::move(options),
                   std::move(cancel));
}

QCoro::Task<ApiResponse> ApiClient::post(QString path, RequestBody data, RequestOptions options,
                                         std::shared_ptr<CancelToken> cancel)
{
    return request("POST", std::move(path), {}, std::move(data), std::move(options), std::move(cancel));
}

QCoro::Task<ApiResponse> ApiClient::put(QString path, RequestBody data, RequestOptions options,
                                        std::shared_ptr<CancelToken> cancel)
{
    return request("PUT", std::move(path), {}, std::move(data), std::move(options), std::move(cancel));
}

QCoro::Task<ApiResponse> ApiClient::del(QString path, QUrlQuery query, RequestOptions options,
                                        std::shared_ptr<CancelToken> cancel)
{
    return request("DELETE", std::move(path), std::move(query), RequestBody{}, std::move(options),
                   std::move(cancel));
}

QCoro::Task<std::shared_ptr<ApiStream>> ApiClient::stream(QByteArray method, QString path, RequestBody data,
                                                          RequestOptions options,
                                                          std::shared_ptr<CancelToken> cancel, QUrlQuery query)
{
    HttpRequestInfo prepared = build(method, path, query, data, options, true);
    TransportResult result = co_await execute(std::move(prepared), std::move(cancel));
    // A success without a stream is raised as a failure, so callers never receive a null stream.
    // The request is rebuilt from method and path because the prepared one was moved into execute.
    if (!result.stream) {
        HttpRequestInfo request;
        request.method = method;
        request.path = path;
        throw HttpFailure(HttpFailureKind::unknown, request, result.response, std::nullopt, QStringLiteral("no stream"));
    }
    co_return result.stream;
}

} // namespace vemora
