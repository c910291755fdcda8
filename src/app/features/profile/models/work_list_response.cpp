/*
 * Reads and writes one page of works through the shared paging helpers, keeping only its items and
 * its pagination.
 */
#include "features/profile/models/work_list_response.h"

#include "shared/models/json_fields.h"

namespace vemora {

WorkListResponse WorkListResponse::fromJson(const QJsonObject& json)
{
    const auto page = PagedResponse<Work>::fromObjects(json, PagingBlock::required);
    return {page.data, page.pagination};
}

QJsonObject WorkListResponse::toJson() const { return pagedJson(data, pagination); }

} // namespace vemora
