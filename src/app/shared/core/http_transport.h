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
#include <optional>

class QHttpMultiPart;
class QNetworkReply;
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

// Which redirects a client follows. Qt never follows one by itself: each hop
// is a request of its own through the client, with its bounds and limits.
enum class RedirectRule {
    // None: a redirect answer is the answer.
    none,
    // Within the request's own origin (scheme, host and port).
    sameOrigin,
    // To any http or https address, never from https to plain http.
    web,
};

// The most redirects one request follows; the answer after the last one is
// the answer, a redirect or not.
constexpr int kMaxRedirects = 10;

// Where a redirect answer of `status` with `location` at `current` sends the
// request under `rule`; none when it is not a redirect to follow (not 301,
// 302, 303, 307 or 308, no usable Location, or a target the rule refuses).
std::optional<QUrl> redirectTarget(const QUrl& current, int status, const QByteArray& location, RedirectRule rule);

// Whether two addresses share their origin (scheme, host and port).
bool sameOrigin(const QUrl& a, const QUrl& b);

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

    // Which redirects send() and postMultipart() follow; within the request's
    // own origin by default. Qt's policies stand for the rules:
    // NoLessSafeRedirectPolicy (and UserVerifiedRedirectPolicy) for `web`,
    // ManualRedirectPolicy for `none`.
    void setRedirectPolicy(QNetworkRequest::RedirectPolicy policy);
    void setRedirectRule(RedirectRule rule) { m_redirectRule = rule; }
    RedirectRule redirectRule() const { return m_redirectRule; }

    // A request for `path` (relative to the base address, or a full address).
    // A body sets "Content-Type" to its own type.
    HttpRequestInfo prepare(const QByteArray& method, const QString& path, const QUrlQuery& query = {},
                            const RequestBody& body = {}) const;

    // Sends the request once, and each redirect hop the rule follows as a
    // request of its own (a 303 goes on as a GET without body, a 301 or 302
    // likewise for a POST only; any other method, and every method on a 307
    // or 308, as the same request; credentials never go to another origin).
    // `failureStage` shapes failures that happen while a streamed body is
    // read, after send() has returned.
    QCoro::Task<TransportResult> send(HttpRequestInfo request, std::shared_ptr<CancelToken> cancel,
                                      std::function<void(HttpFailure&)> failureStage = {});

    // Posts a multipart form to `url` (a full address) with the default
    // headers only, following redirects as send() does (on a 307 or 308 the
    // whole form goes again, from its start). The form streams from its parts'
    // devices and is never read into memory here; it goes with the reply.
    // `onProgress` gets (sent, total) as the form goes out on each hop that
    // carries it; the send limit is the longest pause between two reports.
    // The answer is read whole; failures raise HttpFailure like send().
    QCoro::Task<ApiResponse> postMultipart(QUrl url, QHttpMultiPart* form,
                                           std::function<void(qint64, qint64)> onProgress,
                                           std::shared_ptr<CancelToken> cancel);

private:
    // The one road of send() and postMultipart(): each hop, its redirects and
    // the answer. A hop that posts `form` sends the form instead of the
    // request's body, reporting to `onProgress`; an upload has no deadline.
    QCoro::Task<TransportResult> exchange(HttpRequestInfo request, std::shared_ptr<CancelToken> cancel,
                                          std::function<void(HttpFailure&)> failureStage, QHttpMultiPart* form,
                                          std::function<void(qint64, qint64)> onProgress);
    // One hop of a request: made through the manager, with the bound; it
    // posts `form` when there is one.
    QNetworkReply* open(const HttpRequestInfo& hop, QHttpMultiPart* form = nullptr) const;
    // The next hop after `reply`'s head, when it is a redirect the rule
    // follows and `hops` are fewer than the most.
    std::optional<HttpRequestInfo> followed(QNetworkReply* reply, const HttpRequestInfo& hop, int hops) const;

    QString m_baseUrl;
    TransportTimeouts m_timeouts;
    HeaderList m_defaultHeaders;
    // Ends with this transport, or before the application object goes if a
    // task still holds the transport then; a request sent after that fails
    // as cancelled.
    QPointer<QNetworkAccessManager> m_manager;
    RedirectRule m_redirectRule = RedirectRule::sameOrigin;
};

// Turns a still undecoded streamed error body into JSON in place. Leaves the
// body as it is when it is not JSON.
void ensureResponseParsed(std::optional<ApiResponse>& response);
void ensureResponseParsed(ApiResponse* response);

// The URI-component form of a header value that holds anything outside
// printable ASCII; other values unchanged.
QByteArray safeHeaderValue(const QString& value);

} // namespace vemora
