#pragma once

#include "features/speaker/models/speaker.h"
#include "shared/models/cursor_pagination.h"

#include <QJsonObject>
#include <QList>

namespace vemora {

// One page of speakers. Without "pagination" it is the last page.
struct SpeakerListResponse {
    QList<Speaker> data;
    CursorPagination pagination;

    bool operator==(const SpeakerListResponse&) const = default;
    static SpeakerListResponse fromJson(const QJsonObject& json);
};

} // namespace vemora
