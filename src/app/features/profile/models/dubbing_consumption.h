#pragma once

#include "shared/models/cursor_pagination.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace vemora {

// Uses taken from one package for one work.
struct DubbingConsumption {
    QString id;
    QString workId;
    QString sourceType;
    std::optional<QString> packageId;
    qint64 textLength = 0;
    qint64 deductedCount = 0;
    QString createdAt;

    bool operator==(const DubbingConsumption&) const = default;

    static DubbingConsumption fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    // Local "yyyy-MM-dd HH:mm"; the text as received when it does not parse.
    QString createdAtFormatted() const;
};

// One page of a package's consumption records.
struct DubbingConsumptionListResponse {
    QList<DubbingConsumption> data;
    CursorPagination pagination;

    // "data" and "pagination" may be missing (an empty list, no further page).
    static DubbingConsumptionListResponse fromJson(const QJsonObject& json);
};

} // namespace vemora
