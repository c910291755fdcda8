#include "shared/models/popup_info.h"

#include "shared/core/api_error.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vemora {

namespace {

QJsonValue present(const QJsonObject& json, const char* key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    return v.isNull() ? QJsonValue(QJsonValue::Undefined) : v;
}

std::optional<QString> optionalText(const QJsonObject& json, const char* key)
{
    const QJsonValue v = present(json, key);
    if (v.isUndefined())
        return std::nullopt;
    if (!v.isString())
        throw JsonFormatError(std::string("\"") + key + "\" is not a string");
    return v.toString();
}

QString requiredText(const QJsonObject& json, const char* key)
{
    const auto v = optionalText(json, key);
    if (!v)
        throw JsonFormatError(std::string("\"") + key + "\" is missing");
    return *v;
}

int integer(const QJsonObject& json, const char* key, int fallback)
{
    const QJsonValue v = present(json, key);
    if (v.isUndefined())
        return fallback;
    if (!v.isDouble())
        throw JsonFormatError(std::string("\"") + key + "\" is not a number");
    const double d = std::trunc(v.toDouble());
    if (!std::isfinite(d))
        return fallback;
    return int(std::clamp(d, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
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

} // namespace

PopupInfo PopupInfo::fromJson(const QJsonObject& json)
{
    PopupInfo info;
    info.name = requiredText(json, "name");
    info.imageUrl = requiredText(json, "image_url");
    info.buttonText = optionalText(json, "button_text").value_or(QString());
    info.action = optionalText(json, "action").value_or(QString());
    info.showDelaySeconds = integer(json, "show_delay_seconds", 0);
    info.popupIntervalHours = integer(json, "popup_interval_hours", 24);
    info.force = flag(json, "force");
    info.miniprogramTitle = optionalText(json, "miniprogram_title");
    info.miniprogramUserName = optionalText(json, "miniprogram_user_name");
    info.miniprogramPath = optionalText(json, "miniprogram_path");
    info.miniprogramWebPageUrl = optionalText(json, "miniprogram_web_page_url");
    return info;
}

QJsonObject PopupInfo::toJson() const
{
    QJsonObject json{{QStringLiteral("name"), name},
                     {QStringLiteral("image_url"), imageUrl},
                     {QStringLiteral("button_text"), buttonText},
                     {QStringLiteral("action"), action},
                     {QStringLiteral("show_delay_seconds"), showDelaySeconds},
                     {QStringLiteral("popup_interval_hours"), popupIntervalHours},
                     {QStringLiteral("force"), force}};
    auto put = [&json](const char* key, const std::optional<QString>& value) {
        json.insert(QLatin1String(key), value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null));
    };
    put("miniprogram_title", miniprogramTitle);
    put("miniprogram_user_name", miniprogramUserName);
    put("miniprogram_path", miniprogramPath);
    put("miniprogram_web_page_url", miniprogramWebPageUrl);
    return json;
}

QDebug operator<<(QDebug debug, const PopupInfo& info)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "PopupInfo(" << info.name << ", " << info.action << ')';
    return debug;
}

} // namespace vemora
