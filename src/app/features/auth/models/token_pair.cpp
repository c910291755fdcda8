/*
 * Converts the token pair to and from its JSON form, and to a text that shows the lengths of the
 * tokens in place of their values.
 */
#include "features/auth/models/token_pair.h"

#include "shared/core/api_error.h"

namespace vemora {

TokenPair TokenPair::fromJson(const QJsonObject& json)
{
    const QJsonValue access = json.value(QStringLiteral("access_token"));
    const QJsonValue refresh = json.value(QStringLiteral("refresh_token"));
    // A missing key yields an undefined value, which is no string either, so absence and a wrong
    // type throw alike, while an empty text passes. When both keys are bad, the access token is
    // the one named.
    if (!access.isString())
        throw JsonFormatError("\"access_token\" is not a string");
    if (!refresh.isString())
        throw JsonFormatError("\"refresh_token\" is not a string");
    return TokenPair{access.toString(), refresh.toString()};
}

QJsonObject TokenPair::toJson() const
{
    return QJsonObject{{QStringLiteral("access_token"), accessToken},
                       {QStringLiteral("refresh_token"), refreshToken}};
}

QString TokenPair::toString() const
{
    return QStringLiteral("TokenPair(accessToken: ") + maskToken(accessToken) + QStringLiteral(", refreshToken: ")
        + maskToken(refreshToken) + QLatin1Char(')');
}

// A token of 36 characters gives "36 chars" in angle brackets, so two different tokens of equal
// length look the same in a log.
QString maskToken(const QString& token)
{
    if (token.isEmpty())
        return QStringLiteral("<empty>");
    return QStringLiteral("<%1 chars>").arg(token.size());
}

} // namespace vemora
