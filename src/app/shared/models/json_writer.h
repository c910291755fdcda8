#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <variant>

// Writes request bodies with their keys in a fixed order and real numbers
// always with a fractional part (1.0, not 1), as the backend's bodies are
// documented.
namespace vemora::json {

struct RawJson {
    QByteArray text;
};

using WireValue = std::variant<std::nullptr_t, bool, qint64, double, QString, RawJson>;

class OrderedObject {
public:
    OrderedObject& add(const char* key, bool value) { return put(key, WireValue(value)); }
    OrderedObject& add(const char* key, int value) { return put(key, WireValue(qint64(value))); }
    OrderedObject& add(const char* key, qint64 value) { return put(key, WireValue(value)); }
    OrderedObject& add(const char* key, double value) { return put(key, WireValue(value)); }
    OrderedObject& add(const char* key, const QString& value) { return put(key, WireValue(value)); }
    OrderedObject& add(const char* key, const std::optional<QString>& value);
    OrderedObject& add(const char* key, const OrderedObject& nested);

    QByteArray toBytes() const;
    QJsonObject toJsonObject() const;

private:
    OrderedObject& put(const char* key, WireValue value);
    QList<QPair<QString, WireValue>> m_entries;
};

QByteArray writeReal(double value);

} // namespace vemora::json
