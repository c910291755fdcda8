/*
 * Supplies the single-entry write on top of writeAll, and a hash-backed store whose coroutines
 * finish without suspending because they only call its synchronous accessors.
 */
#include "platform/secure_storage.h"

namespace vemora {

QCoro::Task<bool> SecureStorage::write(QString key, QString value)
{
    Entries entries;
    entries.append({key, value});
    return writeAll(std::move(entries));
}

std::optional<QString> InMemorySecureStorage::value(const QString& key) const
{
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<std::optional<QString>> InMemorySecureStorage::read(QString key)
{
    co_return value(key);
}

QCoro::Task<bool> InMemorySecureStorage::writeAll(Entries entries)
{
    // With a key listed twice, the later value wins.
    for (const auto& [key, value] : entries)
        setValue(key, value);
    co_return true;
}

QCoro::Task<> InMemorySecureStorage::remove(QString key)
{
    removeValue(key);
    co_return;
}

} // namespace vemora
