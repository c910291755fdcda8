#include "shared/models/upgrade_info.h"

#include "shared/core/api_error.h"

namespace vemora {

namespace {
QJsonValue present(const QJsonObject& json, const char* key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    return v.isNull() ? QJsonValue(QJsonValue::Undefined) : v;
}

bool flag(const QJsonObject& json, const char* key)
{
    const QJsonValue v = present(json, key);
    if (v.isUndefined())
        return false;
    if (!v.isBool())
        throw JsonFormatError(std::string("\"") + key + "\" is not a bool");
    return v.toBool();
}

QString text(const QJsonObject& json, const char* key)
{
    const QJsonValue v = present(json, key);
    if (v.isUndefined())
        return {};
    if (!v.isString())
        throw JsonFormatError(std::string("\"") + key + "\" is not a string");
    return v.toString();
}
} // namespace

UpgradeInfo UpgradeInfo::fromJson(const QJsonObject& json)
{
    UpgradeInfo info;
    info.hasUpdate = flag(json, "has_update");
    info.forceUpdate = flag(json, "force_update");
    info.latestVersion = text(json, "latest_version");
    info.downloadUrl = text(json, "download_url");
    info.description = text(json, "description");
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
