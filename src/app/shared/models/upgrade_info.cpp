/*
 * Reads the backend's upgrade answer into UpgradeInfo and writes it back under the same five keys,
 * so that toJson followed by fromJson gives an equal value.
 */
#include "shared/models/upgrade_info.h"

#include "shared/models/json_fields.h"

namespace vemora {

UpgradeInfo UpgradeInfo::fromJson(const QJsonObject& json)
{
    UpgradeInfo info;
    // An answer without this key counts as no update, and one without force_update as an optional
    // one, so an empty object asks nothing of the user.
    info.hasUpdate = json::optBool(json, "has_update").value_or(false);
    info.forceUpdate = json::optBool(json, "force_update").value_or(false);
    info.latestVersion = json::stringOr(json, "latest_version");
    info.downloadUrl = json::stringOr(json, "download_url");
    info.description = json::stringOr(json, "description");
    return info;
}

QJsonObject UpgradeInfo::toJson() const
{
    return QJsonObject{{QStringLiteral("has_update"), hasUpdate},
                       {QStringLiteral("force_update"), forceUpdate},
                       {QStringLiteral("latest_version"), latestVersion},
                       {QStringLiteral("download_url"), downloadUrl},
                       {QStringLiteral("description"), description}};
}

} // namespace vemora
