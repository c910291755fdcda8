/*
 * Gives the HTTP request, response and failure types their header access and readable text. An
 * HttpFailure composes its text in toString() and keeps it as UTF-8 in m_what, because what()
 * returns a bare pointer into that storage.
 */
#include "shared/core/http_failure.h"

namespace vemora {

QString toString(HttpFailureKind kind)
{
    switch (kind) {
    case HttpFailureKind::connectionTimeout: return QStringLiteral("connectionTimeout");
    case HttpFailureKind::sendTimeout: return QStringLiteral("sendTimeout");
    case HttpFailureKind::receiveTimeout: return QStringLiteral("receiveTimeout");
    case HttpFailureKind::badCertificate: return QStringLiteral("badCertificate");
    case HttpFailureKind::badResponse: return QStringLiteral("badResponse");
    case HttpFailureKind::cancel: return QStringLiteral("cancel");
    case HttpFailureKind::connectionError: return QStringLiteral("connectionError");
    case HttpFailureKind::unknown: return QStringLiteral("unknown");
    }
    // Reached only for a value outside the enumerators.
    return QStringLiteral("unknown");
}

QByteArray HttpRequestInfo::header(const QByteArray& name) const
{
    // The first match wins; an absent header gives a null array, while a present one may be empty.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Replaces the value of the first match and keeps its stored spelling: with "content-type"
// present, setting "Content-Type" adds no second entry.
void HttpRequestInfo::setHeader(const QByteArray& name, const QByteArray& value)
{
    for (auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            entry.second = value;
            return;
        }
    }
    headers.append({name, value});
}

QByteArray HttpResponseInfo::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QDebug operator<<(QDebug debug, const HttpResponseInfo& response)
{
    // Puts the caller's spacing and quoting settings back on return.
    QDebugStateSaver saver(debug);
    debug.nospace().noquote() << "HttpResponse(" << response.statusCode << ' ' << response.statusMessage << ", "
                              << response.body.size() << " bytes)";
    return debug;
}

HttpFailure::HttpFailure(HttpFailureKind kind, HttpRequestInfo request, std::optional<HttpResponseInfo> response,
                         std::optional<ApiError> error, QString message)
    : m_kind(kind), m_request(std::move(request)), m_response(std::move(response)), m_error(std::move(error)),
      m_message(std::move(message))
{
    // Built last, since toString() reads the other members. Later edits through request() or
    // response() reach what() only when setMessage() runs.
    m_what = toString().toUtf8();
}

void HttpFailure::setMessage(const QString& message)
{
    m_message = message;
    m_what = toString().toUtf8();
}

QString HttpFailure::toString() const
{
    // The qualifier is needed because the member toString() hides the free one. A 404 to a GET of
    // /user without a message reads "HttpFailure [badResponse]: GET /user -> 404".
    QString text = QStringLiteral("HttpFailure [") + vemora::toString(m_kind) + QStringLiteral("]: ")
        + m_request.method + QLatin1Char(' ') + m_request.path;
    if (m_response)
        text += QStringLiteral(" -> ") + QString::number(m_response->statusCode);
    if (!m_message.isEmpty())
        text += QStringLiteral(" ") + m_message;
    return text;
}

} // namespace vemora
