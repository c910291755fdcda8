#pragma once

#include "shared/models/cursor_pagination.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace vemora {

// A quota of dubbing uses the user owns (bought or given), with its expiry.
struct UserDubbingPackage {
    QString id;
    qint64 price = 0; // fen; 0 or less: a given package
    qint64 totalCount = 0;
    qint64 remainCount = 0;
    std::optional<QString> startAt;
    std::optional<QString> expireAt;
    QString status = QStringLiteral("active"); // "pending", "active", "exhausted", "expired"

    bool operator==(const UserDubbingPackage&) const = default;

    static UserDubbingPackage fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    // "赠送配音包100条" or "购买配音包100条".
    QString displayName() const;
    // Local "yyyy-MM-dd HH:mm"; empty without an expiry, the text as received when it does not parse.
    QString expireAtFormatted() const;
};

// One page of the user's packages.
struct UserDubbingPackageListResponse {
    QList<UserDubbingPackage> data;
    CursorPagination pagination;

    // "data" and "pagination" may be missing (an empty list, no further page).
    static UserDubbingPackageListResponse fromJson(const QJsonObject& json);
};

} // namespace vemora
