#pragma once

#include "shared/core/api_error.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

// Strict readers for backend JSON: a key holding a value of the wrong JSON
// type throws JsonFormatError (which tryApiCall turns into an internalServer
// error carrying the text); absent and null keys take the caller's default.
namespace vemora::json {

inline bool isMissing(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }

[[noreturn]] inline void fail(const char* key, const char* what)
{
    throw JsonFormatError(std::string("\"") + key + "\" " + what);
}

inline QString requireString(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (isMissing(v))
        fail(key, "is missing");
    if (!v.isString())
        fail(key, "is not a string");
    return v.toString();
}

inline std::optional<QString> optString(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (isMissing(v))
        return std::nullopt;
    if (!v.isString())
        fail(key, "is not a string");
    return v.toString();
}

inline QString stringOr(const QJsonObject& o, const char* key, const QString& fallback = {})
{
    return optString(o, key).value_or(fallback);
}

inline std::optional<double> optNumber(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (isMissing(v))
        return std::nullopt;
    if (!v.isDouble())
        fail(key, "is not a number");
    return v.toDouble();
}

inline double requireNumber(const QJsonObject& o, const char* key)
{
    const auto v = optNumber(o, key);
    if (!v)
        fail(key, "is missing");
    return *v;
}

// A number truncated towards zero; refuses values outside the 64-bit range.
inline qint64 truncateToInt(double d, const char* key)
{
    if (!(d > -9.2e18 && d < 9.2e18))
        fail(key, "is out of range");
    return qint64(d);
}

inline std::optional<qint64> optInt(const QJsonObject& o, const char* key)
{
    const auto v = optNumber(o, key);
    if (!v)
        return std::nullopt;
    return truncateToInt(*v, key);
}

inline qint64 requireInt(const QJsonObject& o, const char* key)
{
    return truncateToInt(requireNumber(o, key), key);
}

// A number truncated towards zero that fits an int; refuses any other.
inline int requireInt32(const QJsonObject& o, const char* key)
{
    const double d = requireNumber(o, key);
    if (!(d > -2147483649.0 && d < 2147483648.0))
        fail(key, "is out of range");
    return int(d);
}

inline std::optional<bool> optBool(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (isMissing(v))
        return std::nullopt;
    if (!v.isBool())
        fail(key, "is not a boolean");
    return v.toBool();
}

inline std::optional<QJsonObject> optObject(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (isMissing(v))
        return std::nullopt;
    if (!v.isObject())
        fail(key, "is not an object");
    return v.toObject();
}

inline QJsonArray arrayOr(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (isMissing(v))
        return {};
    if (!v.isArray())
        fail(key, "is not an array");
    return v.toArray();
}

// `v`, an element of the array at `key`, as an object; refuses any other value.
inline QJsonObject elementObject(const QJsonValue& v, const char* key)
{
    if (!v.isObject())
        fail(key, "holds a value that is not an object");
    return v.toObject();
}

// The elements of `array` (the value at `key`), each an object read by T::fromJson.
template<typename T>
QList<T> listOf(const QJsonArray& array, const char* key)
{
    QList<T> list;
    for (const QJsonValue& v : array)
        list.append(T::fromJson(elementObject(v, key)));
    return list;
}

// The array at `key` read by listOf; an absent or null key is an empty list.
template<typename T>
QList<T> listOr(const QJsonObject& o, const char* key)
{
    return listOf<T>(arrayOr(o, key), key);
}

inline QDateTime requireDateTime(const QJsonObject& o, const char* key)
{
    const QDateTime t = QDateTime::fromString(requireString(o, key), Qt::ISODateWithMs);
    if (!t.isValid())
        fail(key, "is not an ISO-8601 date and time");
    return t;
}

// Each item's toJson(), in order.
template<typename T>
QJsonArray arrayOf(const QList<T>& items)
{
    QJsonArray array;
    for (const T& item : items)
        array.append(item.toJson());
    return array;
}

inline QJsonValue orNull(const std::optional<QString>& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); }

} // namespace vemora::json
