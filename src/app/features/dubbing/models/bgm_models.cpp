/*
 * Converts music tracks, categories and signed upload forms between JSON and plain value types,
 * and gives them text forms and hashes. Most of it maps field by field. The upload form is the
 * exception: a decoded QJsonObject sorts its keys, so UploadSignResponse::fromJson() takes the
 * values from the object and the key order from a second pass over the raw text. That pass is done
 * by a small scanner, which yields an empty list on text it cannot follow, and the sorted order
 * then serves instead.
 */
#include "features/dubbing/models/bgm_models.h"

#include "shared/models/json_fields.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace vemora {

namespace {
QString pair(const char* name, const QString& value) { return QLatin1String(name) + QStringLiteral(": ") + value; }
QString optText(const std::optional<QString>& v) { return v.value_or(QStringLiteral("null")); }

} // namespace

BgmCategory BgmCategory::fromJson(const QJsonObject& o)
{
    // Aggregate initialisation goes by declaration order. The members are all QString, so a swap
    // here or in the struct would still compile; the track types below are filled the same way.
    return {json::requireString(o, "id"), json::requireString(o, "name")};
}

QJsonObject BgmCategory::toJson() const { return {{QStringLiteral("id"), id}, {QStringLiteral("name"), categoryName}}; }

QString BgmCategory::toString() const
{
    return QStringLiteral("BgmCategory(%1, %2)").arg(pair("id", id), pair("categoryName", categoryName));
}

FeaturedBgm FeaturedBgm::fromJson(const QJsonObject& o)
{
    return {json::requireString(o, "id"), json::requireString(o, "name"), json::requireString(o, "audio_url"),
            json::optString(o, "category_id")};
}

QJsonObject FeaturedBgm::toJson() const
{
    // A track without a category gets an explicit null, so "category_id" is written either way.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("audio_url"), audioUrl},
            {QStringLiteral("category_id"), categoryId ? QJsonValue(*categoryId) : QJsonValue(QJsonValue::Null)}};
}

QString FeaturedBgm::toString() const
{
    return QStringLiteral("FeaturedBgm(%1, %2, %3, %4)")
        .arg(pair("id", id), pair("name", name), pair("audioUrl", audioUrl), pair("categoryId", optText(categoryId)));
}

UserBgm UserBgm::fromJson(const QJsonObject& o)
{
    return {json::requireString(o, "id"), json::requireString(o, "name"), json::requireString(o, "audio_url")};
}

QJsonObject UserBgm::toJson() const
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("audio_url"), audioUrl}};
}

QString UserBgm::toString() const
{
    return QStringLiteral("UserBgm(%1, %2, %3)").arg(pair("id", id), pair("name", name), pair("audioUrl", audioUrl));
}

FeaturedBgmListResponse FeaturedBgmListResponse::fromJson(const QJsonObject& json)
{
    const auto page = PagedResponse<FeaturedBgm>::fromObjects(json, PagingBlock::required);
    return {page.data, page.pagination};
}

QJsonObject FeaturedBgmListResponse::toJson() const { return pagedJson(data, pagination); }

UserBgmListResponse UserBgmListResponse::fromJson(const QJsonObject& json)
{
    const auto page = PagedResponse<UserBgm>::fromObjects(json, PagingBlock::required);
    return {page.data, page.pagination};
}

QJsonObject UserBgmListResponse::toJson() const { return pagedJson(data, pagination); }

UploadSignResponse UploadSignResponse::fromJson(const QJsonObject& o, const QByteArray& raw)
{
    UploadSignResponse r;
    r.host = json::requireString(o, "host");
    r.key = json::requireString(o, "key");
    r.cdnUrl = json::requireString(o, "cdn_url");
    r.expireAt = json::truncateToInt(json::requireNumber(o, "expire_at"), "expire_at");
    const QJsonValue fields = o.value(QStringLiteral("form_fields"));
    // The two messages tell an absent or null member from one of the wrong type.
    if (!fields.isObject())
        json::fail("form_fields", fields.isUndefined() || fields.isNull() ? "is missing" : "is not an object");
    const QJsonObject map = fields.toObject();
    QStringList order = jsonMemberKeyOrder(raw, QStringLiteral("form_fields"));
    // Makes sure no decoded field is lost, whatever the scan found. For form_fields written as
    // {"policy": .., "key": ..} the scan gives policy, key; without raw text this loop alone gives
    // key, policy.
    for (const QString& k : map.keys()) {
        if (!order.contains(k))
            order.append(k); // no raw text, or a key the scan missed: sorted order
    }
    for (const QString& k : std::as_const(order)) {
        // A name found in the raw text but not in the decoded object has no value to send and is
        // passed over.
        const QJsonValue v = map.value(k);
        if (v.isUndefined())
            continue;
        if (!v.isString())
            json::fail("form_fields", "holds a value that is not a string");
        r.formFields.append({k, v.toString()});
    }
    return r;
}

QJsonObject UploadSignResponse::toJson() const
{
    QJsonObject fields;
    // The order of formFields is lost here, because QJsonObject keeps its keys sorted.
    for (const auto& [k, v] : formFields)
        fields.insert(k, v);
    return {{QStringLiteral("host"), host},
            {QStringLiteral("key"), key},
            {QStringLiteral("cdn_url"), cdnUrl},
            {QStringLiteral("expire_at"), expireAt},
            {QStringLiteral("form_fields"), fields}};
}

QString UploadSignResponse::toString() const
{
    QStringList fields;
    for (const auto& [k, v] : formFields)
        fields << k + QStringLiteral(": ") + v;
    // This arg() overload fills all the places in one pass, so a value that itself contains "%2"
    // is left as it is.
    return QStringLiteral("UploadSignResponse(%1, %2, %3, %4, formFields: {%5})")
        .arg(pair("host", host), pair("key", key), pair("cdnUrl", cdnUrl), pair("expireAt", QString::number(expireAt)),
             fields.join(QStringLiteral(", ")));
}

size_t qHash(const BgmCategory& v, size_t seed) { return qHashMulti(seed, v.id, v.categoryName); }
size_t qHash(const FeaturedBgm& v, size_t seed)
{
    // has_value() goes in as well, so that an absent category and an empty one, which compare
    // unequal, feed the hash differently.
    return qHashMulti(seed, v.id, v.name, v.audioUrl, v.categoryId.value_or(QString()), v.categoryId.has_value());
}
size_t qHash(const UserBgm& v, size_t seed) { return qHashMulti(seed, v.id, v.name, v.audioUrl); }
size_t qHash(const UploadSignResponse& v, size_t seed)
{
    // Each field is hashed on top of the seed so far, so order counts, as it does when the lists
    // are compared.
    seed = qHashMulti(seed, v.host, v.key, v.cdnUrl, v.expireAt);
    for (const auto& [k, val] : v.formFields)
        seed = qHashMulti(seed, k, val);
    return seed;
}

QDebug operator<<(QDebug debug, const UserBgm& v)
{
    // Restores the stream's quoting and spacing on return, so the caller's next items print as
    // before.
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << v.toString();
    return debug;
}

QDebug operator<<(QDebug debug, const UploadSignResponse& v)
{
    QDebugStateSaver saver(debug);
    debug.noquote().nospace() << v.toString();
    return debug;
}

// ---------------------------------------------------------------------------
// A small scanner over JSON text: only what finding a member's key order needs.

namespace {
// Reads forward once through m_i and never goes back, so one scanner serves one keysOf() call.
// m_ok turns false on broken text and stops the loops. The text is held by reference and must
// outlive the scanner.
class KeyScanner {
public:
    explicit KeyScanner(const QByteArray& text) : m_s(text) {}

    // Steps over the top-level members until one has the wanted name and an object as its value. A
    // nested member of the same name is not found, because skipValue() passes over whole values.
    QStringList keysOf(const QString& member)
    {
        skipSpace();
        if (!take('{'))
            return {};
        skipSpace();
        if (take('}'))
            return {};
        while (m_ok) {
            skipSpace();
            const QByteArray name = string();
            skipSpace();
            if (!take(':'))
                return {};
            skipSpace();
            if (m_ok && QString::fromUtf8(name) == member && peek() == '{')
                return objectKeys();
            skipValue();
            skipSpace();
            if (take(','))
                continue;
            break;
        }
        return {};
    }

private:
    // Gives '\0' past the end, so take() simply fails there and callers need no bounds check.
    char peek() const { return m_i < m_s.size() ? m_s.at(m_i) : '\0'; }
    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++m_i;
        return true;
    }
    void skipSpace()
    {
        while (m_i < m_s.size() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t'))
            ++m_i;
    }
    // A JSON string, decoded through the JSON reader itself.
    QByteArray string()
    {
        const qsizetype start = m_i;
        if (!take('"')) {
            m_ok = false;
            return {};
        }
        while (m_i < m_s.size() && peek() != '"') {
            // Skips the escaped character too, so \" does not end the string. A backslash as the
            // very last byte moves m_i one past the size, which peek() tolerates.
            if (peek() == '\\')
                ++m_i;
            ++m_i;
        }
        if (!take('"')) {
            m_ok = false;
            return {};
        }
        const QJsonDocument doc = QJsonDocument::fromJson("[" + m_s.mid(start, m_i - start) + "]");
        return doc.array().first().toString().toUtf8();
    }
    void skipValue()
    {
        const char c = peek();
        if (c == '"') {
            string();
            return;
        }
        if (c == '{' || c == '[') {
            int depth = 0;
            while (m_i < m_s.size()) {
                const char d = peek();
                // Strings are stepped over whole, so brackets inside them do not count. In
                // {"a":[1,"}"]} the depth goes 1, 2, 1, 0 and the scan stops after the last brace.
                if (d == '"') {
                    string();
                    continue;
                }
                ++m_i;
                if (d == '{' || d == '[')
                    ++depth;
                else if ((d == '}' || d == ']') && --depth == 0)
                    return;
            }
            m_ok = false;
            return;
        }
        // Numbers, true, false and null have no closing mark, so they run up to the next
        // delimiter, which is left for the caller.
        while (m_i < m_s.size() && peek() != ',' && peek() != '}' && peek() != ']')
            ++m_i;
    }
    // All or nothing: if the object breaks off or is malformed, the keys gathered so far are
    // discarded rather than returned as a partial order.
    QStringList objectKeys()
    {
        QStringList keys;
        take('{');
        skipSpace();
        if (take('}'))
            return keys;
        while (m_ok) {
            skipSpace();
            keys << QString::fromUtf8(string());
            skipSpace();
            if (!take(':'))
                return {};
            skipSpace();
            skipValue();
            skipSpace();
            if (take(','))
                continue;
            if (take('}'))
                return m_ok ? keys : QStringList{};
            return {};
        }
        return {};
    }

    const QByteArray& m_s;
    qsizetype m_i = 0;
    bool m_ok = true;
};
} // namespace

QStringList jsonMemberKeyOrder(const QByteArray& raw, const QString& member)
{
    QStringList keys = KeyScanner(raw).keysOf(member);
    // A key written twice keeps its first place. Left in, the repeat would make
    // UploadSignResponse::fromJson() append that form field twice.
    keys.removeDuplicates();
    return keys;
}

} // namespace vemora
