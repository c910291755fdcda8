/*
 * Reads the expiry time from a JWT payload and compares it with a given moment. The middle part
 * goes from base64url to UTF-8 text to JSON, and its "exp" seconds become a UTC time. Expiry
 * reports undecodable data by throwing; isTokenExpired turns both that and a missing expiry into
 * "expired".
 */
#include "utils/jwt_utils.h"

#include "utils/logger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vemora {

namespace {

QByteArray decodeBase64Url(QString part)
{
    part.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    // Restores the padding that base64url leaves out: 10 characters leave remainder 2 and get "=="
    // to reach 12. Remainder 1 cannot occur, as a single character holds only 6 bits.
    switch (part.size() % 4) {
    case 0: break;
    case 2: part += QStringLiteral("=="); break;
    case 3: part += QStringLiteral("="); break;
    default: throw std::runtime_error("Illegal base64url string!\"");
    }
    auto decoded = QByteArray::fromBase64Encoding(part.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw std::runtime_error("Invalid base64 data");
    return *decoded;
}

} // namespace

std::optional<QDateTime> JwtUtils::expiry(const QString& token)
{
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    const QByteArray bytes = decodeBase64Url(parts.at(1));
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8.decode(bytes);
    // decode() does not fail on bad bytes but substitutes characters, so the error state has to be
    // asked for.
    if (utf8.hasError())
        throw std::runtime_error("Invalid UTF-8 in token payload");
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error(("Invalid JSON in token payload: " + error.errorString()).toStdString());
    if (!doc.isObject() || !doc.object().contains(QStringLiteral("exp")))
        return std::nullopt;
    const QJsonValue exp = doc.object().value(QStringLiteral("exp"));
    const double v = exp.toDouble();
    if (!exp.isDouble() || std::floor(v) != v)
        throw std::runtime_error("\"exp\" is not an integer");
    // Seconds that fit the millisecond clock.
    if (std::abs(v) > double(std::numeric_limits<qint64>::max() / 1000) || std::abs(v) > 8.64e12)
        throw std::runtime_error("\"exp\" is out of range");
    // 1700000000 becomes 1700000000000 ms. The range check above keeps this multiplication from
    // overflowing.
    return QDateTime::fromMSecsSinceEpoch(qint64(v) * 1000, Qt::UTC);
}

bool JwtUtils::isTokenExpired(const QString& token, const QDateTime& now)
{
    std::optional<QDateTime> exp;
    try {
        exp = expiry(token);
    } catch (const std::exception& e) {
        log.e(QStringLiteral("[JwtUtils] Token 解码失败: ") + QString::fromUtf8(e.what()), QString::fromUtf8(e.what()));
        return true;
    }
    if (!exp)
        return true;
    return now > *exp;
}

} // namespace vemora
