#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace vemora {

// The key-value preferences store of the platform.
class SharedPreferences {
public:
    virtual ~SharedPreferences() = default;

    virtual std::optional<QVariant> value(const QString& key) const = 0;
    virtual bool setValue(const QString& key, const QVariant& value) = 0;
    virtual bool remove(const QString& key) = 0;
    virtual QStringList keys() const = 0;

    bool containsKey(const QString& key) const { return value(key).has_value(); }
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    bool setString(const QString& key, const QString& v) { return setValue(key, v); }
    bool setBool(const QString& key, bool v) { return setValue(key, v); }
    bool setInt(const QString& key, qint64 v) { return setValue(key, v); }
};

// A store that keeps its entries in memory only (tests, and a host without a
// preferences plugin).
class InMemoryPreferences : public SharedPreferences {
public:
    std::optional<QVariant> value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    bool remove(const QString& key) override;
    QStringList keys() const override;

private:
    QVariantMap m_values;
};

} // namespace vemora
