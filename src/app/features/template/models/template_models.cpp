/*
 * Turns the template backend's JSON into plain value types and back, with a text form and a hash
 * for each. A page of templates is read outside in: TemplateListResponse reads its list of
 * Template, each of which hands its "param" object to TemplateParam. Writing, printing and hashing
 * go down the same chain. What is optional stays distinguishable throughout: written as null,
 * printed as "null" and hashed with a presence flag.
 */
#include "features/template/models/template_models.h"

#include "shared/models/json_fields.h"

#include <QHashFunctions>
#include <QStringList>

namespace vemora {

namespace {
QString optText(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }
} // namespace

Template Template::fromJson(const QJsonObject& o)
{
    Template t;
    t.id = json::requireString(o, "id");
    // A missing count reads as 0, so toJson() writes 0 where the input had no key at all.
    t.useCount = json::optInt(o, "use_count").value_or(0);
    // An empty object still gives a param with no field set, which compares unequal to a template
    // without one.
    if (const auto param = json::optObject(o, "param"))
        t.param = TemplateParam::fromJson(*param);
    return t;
}

QJsonObject Template::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("use_count"), useCount},
            {QStringLiteral("param"), param ? QJsonValue(param->toJson()) : QJsonValue(QJsonValue::Null)}};
}

QString Template::toString() const
{
    // The three values go into one arg() call, so an id that contains "%2" stays as it is; chained
    // calls would substitute inside it.
    return QStringLiteral("Template(id: %1, useCount: %2, param: %3)")
        .arg(id, QString::number(useCount), param ? param->toString() : QStringLiteral("null"));
}

QString Template::name() const
{
    if (!param || !param->dubbingName)
        return QStringLiteral("未命名模板");
    return *param->dubbingName;
}

std::optional<QString> Template::audioUrl() const
{
    return param ? param->audioUrl : std::nullopt;
}

Template Template::placeholder()
{
    TemplateParam p;
    p.dubbingName = QStringLiteral("模板名称占位文字示例");
    p.speakerId = 0;
    p.text = QStringLiteral("这是模板内容的占位文字，用于显示骨架屏效果，文字会被遮挡显示为灰色条纹");
    // Filled by position: id, useCount, param, as the struct declares them.
    return Template{QStringLiteral("placeholder"), 0, p};
}

TemplateCategory TemplateCategory::fromJson(const QJsonObject& o)
{
    // Also by position. Swapping id and name would still compile, as both are strings.
    return {json::requireString(o, "id"), json::requireString(o, "name"), json::optString(o, "image_url")};
}

QJsonObject TemplateCategory::toJson() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("image_url"), json::orNull(imageUrl)}};
}

QString TemplateCategory::toString() const
{
    return QStringLiteral("TemplateCategory(id: %1, name: %2, imageUrl: %3)").arg(id, name, optText(imageUrl));
}

TemplateListResponse TemplateListResponse::fromJson(const QJsonObject& o)
{
    TemplateListResponse r;
    r.data = json::listOr<Template>(o, "data");
    const QJsonValue pagination = o.value(QStringLiteral("pagination"));
    // Undefined (no key) and null both report "is missing"; a list or a number reports "is not an
    // object".
    if (!pagination.isObject())
        json::fail("pagination", pagination.isUndefined() || pagination.isNull() ? "is missing" : "is not an object");
    r.pagination = CursorPagination::fromJson(pagination.toObject());
    return r;
}

QJsonObject TemplateListResponse::toJson() const
{
    return pagedJson(data, pagination);
}

QString TemplateListResponse::toString() const
{
    QStringList items;
    for (const Template& t : data)
        items << t.toString();
    return QStringLiteral("TemplateListResponse(data: [%1], pagination: %2)")
        .arg(items.join(QStringLiteral(", ")), pagination.toString());
}

size_t qHash(const Template& t, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, t.id);
    seed = combine(seed, t.useCount);
    // The flag is mixed in before the param, so having none and having one give different input to
    // the hash.
    seed = combine(seed, t.param.has_value());
    if (t.param)
        seed = combine(seed, qHash(*t.param));
    return seed;
}

size_t qHash(const TemplateCategory& c, size_t seed)
{
    // value_or() makes an absent URL look like an empty one; the has_value() flag keeps them
    // apart, as operator== does.
    return qHashMulti(seed, c.id, c.name, c.imageUrl.has_value(), c.imageUrl.value_or(QString()));
}

size_t qHash(const TemplateListResponse& r, size_t seed)
{
    // Each step builds on the seed so far, so the same templates in another order generally hash
    // differently, in line with the list's equality.
    QtPrivate::QHashCombine combine;
    for (const Template& t : r.data)
        seed = combine(seed, qHash(t));
    return combine(seed, qHash(r.pagination));
}

} // namespace vemora
