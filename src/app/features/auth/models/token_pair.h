#pragma once

#include <QJsonObject>
#include <QString>

namespace vemora {

// The sign-in token pair.
struct TokenPair {
    QString accessToken;
    QString refreshToken;

    bool operator==(const TokenPair&) const = default;

    // Both keys must be texts; throws JsonFormatError otherwise.
    static TokenPair fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    // Names both fields; the token values are masked so that the text form
    // can go into a log line.
    QString toString() const;
};

// A token as it may appear in a log line: its length only.
QString maskToken(const QString& token);

} // namespace vemora
