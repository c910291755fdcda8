#include "shared/services/keychain_secure_storage.h"

#include "shared/services/bus_name_watch.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLibrary>
#include <QPointer>
#include <QWindow>
#include <qt6keychain/keychain.h>

#include <algorithm>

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

KeyringAnswer answerOf(QKeychain::Job* job, KeyringBackend::Op op)
{
    KeyringAnswer answer;
    if (job->error() == QKeychain::NoError) {
        if (op == KeyringBackend::Op::read)
            answer.value = static_cast<QKeychain::ReadPasswordJob*>(job)->textData();
        return answer;
    }
    answer.error = job->errorString();
    if (job->error() == QKeychain::EntryNotFound)
        answer.status = KeyringAnswer::Status::notFound;
    else if (serviceUnreachable(job->error()))
        answer.status = KeyringAnswer::Status::unreachable;
    else
        answer.status = KeyringAnswer::Status::failed;
    return answer;
}

// The keyring library behind QtKeychain keeps one connection to the service
// per process, with an encryption session that dies with the service: a
// service started anew refuses every secret sent in it ("The session wrapping
// the secret does not exist"). Dropping that connection makes the next request
// open a new one. Nothing happens where that library is not in use.
void dropSecretServiceConnection()
{
    using Disconnect = void (*)();
    static const auto disconnect = reinterpret_cast<Disconnect>(
        QLibrary::resolve(QStringLiteral("secret-1"), 0, "secret_service_disconnect"));
    if (disconnect)
        disconnect();
}

} // namespace

QtKeychainBackend::QtKeychainBackend(QString service) : m_service(std::move(service)) {}

QtKeychainBackend::~QtKeychainBackend() = default;

void QtKeychainBackend::watchService(std::function<void()> appeared)
{
    m_watch = watchSessionBusName(QStringLiteral("org.freedesktop.secrets"), [appeared = std::move(appeared)] {
        dropSecretServiceConnection();
        appeared();
    });
}

void QtKeychainBackend::start(Op op, const QString& key, const QString& value, Done done)
{
    QKeychain::Job* job = nullptr;
    switch (op) {
    case Op::read:
        job = new QKeychain::ReadPasswordJob(m_service);
        break;
    case Op::write: {
        auto* write = new QKeychain::WritePasswordJob(m_service);
        write->setTextData(value);
        job = write;
        break;
    }
    case Op::remove:
        job = new QKeychain::DeletePasswordJob(m_service);
        break;
    }
    // The job must outlive its request: the keyring library calls back into
    // it when the answer comes, however late. It deletes itself after that.
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [op, done = std::move(done)](QKeychain::Job* finished) { done(answerOf(finished, op)); });
    job->start();
}

// One request to the keyring: queued, running, then answered.
class KeychainSecureStorage::Call : public QObject {
    Q_OBJECT
public:
    KeyringBackend::Op op = KeyringBackend::Op::read;
    QString key;
    QString value;
    bool internal = false;  // nobody waits for it (clean-up after a failure)
    bool abandoned = false; // its caller stopped waiting
    std::optional<KeyringAnswer> answer;

signals:
    void answered();
};

KeychainSecureStorage::KeychainSecureStorage(QString service, std::chrono::milliseconds answerTimeout,
                                             QObject* parent)
    : KeychainSecureStorage(std::make_shared<QtKeychainBackend>(std::move(service)), answerTimeout,
                            defaultPromptTimeout, parent)
{
}

KeychainSecureStorage::KeychainSecureStorage(std::shared_ptr<KeyringBackend> backend,
                                             std::chrono::milliseconds answerTimeout,
                                             std::chrono::milliseconds promptTimeout, QObject* parent)
    : QObject(parent), m_backend(std::move(backend)), m_timeout(answerTimeout), m_promptTimeout(promptTimeout)
{
    m_promptTimer.setSingleShot(true);
    connect(&m_promptTimer, &QTimer::timeout, this, [this] {
        if (m_awaitingUser)
            fallBack(QStringLiteral("no answer"));
    });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] { retry(); });
    QPointer<KeychainSecureStorage> self(this);
    m_backend->watchService([self] {
        if (self)
            self->serviceAppeared();
    });
}

void KeychainSecureStorage::setRetryDelay(std::chrono::milliseconds first)
{
    m_firstRetryDelay = first;
    m_retryDelay = first;
}

KeychainSecureStorage::~KeychainSecureStorage() = default;

std::shared_ptr<KeychainSecureStorage::Call> KeychainSecureStorage::enqueue(KeyringBackend::Op op,
                                                                            const QString& key, const QString& value)
{
    auto call = std::make_shared<Call>();
    call->op = op;
    call->key = key;
    call->value = value;
    m_queue.append(call);
    // Started on the next turn, so that the caller can mark it first.
    QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection);
    return call;
}

void KeychainSecureStorage::pump()
{
    if (m_inFlight || m_queue.isEmpty())
        return;
    auto call = m_queue.takeFirst();
    m_inFlight = call;
    QPointer<KeychainSecureStorage> self(this);
    // The answer may come after this storage is gone: then only the call,
    // which the callback shares, is touched.
    m_backend->start(call->op, call->key, call->value, [self, call](KeyringAnswer answer) {
        call->answer = std::move(answer);
        if (self)
            self->finished(call);
        emit call->answered();
    });
}

void KeychainSecureStorage::finished(const std::shared_ptr<Call>& call)
{
    if (m_inFlight == call)
        m_inFlight.reset();
    const KeyringAnswer& answer = *call->answer;
    const bool ok = answer.status == KeyringAnswer::Status::ok
        || (answer.status == KeyringAnswer::Status::notFound && call->op != KeyringBackend::Op::write);
    if (ok && call->op == KeyringBackend::Op::write) {
        m_writeConfirmed = true;
        m_newService = false;
    }
    if (ok && call->op == KeyringBackend::Op::read)
        m_readConfirmed = true;
    if (call->internal && !ok)
        log.d(QStringLiteral("[SecureStorage] clean-up failed: ") + answer.error);
    if (call->abandoned) {
        if (ok && m_held) {
            // The keyring answered after all (a prompt the user has answered):
            // it is there, so what memory holds goes into it.
            m_held = false;
            m_awaitingUser = false;
            m_awaitingRead = false;
            m_warned = false;
            m_promptTimer.stop();
            log.i(QStringLiteral("[SecureStorage] system keyring answered; entries kept in memory are stored there"));
            resync(); // runs on by itself
            if (call->op == KeyringBackend::Op::read) {
                // A read that found the keyring locked was answered from
                // memory: its readers look again, now that it is open.
                QPointer<KeychainSecureStorage> self(this);
                QMetaObject::invokeMethod(
                    this,
                    [self] {
                        if (self)
                            self->notifyReachable();
                    },
                    Qt::QueuedConnection);
            }
        } else if (!ok) {
            fallBack(answer.error);
        }
    }
    if (m_retryWhenIdle && m_held && !m_inFlight && m_queue.isEmpty()) {
        m_retryWhenIdle = false;
        m_retryTimer.start(0);
    }
    QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection);
}

QCoro::Task<std::optional<KeyringAnswer>> KeychainSecureStorage::ask(std::shared_ptr<Call> call)
{
    QPointer<KeychainSecureStorage> self(this);
    if (!call->answer)
        co_await qCoro(call.get(), &Call::answered, m_timeout);
    if (!self)
        co_return std::nullopt;
    if (call->answer)
        co_return call->answer;
    call->abandoned = true;
    co_return std::nullopt;
}

void KeychainSecureStorage::holdOff(const std::shared_ptr<Call>& unanswered, const QString& why)
{
    m_held = true;
    const bool firstOfItsKind = unanswered
        && ((unanswered->op == KeyringBackend::Op::write && !m_writeConfirmed)
            || (unanswered->op == KeyringBackend::Op::read && !m_readConfirmed));
    if (firstOfItsKind && (!m_warned || m_newService)) {
        // The first read of a locked keyring waits for the user to unlock it,
        // and the first write to a keyring without a default collection for
        // the user to choose its password: not a dead keyring. So does the
        // first write to a service started anew.
        m_newService = false;
        if (!m_awaitingUser) {
            m_awaitingUser = true;
            m_awaitingRead = unanswered->op == KeyringBackend::Op::read;
            m_promptTimer.start(m_promptTimeout);
            log.w(QStringLiteral("[SecureStorage] system keyring has not answered yet (it may be asking for a "
                                 "password); sign-in is kept in memory until it does"));
        }
        return;
    }
    fallBack(why);
}

void KeychainSecureStorage::fallBack(const QString& why)
{
    m_held = true;
    m_awaitingUser = false;
    m_promptTimer.stop();
    if (std::exchange(m_awaitingRead, false)) {
        // Readers stop waiting for what the keyring holds.
        QPointer<KeychainSecureStorage> self(this);
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    self->notifyGaveUp();
            },
            Qt::QueuedConnection);
    }
    scheduleRetry();
    if (m_warned)
        return;
    m_warned = true;
    log.w(QStringLiteral("[SecureStorage] system keyring unavailable (") + why
          + QStringLiteral("); sign-in is kept in memory until it is back"));
}

void KeychainSecureStorage::markUnsynced(const QString& key)
{
    // The latest change goes last, so that the keys of a set of entries are
    // written again in the order the set gave them, whatever was marked
    // before: a caller may rely on its last entry landing last.
    m_unsynced.removeAll(key);
    m_unsynced.append(key);
}

void KeychainSecureStorage::scheduleRetry()
{
    // Only a keyring counted as gone is tried again, and only for changes it
    // lacks: one that waits for the user gets its answer instead.
    if (!m_held || m_awaitingUser || m_retrying || m_unsynced.isEmpty())
        return;
    // A service that came back while a request was out is tried at once.
    if (m_retryWhenIdle)
        m_retryTimer.start(0);
    else if (!m_retryTimer.isActive())
        m_retryTimer.start(m_retryDelay);
}

QCoro::Task<> KeychainSecureStorage::retry()
{
    if (!m_held || m_awaitingUser || m_retrying || m_unsynced.isEmpty())
        co_return;
    if (m_inFlight || !m_queue.isEmpty()) {
        // Earlier requests still wait for their answers, which decide: the
        // try follows them (a prompt may keep one for long: the pause bounds that).
        m_retryWhenIdle = true;
        m_retryTimer.start(m_retryDelay);
        co_return;
    }
    m_retryWhenIdle = false;
    co_await tryResync();
}

QCoro::Task<> KeychainSecureStorage::tryResync()
{
    QPointer<KeychainSecureStorage> self(this);
    m_retryTimer.stop();
    m_retrying = true;
    const bool stored = co_await resync();
    if (!self)
        co_return;
    m_retrying = false;
    if (!stored) {
        m_retryDelay = std::min<std::chrono::milliseconds>(m_retryDelay * 2, maxRetryDelay);
        scheduleRetry();
        co_return;
    }
    m_held = false;
    m_awaitingUser = false;
    m_awaitingRead = false;
    m_promptTimer.stop();
    m_warned = false;
    m_retryDelay = m_firstRetryDelay;
    log.i(QStringLiteral("[SecureStorage] system keyring is back; entries kept in memory are stored there"));
    if (!m_unsynced.isEmpty())
        resync(); // changes made while this try ran; runs on by itself
}

void KeychainSecureStorage::serviceAppeared()
{
    // A service started anew may have its keyring locked: its first read and
    // write may wait for the user's password, as at start-up.
    m_writeConfirmed = false;
    m_readConfirmed = false;
    m_newService = true;
    if (!m_held && (m_inFlight || !m_queue.isEmpty())) {
        // A request that went out before (and may have started the service on
        // the bus) fails in the old connection: the store then tries at once.
        m_retryWhenIdle = true;
        return;
    }
    if (!m_held || m_awaitingUser || m_unsynced.isEmpty())
        return;
    log.i(QStringLiteral("[SecureStorage] system keyring service is on the bus again"));
    m_retryDelay = m_firstRetryDelay;
    m_retryTimer.stop();
    retry(); // runs on by itself
}

bool KeychainSecureStorage::hasPendingChanges() const
{
    if (!m_unsynced.isEmpty() || m_retrying)
        return true;
    const auto isChange = [](const std::shared_ptr<Call>& call) {
        return call && call->op != KeyringBackend::Op::read && !call->abandoned;
    };
    return isChange(m_inFlight) || std::any_of(m_queue.cbegin(), m_queue.cend(), isChange);
}

bool KeychainSecureStorage::storeBeforeQuit(QDeadlineTimer deadline)
{
    if (!hasPendingChanges())
        return true;
    log.i(QStringLiteral("[SecureStorage] storing the entries kept in memory before quitting"));
    if (!m_unsynced.isEmpty() && !m_retrying)
        tryResync(); // runs on by itself
    QEventLoop loop;
    QTimer check;
    check.setInterval(10);
    connect(&check, &QTimer::timeout, &loop, [&] {
        if (!hasPendingChanges() || deadline.hasExpired())
            loop.quit();
    });
    check.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    const bool stored = !hasPendingChanges();
    if (!stored)
        log.w(QStringLiteral("[SecureStorage] the system keyring did not take the entries before quitting"));
    return stored;
}

QCoro::Task<std::optional<QString>> KeychainSecureStorage::read(QString key)
{
    if (m_held)
        co_return m_memory.value(key);
    QPointer<KeychainSecureStorage> self(this);
    auto call = enqueue(KeyringBackend::Op::read, key);
    const auto answer = co_await ask(call);
    if (!self)
        co_return std::nullopt;
    if (!answer) {
        holdOff(call, QStringLiteral("no answer"));
        co_return m_memory.value(key);
    }
    switch (answer->status) {
    case KeyringAnswer::Status::ok:
        m_memory.setValue(key, answer->value);
        co_return answer->value;
    case KeyringAnswer::Status::notFound:
        co_return std::nullopt;
    case KeyringAnswer::Status::unreachable:
        fallBack(answer->error);
        co_return m_memory.value(key);
    case KeyringAnswer::Status::failed:
        break;
    }
    log.w(QStringLiteral("[SecureStorage] read failed: ") + answer->error);
    co_return std::nullopt;
}

QCoro::Task<bool> KeychainSecureStorage::writeAll(Entries entries)
{
    // The memory copy lets the session go on should the keyring drop out.
    for (const auto& [key, value] : entries)
        m_memory.setValue(key, value);
    if (m_held) {
        for (const auto& entry : entries)
            markUnsynced(entry.first);
        scheduleRetry();
        co_return false;
    }
    co_return co_await writeToKeyring(std::move(entries));
}

QCoro::Task<bool> KeychainSecureStorage::writeToKeyring(Entries entries)
{
    QPointer<KeychainSecureStorage> self(this);
    QStringList written;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString key = entries.at(i).first;
        auto call = enqueue(KeyringBackend::Op::write, key, entries.at(i).second);
        const auto answer = co_await ask(call);
        if (!self)
            co_return false;
        if (answer && answer->status == KeyringAnswer::Status::ok) {
            written.append(key);
            continue;
        }
        // All or none, and nothing older either: every key of the set is
        // removed, what this call wrote (an unanswered write may still land;
        // requests run in order, so the removal follows it) and what the
        // keyring held before, which memory has replaced (a spent refresh
        // token would greet the next start). Memory keeps the entries; should
        // the keyring answer or come back later, they are stored whole.
        for (const auto& entry : entries)
            enqueue(KeyringBackend::Op::remove, entry.first)->internal = true;
        for (const auto& entry : entries)
            markUnsynced(entry.first);
        if (answer)
            fallBack(answer->error);
        else
            holdOff(call, QStringLiteral("no answer"));
        co_return false;
    }
    co_return true;
}

QCoro::Task<> KeychainSecureStorage::remove(QString key)
{
    m_memory.removeValue(key);
    if (m_held) {
        markUnsynced(key);
        scheduleRetry();
        co_return;
    }
    QPointer<KeychainSecureStorage> self(this);
    auto call = enqueue(KeyringBackend::Op::remove, key);
    const auto answer = co_await ask(call);
    if (!self)
        co_return;
    if (answer
        && (answer->status == KeyringAnswer::Status::ok || answer->status == KeyringAnswer::Status::notFound))
        co_return;
    // The entry may still be in the keyring: it is removed should the keyring
    // come back.
    markUnsynced(key);
    if (answer)
        fallBack(answer->error);
    else
        holdOff(call, QStringLiteral("no answer"));
}

QCoro::Task<bool> KeychainSecureStorage::resync()
{
    QPointer<KeychainSecureStorage> self(this);
    const QStringList keys = std::exchange(m_unsynced, {});
    Entries writes;
    QStringList removals;
    for (const QString& key : keys) {
        if (const auto value = m_memory.value(key))
            writes.append({key, *value});
        else
            removals.append(key);
    }
    for (const QString& key : removals) {
        auto call = enqueue(KeyringBackend::Op::remove, key);
        const auto answer = co_await ask(call);
        if (!self)
            co_return false;
        if (answer
            && (answer->status == KeyringAnswer::Status::ok || answer->status == KeyringAnswer::Status::notFound))
            continue;
        for (const QString& k : keys)
            markUnsynced(k);
        if (answer)
            fallBack(answer->error);
        else
            holdOff(call, QStringLiteral("no answer"));
        co_return false;
    }
    if (writes.isEmpty())
        co_return true;
    co_return co_await writeToKeyring(std::move(writes));
}

namespace {

// Whether a window is shown that a close of the last window would have
// hidden: one shown again since that close, or open while the quit came from
// elsewhere. The quit then did not start with that close.
bool anyWindowShown()
{
    const auto windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWindow* window) {
        return window->isVisible() && !window->transientParent()
            && (window->type() == Qt::Window || window->type() == Qt::Dialog);
    });
}

} // namespace

std::shared_ptr<SecureStorage> makeSystemSecureStorage()
{
    auto storage = std::make_shared<KeychainSecureStorage>();
    if (QCoreApplication* app = QCoreApplication::instance()) {
        KeychainSecureStorage* raw = storage.get();
        // The quit the user waits for starts as the last window closes;
        // aboutToQuit comes later, once the event loop has ended (later still
        // when that loop was busy).
        auto closed = std::make_shared<std::optional<QDeadlineTimer>>();
        if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
            QObject::connect(gui, &QGuiApplication::lastWindowClosed, raw, [closed] {
                if (QGuiApplication::quitOnLastWindowClosed())
                    *closed = QDeadlineTimer(KeychainSecureStorage::quitWait, Qt::PreciseTimer);
            });
        }
        QObject::connect(app, &QCoreApplication::aboutToQuit, raw, [raw, closed] {
            const bool fromClose = closed->has_value() && !anyWindowShown();
            raw->storeBeforeQuit(fromClose ? **closed
                                           : QDeadlineTimer(KeychainSecureStorage::quitWait, Qt::PreciseTimer));
        });
    }
    return storage;
}

} // namespace vemora

#include "keychain_secure_storage.moc"
