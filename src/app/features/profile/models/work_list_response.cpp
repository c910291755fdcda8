#include "features/profile/models/work_list_response.h"

#include "shared/models/json_fields.h"

namespace vemora {

WorkListResponse WorkListResponse::fromJson(const QJsonObject& json)
{
    if (!json.value(QStringLiteral("pagination")).isObject())
        json::fail("pagination", "is missing");
    const auto page = PagedResponse<Work>::fromJson(json, [](const QJsonValue& v) {
        if (!v.isObject())
            json::fail("data", "holds a value that is not an object");
        return Work::fromJson(v.toObject());
    });
    return {page.data, page.pagination};
}

QJsonObject WorkListResponse::toJson() const
{
    QJsonArray list;
    for (const Work& w : data)
        list.append(w.toJson());
    return {{QStringLiteral("data"), list}, {QStringLiteral("pagination"), pagination.toJson()}};
}

} // namespace vemora
