// The JSON reading of answer bodies, apart from the transport so that the
// readers of a peer's bytes can be built and checked on their own.
#include "shared/core/answer_json.h"
#include "shared/core/http_transport.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace vemora {

QJsonValue decodeJson(const QByteArray& body)
{
    if (body.trimmed().isEmpty())
        return QJsonValue::Null;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        // A bare scalar ("null", 3, "text") is refused here: read it through an array.
        const QJsonDocument wrapped = QJsonDocument::fromJson("[" + body + "]");
        if (wrapped.isArray() && wrapped.array().size() == 1)
            return wrapped.array().first();
        return QJsonValue(QString::fromUtf8(body));
    }
    if (doc.isObject())
        return doc.object();
    if (doc.isArray())
        return doc.array();
    // A bare scalar: QJsonDocument wraps nothing else, read it through an array.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + body + "]");
    return wrapped.isArray() && !wrapped.array().isEmpty() ? wrapped.array().first() : QJsonValue::Null;
}

void ensureResponseParsed(ApiResponse* response)
{
    if (!response || !response->streamed)
        return;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(response->body, &error);
    if (error.error != QJsonParseError::NoError)
        return;
    response->data = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    response->streamed = false;
}

void ensureResponseParsed(std::optional<ApiResponse>& response)
{
    if (response)
        ensureResponseParsed(&*response);
}

} // namespace vemora
