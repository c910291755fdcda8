#pragma once

#include "platform/secure_storage.h"
#include "shared/providers/container.h"

#include <QObject>

#include <chrono>
#include <memory>

namespace vemora {

// The system keyring through QtKeychain. When the keyring service does not
// answer (no service on the session bus, an error of the backend, no answer in
// time), the store switches to memory for the rest of the session and logs a
// warning once: the entries are then lost at exit, and never written to a
// plain file.
class KeychainSecureStorage : public QObject, public SecureStorage {
    Q_OBJECT
public:
    explicit KeychainSecureStorage(QString service = QStringLiteral("Vemora"),
                                   std::chrono::milliseconds answerTimeout = std::chrono::seconds(5),
                                   QObject* parent = nullptr);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    // Whether the keyring proved unreachable and entries are kept in memory.
    bool isInMemoryFallback() const { return m_fallback; }

private:
    void fallBack(const QString& why);

    QString m_service;
    std::chrono::milliseconds m_timeout;
    bool m_fallback = false;
    InMemorySecureStorage m_memory;
};

// The store the sign-in tokens live in: the keyring (tests override it).
inline const Provider<SecureStorage> secureStorageProvider{
    "secureStorageProvider", [](Container&) { return std::make_shared<KeychainSecureStorage>(); }};

} // namespace vemora
