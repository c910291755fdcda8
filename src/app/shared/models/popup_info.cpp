/*
 * Converts a popup's description between backend JSON and PopupInfo. Reading goes through the
 * strict json helpers, so a wrong type throws, and the two whole-number fields pass through
 * integer, which bends odd numbers into range instead of refusing them. toJson writes the same
 * keys back.
 */
#include "shared/models/popup_info.h"

#include "shared/models/json_fields.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vemora {

namespace {

// The fallback serves an absent or null key; a value that is not a number throws from optNumber.
int integer(const QJsonObject& json, const char* key, int fallback)
{
    const std::optional<double> v = json::optNumber(json, key);
    if (!v)
        return fallback;
    const double d = std::trunc(*v);
    if (!std::isfinite(d))
        return fallback;
    // Clamped before the cast, because converting a double beyond int's range is undefined: 1e12
    // becomes 2147483647, and 2.9 was already cut to 2.
    return int(std::clamp(d, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

} // namespace

PopupInfo PopupInfo::fromJson(const QJsonObject& json)
{
    PopupInfo info;
    info.name = json::requireString(json, "name");
    info.imageUrl = json::requireString(json, "image_url");
    info.buttonText = json::optString(json, "button_text").value_or(QString());
    info.action = json::optString(json, "action").value_or(QString());
    info.showDelaySeconds = integer(json, "show_delay_seconds", 0);
    info.popupIntervalHours = integer(json, "popup_interval_hours", 24);
    info.force = json::optBool(json, "force").value_or(false);
    // The miniprogram fields stay optional, so an absent one remains distinct from an empty text,
    // unlike button_text and action above; toJson writes it as null.
    info.miniprogramTitle = json::optString(json, "miniprogram_title");
    info.miniprogramUserName = json::optString(json, "miniprogram_user_name");
    info.miniprogramPath = json::optString(json, "miniprogram_path");
    info.miniprogramWebPageUrl = json::optString(json, "miniprogram_web_page_url");
    return info;
}

QJsonObject PopupInfo::toJson() const
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("image_url"), imageUrl},
            {QStringLiteral("button_text"), buttonText},
            {QStringLiteral("action"), action},
            {QStringLiteral("show_delay_seconds"), showDelaySeconds},
            {QStringLiteral("popup_interval_hours"), popupIntervalHours},
            {QStringLiteral("force"), force},
            {QStringLiteral("miniprogram_title"), json::orNull(miniprogramTitle)},
            {QStringLiteral("miniprogram_user_name"), json::orNull(miniprogramUserName)},
            {QStringLiteral("miniprogram_path"), json::orNull(miniprogramPath)},
            {QStringLiteral("miniprogram_web_page_url"), json::orNull(miniprogramWebPageUrl)}};
}

QDebug operator<<(QDebug debug, const PopupInfo& info)
{
    // Restores the caller's spacing on return; without it nospace() would carry over to what is
    // streamed next.
    QDebugStateSaver saver(debug);
    debug.nospace() << "PopupInfo(" << info.name << ", " << info.action << ')';
    return debug;
}

} // namespace vemora
