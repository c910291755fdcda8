#pragma once

#include "shared/core/api_error.h"

#include <QByteArray>
#include <QDebug>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <exception>
#include <optional>

namespace vemora {

enum class HttpFailureKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,
    cancel,
    connectionError,
    unknown,
};

QString toString(HttpFailureKind kind);

// What was asked.
struct HttpRequestInfo {
    QByteArray method;
    QString path;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QVariantMap extra; // free entries (diagnostics)
    // What a second attempt needs to send the request again.
    QByteArray body;
    bool streamed = false;        // the answer is asked for as a byte stream
    int receiveTimeoutMs = -1;    // per-request receive time-out; -1 = the client's own

    QByteArray header(const QByteArray& name) const;
    void setHeader(const QByteArray& name, const QByteArray& value);
};

// What came back, if anything. `data` is the decoded JSON body when the body
// was read as JSON; `body` keeps the raw bytes. `streamed` marks a byte-stream
// body that nobody has decoded yet.
struct HttpResponseInfo {
    int statusCode = 0;
    QString statusMessage;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QJsonValue data;
    bool streamed = false;

    QByteArray header(const QByteArray& name) const;
};

// "HttpResponse(<status> <reason>, <n> bytes)"
QDebug operator<<(QDebug debug, const HttpResponseInfo& response);

// A failure of the HTTP client (an error answer, a time-out, a cancellation,
// a failed connection). The error interceptor attaches an ApiError to it.
class HttpFailure : public std::exception {
public:
    HttpFailure(HttpFailureKind kind, HttpRequestInfo request, std::optional<HttpResponseInfo> response = std::nullopt,
                std::optional<ApiError> error = std::nullopt, QString message = {});

    HttpFailureKind kind() const { return m_kind; }
    const HttpRequestInfo& request() const { return m_request; }
    HttpRequestInfo& request() { return m_request; }
    const std::optional<HttpResponseInfo>& response() const { return m_response; }
    std::optional<HttpResponseInfo>& response() { return m_response; }
    const std::optional<ApiError>& error() const { return m_error; }
    const QString& message() const { return m_message; }

    void setError(std::optional<ApiError> error) { m_error = std::move(error); }
    void setMessage(const QString& message);

    QString toString() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    HttpFailureKind m_kind;
    HttpRequestInfo m_request;
    std::optional<HttpResponseInfo> m_response;
    std::optional<ApiError> m_error;
    QString m_message;
    QByteArray m_what;
};

} // namespace vemora
