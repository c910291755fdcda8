/*
 * Reads typed values out of the untyped value() lookup, so each store only has to supply
 * QVariants. A missing key and a value that does not convert both come back as nullopt, and
 * callers cannot tell them apart.
 */
#include "platform/shared_preferences.h"

namespace vemora {

std::optional<QString> SharedPreferences::getString(const QString& key) const
{
    auto v = value(key);
    // Convertible types pass as well: a stored integer 5 reads as "5".
    if (!v || !v->canConvert<QString>())
        return std::nullopt;
    return v->toString();
}

std::optional<bool> SharedPreferences::getBool(const QString& key) const
{
    auto v = value(key);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::Bool)
        return v->toBool();
    // Stores that keep text (an ini file) hand back "true"/"false".
    const QString text = v->toString();
    // The match is exact, so "True" or a stored integer 1 gives nullopt.
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

std::optional<qint64> SharedPreferences::getInt(const QString& key) const
{
    auto v = value(key);
    if (!v)
        return std::nullopt;
    bool ok = false;
    // The text "42" gives 42, while "abc" clears ok and gives nullopt instead of 0.
    const qint64 n = v->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return n;
}

std::optional<QVariant> InMemoryPreferences::value(const QString& key) const
{
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

bool InMemoryPreferences::setValue(const QString& key, const QVariant& value)
{
    m_values.insert(key, value);
    return true;
}

bool InMemoryPreferences::remove(const QString& key)
{
    // Removing an absent key also reports true.
    m_values.remove(key);
    return true;
}

QStringList InMemoryPreferences::keys() const { return m_values.keys(); }

} // namespace vemora
