#pragma once

#include "features/profile/models/work.h"
#include "shared/models/cursor_pagination.h"

#include <QJsonObject>
#include <QList>

namespace vemora {

// One page of works or drafts. "pagination" is required.
struct WorkListResponse {
    QList<Work> data;
    CursorPagination pagination;

    bool operator==(const WorkListResponse&) const = default;
    static WorkListResponse fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

} // namespace vemora
