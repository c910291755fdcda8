/*
 * Splits one decoded page into its speakers and its paging cursor, leaving the JSON reading to
 * PagedResponse.
 */
#include "features/speaker/models/speaker_list_response.h"

#include "shared/models/json_fields.h"

namespace vemora {

SpeakerListResponse SpeakerListResponse::fromJson(const QJsonObject& json)
{
    const auto page = PagedResponse<Speaker>::fromObjects(json);
    return {page.data, page.pagination};
}

} // namespace vemora
