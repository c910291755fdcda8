#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace vemora {

class JwtUtils {
public:
    // Expired when the token carries no readable expiry, or when `now` is
    // strictly after it (valid up to its "exp" instant inclusive).
    static bool isTokenExpired(const QString& token, const QDateTime& now = QDateTime::currentDateTimeUtc());

    // The "exp" instant, none when the token has none. Throws std::runtime_error
    // for a payload that cannot be decoded.
    static std::optional<QDateTime> expiry(const QString& token);
};

} // namespace vemora
