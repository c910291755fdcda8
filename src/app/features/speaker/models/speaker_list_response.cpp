#include "features/speaker/models/speaker_list_response.h"

#include "shared/models/json_fields.h"

namespace vemora {

SpeakerListResponse SpeakerListResponse::fromJson(const QJsonObject& json)
{
    const auto page = PagedResponse<Speaker>::fromJson(json, [](const QJsonValue& v) {
        if (!v.isObject())
            json::fail("data", "holds a value that is not an object");
        return Speaker::fromJson(v.toObject());
    });
    return {page.data, page.pagination};
}

} // namespace vemora
