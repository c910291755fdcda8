#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace vemora {

// The platform's secure credential store (the system keyring): a few texts
// under fixed keys. Implementations never raise; a store that cannot reach its
// service keeps the entries in memory for the session.
class SecureStorage {
public:
    using Entries = QList<std::pair<QString, QString>>;

    virtual ~SecureStorage() = default;

    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    // Writes the entries in their order, all or none: when they cannot all be
    // written, none of their keys keeps an older value in the store (what was
    // written and what was there before are removed). The entries are kept in
    // memory for the session either way, and a store that writes them later
    // keeps their order. True when all of them reached the store. A write the
    // store's service had received may still land after the application has
    // ended (a service that was stopped and runs again), and the removals
    // after it are then never sent: a caller that needs the set whole must
    // tell such a set by its entries when it reads them.
    virtual QCoro::Task<bool> writeAll(Entries entries) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;

    QCoro::Task<bool> write(QString key, QString value);

    // Called when a store that could only serve from memory reaches its own
    // entries again (a keyring locked at start that the user has unlocked
    // since): reads made meanwhile may have missed entries it holds.
    void setReachableHandler(std::function<void()> handler) { m_onReachable = std::move(handler); }

    // Whether reads are served from memory while the store's service may
    // still answer the first of them (a locked keyring asking the user for
    // its password): what they missed is not known yet. The reachable
    // handler follows when the service answers, the gave-up handler when the
    // store stops waiting for it.
    virtual bool isReadPending() const { return false; }
    void setGaveUpHandler(std::function<void()> handler) { m_onGaveUp = std::move(handler); }

protected:
    void notifyReachable()
    {
        if (auto handler = m_onReachable) // a copy: the handler may replace itself
            handler();
    }
    void notifyGaveUp()
    {
        if (auto handler = m_onGaveUp)
            handler();
    }

private:
    std::function<void()> m_onReachable;
    std::function<void()> m_onGaveUp;
};

// Keeps the entries in memory only (tests, and the session fallback).
class InMemorySecureStorage : public SecureStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> writeAll(Entries entries) override;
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
