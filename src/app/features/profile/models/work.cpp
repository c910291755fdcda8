/*
 * Converts a work between JSON and its struct and derives from it what a list shows or tests.
 * Reading keeps absent optional fields empty and writing turns them into nulls, and the accessors
 * allow for a missing param.
 */
#include "features/profile/models/work.h"

#include "shared/models/json_fields.h"

namespace vemora {

Work Work::fromJson(const QJsonObject& o)
{
    Work w;
    w.id = json::requireString(o, "id");
    w.status = json::stringOr(o, "status");
    if (auto p = json::optObject(o, "param"))
        w.param = TemplateParam::fromJson(*p);
    w.createdAt = json::optString(o, "created_at");
    w.updatedAt = json::optString(o, "updated_at");
    return w;
}

QJsonObject Work::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("status"), status},
            {QStringLiteral("param"), param ? QJsonValue(param->toJson()) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("created_at"), json::orNull(createdAt)},
            {QStringLiteral("updated_at"), json::orNull(updatedAt)}};
}

QString Work::name() const
{
    // Only an absent name gets the placeholder; a name that is present but empty is returned
    // empty.
    if (param && param->dubbingName)
        return *param->dubbingName;
    return QStringLiteral("未命名");
}

std::optional<QString> Work::audioUrl() const
{
    if (!param)
        return std::nullopt;
    return param->audioUrl;
}

bool Work::hasAudio() const { return param && param->audioUrl && !param->audioUrl->isEmpty(); }

bool Work::isDraft() const { return status == QLatin1String("draft") || status == QLatin1String("unsaved"); }

bool Work::isCompleted() const { return status == QLatin1String("completed"); }

QString Work::textPreview() const { return param ? param->displayText() : QString(); }

QString Work::displayTime() const
{
    // A completed work shows its creation time first, others their last update, and each falls
    // back to the other: a draft created at 09:00 and updated at 11:00 shows 11:00.
    const auto& first = isCompleted() ? createdAt : updatedAt;
    const auto& second = isCompleted() ? updatedAt : createdAt;
    return first.value_or(second.value_or(QString()));
}

} // namespace vemora
