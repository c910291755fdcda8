/*
 * Converts consumption records between JSON and typed values, singly or as a page. Reading is
 * strict about the identifying texts and the creation time, but lenient about the counts, which
 * fall back to 0.
 */
#include "features/profile/models/dubbing_consumption.h"

#include "shared/models/json_fields.h"
#include "utils/string_utils.h"

namespace vemora {

DubbingConsumption DubbingConsumption::fromJson(const QJsonObject& o)
{
    DubbingConsumption c;
    c.id = json::requireString(o, "id");
    c.workId = json::requireString(o, "work_id");
    c.sourceType = json::requireString(o, "source_type");
    // Stays unset when absent, so that toJson() can write it through orNull instead of as an empty
    // text.
    c.packageId = json::optString(o, "package_id");
    c.textLength = json::optInt(o, "text_length").value_or(0);
    c.deductedCount = json::optInt(o, "deducted_count").value_or(0);
    c.createdAt = json::requireString(o, "created_at");
    return c;
}

QJsonObject DubbingConsumption::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("work_id"), workId},
            {QStringLiteral("source_type"), sourceType},
            {QStringLiteral("package_id"), json::orNull(packageId)},
            {QStringLiteral("text_length"), textLength},
            {QStringLiteral("deducted_count"), deductedCount},
            {QStringLiteral("created_at"), createdAt}};
}

QString DubbingConsumption::createdAtFormatted() const { return StringUtils::recordTimeText(createdAt); }

DubbingConsumptionListResponse DubbingConsumptionListResponse::fromJson(const QJsonObject& json)
{
    // The shared page parser handles both the list and its pagination; this type only repacks the
    // result under its own name.
    const auto page = PagedResponse<DubbingConsumption>::fromObjects(json);
    return {page.data, page.pagination};
}

} // namespace vemora
