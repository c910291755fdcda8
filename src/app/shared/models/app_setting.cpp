/*
 * Converts the settings between a JSON object and AppSetting, using the same four keys in both
 * directions.
 */
#include "shared/models/app_setting.h"

#include "shared/models/json_fields.h"

namespace vemora {

AppSetting AppSetting::fromJson(const QJsonObject& json)
{
    // The values are matched to the members by position, so their order must follow the
    // declaration; swapped strings would still compile.
    return AppSetting{json::stringOr(json, "wechat_customer_service_link"), json::stringOr(json, "dubbing_package_promotion_image"),
                      json::stringOr(json, "app_help_link"), json::stringOr(json, "lumbix_help_link")};
}

QJsonObject AppSetting::toJson() const
{
    return QJsonObject{{QStringLiteral("wechat_customer_service_link"), wechatCustomerServiceLink},
                       {QStringLiteral("dubbing_package_promotion_image"), dubbingPackagePromotionImage},
                       {QStringLiteral("app_help_link"), appHelpLink},
                       {QStringLiteral("lumbix_help_link"), lumbixHelpLink}};
}

} // namespace vemora
