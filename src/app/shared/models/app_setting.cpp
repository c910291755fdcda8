#include "shared/models/app_setting.h"

#include "shared/core/api_error.h"

namespace vemora {

namespace {
QString text(const QJsonObject& json, const char* key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return {};
    if (!v.isString())
        throw JsonFormatError(std::string("\"") + key + "\" is not a string");
    return v.toString();
}
} // namespace

AppSetting AppSetting::fromJson(const QJsonObject& json)
{
    return AppSetting{text(json, "wechat_customer_service_link"), text(json, "dubbing_package_promotion_image"),
                      text(json, "app_help_link"), text(json, "lumbix_help_link")};
}

QJsonObject AppSetting::toJson() const
{
    return QJsonObject{{QStringLiteral("wechat_customer_service_link"), wechatCustomerServiceLink},
                       {QStringLiteral("dubbing_package_promotion_image"), dubbingPackagePromotionImage},
                       {QStringLiteral("app_help_link"), appHelpLink},
                       {QStringLiteral("lumbix_help_link"), lumbixHelpLink}};
}

} // namespace vemora
