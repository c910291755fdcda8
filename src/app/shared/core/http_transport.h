#pragma once

#include "shared/core/api_stream.h"
#include "shared/core/http_failure.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrlQuery>

#include <functional>
#include <memory>

class QHttpMultiPart;
#include <QNetworkAccessManager>

namespace vemora {

class CancelToken;

using ApiResponse = HttpResponseInfo;
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// What a request sends: nothing, a JSON value (encoded here), or bytes that
// the caller prepared, sent as they are under the content type given with them.
class RequestBody {
public:
    RequestBody() = default; // no body
    RequestBody(const QJsonObject& object);
    RequestBody(const QJsonArray& array);
    // Any JSON value, a string or a number included; undefined means no body.
    RequestBody(const QJsonValue& value);

    static RequestBody raw(QByteArray bytes, QByteArray contentType);

    bool isNone() const { return m_contentType.isEmpty(); }
    const QByteArray& bytes() const { return m_bytes; }
    const QByteArray& contentType() const { return m_contentType; }

private:
    QByteArray m_bytes;
    QByteArray m_contentType;
};

struct TransportTimeouts {
    int connectMs = 5000;
    int sendMs = 10000;
    // The longest silence while an answer is awaited or arrives.
    int receiveMs = 10000;
    // The whole exchange of an answer read into memory, however it trickles
    // in; for a streamed answer only until its head (0: none).
    int totalMs = 60000;
    // The largest body read into memory (0: no limit); a larger one is
    // refused while it arrives. Streamed bodies are bounded by their readers.
    qint64 maxBodyBytes = 16 * 1024 * 1024;
};

// A complete answer, or the head of a streamed one (then `stream` is set and
// `response` holds its status and headers).
struct TransportResult {
    ApiResponse response;
    std::shared_ptr<ApiStream> stream;
};

// One HTTP client: a network access manager with a base address, time limits
// and default headers, and nothing else. It sends a prepared request and
// raises an HttpFailure (without ApiError) for every failure.
class HttpTransport : public QObject {
    Q_OBJECT
public:
    HttpTransport(QString baseUrl, TransportTimeouts timeouts, HeaderList defaultHeaders,
                  QObject* parent = nullptr);
    ~HttpTransport() override;

    const QString& baseUrl() const { return m_baseUrl; }
    const HeaderList& defaultHeaders() const { return m_defaultHeaders; }
    QNetworkAccessManager* manager() const { return m_manager; }

    // How send() follows redirects; within the request's own origin by default.
    void setRedirectPolicy(QNetworkRequest::RedirectPolicy policy) { m_redirectPolicy = policy; }

    // A request for `path` (relative to the base address, or a full address).
    // A body sets "Content-Type" to its own type.
    HttpRequestInfo prepare(const QByteArray& method, const QString& path, const QUrlQuery& query = {},
                            const RequestBody& body = {}) const;

    // Sends the request once. `failureStage` shapes failures that happen while
    // a streamed body is read, after send() has returned.
    QCoro::Task<TransportResult> send(HttpRequestInfo request, std::shared_ptr<CancelToken> cancel,
                                      std::function<void(HttpFailure&)> failureStage = {});

    // Posts a multipart form to `url` (a full address) with the default
    // headers only. The form streams from its parts' devices and is never read
    // into memory here; it goes with the reply. `onProgress` gets (sent, total)
    // as the form goes out; the send limit is the longest pause between two
    // reports. The answer is read whole; failures raise HttpFailure like send().
    QCoro::Task<ApiResponse> postMultipart(QUrl url, QHttpMultiPart* form,
                                           std::function<void(qint64, qint64)> onProgress,
                                           std::shared_ptr<CancelToken> cancel);

private:
    QString m_baseUrl;
    TransportTimeouts m_timeouts;
    HeaderList m_defaultHeaders;
    // Ends with this transport, or before the application object goes if a
    // task still holds the transport then; a request sent after that fails
    // as cancelled.
    QPointer<QNetworkAccessManager> m_manager;
    QNetworkRequest::RedirectPolicy m_redirectPolicy = QNetworkRequest::SameOriginRedirectPolicy;
};

// Turns a still undecoded streamed error body into JSON in place. Leaves the
// body as it is when it is not JSON.
void ensureResponseParsed(std::optional<ApiResponse>& response);
void ensureResponseParsed(ApiResponse* response);

// The URI-component form of a header value that holds anything outside
// printable ASCII; other values unchanged.
QByteArray safeHeaderValue(const QString& value);

} // namespace vemora
