#include "shared/services/keychain_secure_storage.h"

#include "utils/logger.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <qt6keychain/keychain.h>

namespace vemora {

namespace {

// Errors that say the keyring itself is out of reach (rather than an entry).
bool serviceUnreachable(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return true;
    default:
        return false;
    }
}

} // namespace

KeychainSecureStorage::KeychainSecureStorage(QString service, std::chrono::milliseconds answerTimeout,
                                             QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_timeout(answerTimeout)
{
}

void KeychainSecureStorage::fallBack(const QString& why)
{
    if (m_fallback)
        return;
    m_fallback = true;
    log.w(QStringLiteral("[SecureStorage] system keyring unavailable (") + why
          + QStringLiteral("); sign-in is kept in memory for this session only"));
}

QCoro::Task<std::optional<QString>> KeychainSecureStorage::read(QString key)
{
    if (m_fallback)
        co_return m_memory.value(key);
    QPointer<KeychainSecureStorage> self(this);
    auto* job = new QKeychain::ReadPasswordJob(m_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, m_timeout);
    job->deleteLater();
    if (!self)
        co_return std::nullopt;
    if (!done) {
        fallBack(QStringLiteral("no answer"));
        co_return m_memory.value(key);
    }
    if (job->error() == QKeychain::NoError) {
        const QString value = job->textData();
        m_memory.setValue(key, value);
        co_return value;
    }
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (serviceUnreachable(job->error())) {
        fallBack(job->errorString());
        co_return m_memory.value(key);
    }
    log.w(QStringLiteral("[SecureStorage] read failed: ") + job->errorString());
    co_return std::nullopt;
}

QCoro::Task<> KeychainSecureStorage::write(QString key, QString value)
{
    // The memory copy lets the session go on should the keyring drop out later.
    m_memory.setValue(key, value);
    if (m_fallback)
        co_return;
    QPointer<KeychainSecureStorage> self(this);
    auto* job = new QKeychain::WritePasswordJob(m_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, m_timeout);
    job->deleteLater();
    if (!self)
        co_return;
    if (!done)
        fallBack(QStringLiteral("no answer"));
    else if (job->error() != QKeychain::NoError)
        fallBack(job->errorString());
}

QCoro::Task<> KeychainSecureStorage::remove(QString key)
{
    m_memory.removeValue(key);
    if (m_fallback)
        co_return;
    QPointer<KeychainSecureStorage> self(this);
    auto* job = new QKeychain::DeletePasswordJob(m_service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, m_timeout);
    job->deleteLater();
    if (!self)
        co_return;
    if (!done)
        fallBack(QStringLiteral("no answer"));
    else if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound
             && serviceUnreachable(job->error()))
        fallBack(job->errorString());
}

} // namespace vemora
