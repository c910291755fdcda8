/*
 * Builds JSON text directly from entries kept in the order they were added, since QJsonObject
 * sorts its keys. The add overloads store typed values through put; toBytes then walks them,
 * escaping texts with quoted and formatting reals with writeReal.
 */
#include "shared/models/json_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>

namespace vemora::json {

namespace {

QByteArray quoted(const QString& text)
{
    // QJsonDocument holds an array or an object, not a bare string, so the text is wrapped in an
    // array and the brackets are cut off: ["hi"] gives "hi".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QByteArray writeReal(double value)
{
    if (!std::isfinite(value))
        return "null"; // JSON has no form for these
    // The shortest digits that read back as the same double. 1.0 comes out as 1 and gains ".0";
    // 0.25 and 1e+30 already read as reals and stay.
    QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains('.') && !text.contains('e') && !text.contains('E'))
        text += ".0";
    return text;
}

// Appends without looking for the key: one added twice is written twice.
OrderedObject& OrderedObject::put(const char* key, WireValue value)
{
    m_entries.append({QString::fromUtf8(key), std::move(value)});
    return *this;
}

OrderedObject& OrderedObject::add(const char* key, const std::optional<QString>& value)
{
    return value ? put(key, WireValue(*value)) : put(key, WireValue(nullptr));
}

// Serialised at once, so later changes to nested do not reach this object.
OrderedObject& OrderedObject::add(const char* key, const OrderedObject& nested)
{
    return put(key, WireValue(RawJson{nested.toBytes()}));
}

QByteArray OrderedObject::toBytes() const
{
    QByteArray out = "{";
    bool first = true;
    for (const auto& [key, value] : m_entries) {
        if (!first)
            out += ',';
        first = false;
        out += quoted(key);
        out += ':';
        std::visit(
            [&out](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, std::nullptr_t>)
                    out += "null";
                else if constexpr (std::is_same_v<V, bool>)
                    out += v ? "true" : "false";
                else if constexpr (std::is_same_v<V, qint64>)
                    out += QByteArray::number(v);
                else if constexpr (std::is_same_v<V, double>)
                    out += writeReal(v);
                else if constexpr (std::is_same_v<V, QString>)
                    out += quoted(v);
                else
                    out += v.text;
            },
            value);
    }
    out += '}';
    return out;
}

// Parsed back from the text, which loses the order of the keys.
QJsonObject OrderedObject::toJsonObject() const { return QJsonDocument::fromJson(toBytes()).object(); }

} // namespace vemora::json
