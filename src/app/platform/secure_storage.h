#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>

namespace vemora {

// The platform's secure credential store (the system keyring): a few texts
// under fixed keys. Implementations never raise; a store that cannot reach its
// service keeps the entries in memory for the session.
class SecureStorage {
public:
    virtual ~SecureStorage() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// Keeps the entries in memory only (tests, and the session fallback).
class InMemorySecureStorage : public SecureStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Synchronous access for tests and the fallback.
    std::optional<QString> value(const QString& key) const;
    void setValue(const QString& key, const QString& value) { m_values.insert(key, value); }
    void removeValue(const QString& key) { m_values.remove(key); }
    bool contains(const QString& key) const { return m_values.contains(key); }

private:
    QHash<QString, QString> m_values;
};

} // namespace vemora
