#pragma once

#include "features/template/models/template_param.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace vemora {

// A dubbing work or draft kept on the server.
struct Work {
    QString id;
    QString status; // "completed", "draft" or "unsaved"
    std::optional<TemplateParam> param;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    bool operator==(const Work&) const = default;

    // Throws JsonFormatError without a text "id" or for a value of the wrong type.
    static Work fromJson(const QJsonObject& json);
    QJsonObject toJson() const;

    QString name() const;
    std::optional<QString> audioUrl() const;
    bool hasAudio() const;
    bool isDraft() const;
    bool isCompleted() const;
    QString textPreview() const;
    QString displayTime() const;
};

} // namespace vemora
