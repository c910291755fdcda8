#pragma once

#include <QByteArray>
#include <QJsonValue>

namespace vemora {

// The JSON value of an answer's body: null for an empty body, a bare scalar
// as itself, and a body that is no JSON at all as its text.
QJsonValue decodeJson(const QByteArray& body);

} // namespace vemora
