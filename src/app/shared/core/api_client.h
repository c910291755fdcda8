#pragma once

#include "shared/core/api_stream.h"
#include "shared/core/cancel_token.h"
#include "shared/core/http_failure.h"
#include "shared/core/http_transport.h"
#include "shared/core/interceptors/api_header_interceptor.h"
#include "shared/core/interceptors/error_interceptor.h"
#include "shared/core/interceptors/token_refresh_interceptor.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QUrlQuery>

#include <chrono>
#include <memory>
#include <optional>

namespace vemora {

struct DeviceInfo;
class TokenStorage;

// Per-request options. Not an aggregate on purpose: g++ 12 destroys an
// aggregate temporary made inside a co_await operand twice (see tryApiCall).
struct RequestOptions {
    RequestOptions() {}

    // Extra headers; the header interceptor's own headers are set over them
    // (an "Authorization" given here stays only when no token is stored).
    HeaderList headers;
    // The "Accept" header, e.g. "text/event-stream"; none when empty.
    QString accept;
    // Replaces the client's receive time-out for this request.
    std::optional<std::chrono::milliseconds> receiveTimeout;
    // Free entries carried with the request (diagnostics).
    QVariantMap extra;
};

// The one HTTP client of the backend API: base address, time limits, default
// headers and the three interceptors (headers; token refresh; error decoding
// with its global consequences). Every failure is raised as an HttpFailure
// carrying its ApiError; tryApiCall turns it into an ApiErr.
class ApiClient : public QObject {
    Q_OBJECT
public:
    ApiClient(std::shared_ptr<DeviceInfo> deviceInfo, std::shared_ptr<TokenStorage> tokens, Container* reader,
              QString baseUrl, TransportTimeouts timeouts = {}, QObject* parent = nullptr);
    ~ApiClient() override;

    // Complete JSON answers ("data" holds the decoded body, "body" the bytes).
    QCoro::Task<ApiResponse> get(QString path, QUrlQuery query = {}, RequestOptions options = {},
                                 std::shared_ptr<CancelToken> cancel = {});
    QCoro::Task<ApiResponse> post(QString path, RequestBody data = {},
                                  RequestOptions options = {}, std::shared_ptr<CancelToken> cancel = {});
    QCoro::Task<ApiResponse> put(QString path, RequestBody data = {},
                                 RequestOptions options = {}, std::shared_ptr<CancelToken> cancel = {});
    // DELETE.
    QCoro::Task<ApiResponse> del(QString path, QUrlQuery query = {}, RequestOptions options = {},
                                 std::shared_ptr<CancelToken> cancel = {});
    QCoro::Task<ApiResponse> request(QByteArray method, QString path, QUrlQuery query, RequestBody data,
                                     RequestOptions options, std::shared_ptr<CancelToken> cancel);

    // A byte-stream answer (event streams, streamed audio): completes when the
    // head of a 2xx answer has arrived; the body then arrives through the
    // stream. An error answer is read whole and raised like any other.
    QCoro::Task<std::shared_ptr<ApiStream>> stream(QByteArray method, QString path,
                                                   RequestBody data = {},
                                                   RequestOptions options = {},
                                                   std::shared_ptr<CancelToken> cancel = {},
                                                   QUrlQuery query = {});

    const QString& baseUrl() const { return m_transport->baseUrl(); }
    HttpTransport* transport() const { return m_transport; }
    TokenRefreshInterceptor* tokenRefresh() const { return m_refresh; }

private:
    QCoro::Task<TransportResult> execute(HttpRequestInfo request, std::shared_ptr<CancelToken> cancel);
    HttpRequestInfo build(const QByteArray& method, const QString& path, const QUrlQuery& query,
                          const RequestBody& data, const RequestOptions& options, bool streamed) const;

    HttpTransport* m_transport;
    ApiHeaderInterceptor m_headers;
    TokenRefreshInterceptor* m_refresh;
    ErrorInterceptor m_errors;
};

// The client of the process, on the base address in force.
extern const Provider<ApiClient> apiClientProvider;

} // namespace vemora
