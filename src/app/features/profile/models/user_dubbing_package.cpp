/*
 * Converts owned packages between JSON and typed values and builds the texts shown for them. Only
 * the id is required; other fields have defaults or stay unset.
 */
#include "features/profile/models/user_dubbing_package.h"

#include "shared/models/json_fields.h"
#include "utils/string_utils.h"

namespace vemora {

UserDubbingPackage UserDubbingPackage::fromJson(const QJsonObject& o)
{
    UserDubbingPackage p;
    p.id = json::requireString(o, "id");
    // A missing price becomes 0, which displayName() then presents as a given package.
    p.price = json::optInt(o, "price").value_or(0);
    p.totalCount = json::optInt(o, "total_count").value_or(0);
    p.remainCount = json::optInt(o, "remain_count").value_or(0);
    p.startAt = json::optString(o, "start_at");
    p.expireAt = json::optString(o, "expire_at");
    p.status = json::stringOr(o, "status", QStringLiteral("active"));
    return p;
}

QJsonObject UserDubbingPackage::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("price"), price},
            {QStringLiteral("total_count"), totalCount},
            {QStringLiteral("remain_count"), remainCount},
            {QStringLiteral("start_at"), json::orNull(startAt)},
            {QStringLiteral("expire_at"), json::orNull(expireAt)},
            {QStringLiteral("status"), status}};
}

QString UserDubbingPackage::displayName() const
{
    // The name uses the total, not what remains: price 0 with 100 in total gives "赠送配音包100条", even
    // after some are used.
    return (price <= 0 ? QStringLiteral("赠送配音包") : QStringLiteral("购买配音包")) + QString::number(totalCount)
        + QStringLiteral("条");
}

QString UserDubbingPackage::expireAtFormatted() const
{
    // Checked first because the expiry is optional, and dereferencing an unset one would be
    // undefined behaviour.
    return expireAt ? StringUtils::recordTimeText(*expireAt) : QString();
}

UserDubbingPackageListResponse UserDubbingPackageListResponse::fromJson(const QJsonObject& json)
{
    const auto page = PagedResponse<UserDubbingPackage>::fromObjects(json);
    return {page.data, page.pagination};
}

} // namespace vemora
