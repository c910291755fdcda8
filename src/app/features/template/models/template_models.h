#pragma once

#include "features/template/models/template_param.h"
#include "shared/models/cursor_pagination.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace vemora {

// A ready-made dubbing offered by the backend.
struct Template {
    QString id;
    qint64 useCount = 0; // carried, not shown
    std::optional<TemplateParam> param;

    bool operator==(const Template&) const = default;

    // Throws JsonFormatError without a string "id" or for a member of the wrong type.
    static Template fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;

    // The param's name; "未命名模板" without a param or a name (an empty name stays empty).
    QString name() const;
    std::optional<QString> audioUrl() const;

    // The stand-in of the skeleton lists.
    static Template placeholder();
};

struct TemplateCategory {
    QString id;
    QString name;
    std::optional<QString> imageUrl;

    bool operator==(const TemplateCategory&) const = default;

    // Throws JsonFormatError without a string "id" or "name".
    static TemplateCategory fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;
};

// One page of templates. "pagination" is required.
struct TemplateListResponse {
    QList<Template> data;
    CursorPagination pagination;

    bool operator==(const TemplateListResponse&) const = default;

    static TemplateListResponse fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;
};

size_t qHash(const Template& t, size_t seed = 0);
size_t qHash(const TemplateCategory& c, size_t seed = 0);
size_t qHash(const TemplateListResponse& r, size_t seed = 0);

} // namespace vemora
