#pragma once

#include "platform/secure_storage.h"
#include "shared/providers/container.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace vemora {

// One answer of the keyring service.
struct KeyringAnswer {
    enum class Status { ok, notFound, unreachable, failed };
    Status status = Status::ok;
    QString value; // what a read found
    QString error;
};

// The keyring service, one request at a time.
class KeyringBackend {
public:
    enum class Op { read, write, remove };
    using Done = std::function<void(KeyringAnswer)>;

    virtual ~KeyringBackend() = default;
    // Starts one request. `done` runs exactly once, on this thread, when the
    // service answers, however late that is: possibly after the caller has
    // stopped waiting and after the storage is gone.
    virtual void start(Op op, const QString& key, const QString& value, Done done) = 0;
    // Calls `appeared`, on this thread, each time the keyring service takes
    // its name anew (started again after it went away, possibly by the bus
    // itself and then with its keyring locked).
    virtual void watchService(std::function<void()> appeared) { Q_UNUSED(appeared); }
};

// The keyring through QtKeychain, under one service name. A request's job
// lives until the keyring answers it (a prompt may keep it for minutes).
class QtKeychainBackend : public KeyringBackend {
public:
    explicit QtKeychainBackend(QString service);
    ~QtKeychainBackend() override;
    void start(Op op, const QString& key, const QString& value, Done done) override;
    // Watches the service's name on the session bus.
    void watchService(std::function<void()> appeared) override;

private:
    QString m_service;
    std::unique_ptr<QObject> m_watch;
};

// The system keyring. Requests go to the keyring one after another. When it
// does not answer in time or answers with an error, the entries are kept in
// memory (never in a plain file) and every change after that stays in memory
// too; should the keyring answer later after all, the entries held in memory
// are stored there then. The first read and the first write get a long limit
// before the keyring counts as gone, because a locked keyring asks the user
// for its password first (and one without a default collection for a new
// one); callers wait only the ordinary limit. A read answered that late
// reports the keyring reachable, so that what it holds is read again.
// A keyring that goes away keeps being tried (with growing pauses) while
// memory holds changes it lacks, and at once when its service is back on the
// bus (a service started anew may have its keyring locked: its first read and
// write get the long limit again); a pair it could not take is removed from
// it, so that it never keeps entries the session has replaced. Quitting
// gives it one more, short, try.
class KeychainSecureStorage : public QObject, public SecureStorage {
    Q_OBJECT
public:
    explicit KeychainSecureStorage(QString service = QStringLiteral("Vemora"),
                                   std::chrono::milliseconds answerTimeout = std::chrono::seconds(5),
                                   QObject* parent = nullptr);
    KeychainSecureStorage(std::shared_ptr<KeyringBackend> backend, std::chrono::milliseconds answerTimeout,
                          std::chrono::milliseconds promptTimeout, QObject* parent = nullptr);
    ~KeychainSecureStorage() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<bool> writeAll(Entries entries) override;
    QCoro::Task<> remove(QString key) override;

    // Whether the keyring proved unreachable and entries are kept in memory.
    bool isInMemoryFallback() const { return m_held && !m_awaitingUser; }
    // Whether the entries are kept in memory while the keyring's first write
    // may still be waiting for the user.
    bool isAwaitingKeyring() const { return m_held && m_awaitingUser; }
    // Whether the first read waits for the user (a locked keyring at start).
    bool isReadPending() const override { return m_held && m_awaitingUser && m_awaitingRead; }

    // The application is quitting: gives the keyring one more try at the
    // changes it lacks and waits for them until `deadline` at most (running
    // the event loop meanwhile; a duration counts from now). True when the
    // keyring has taken them all.
    bool storeBeforeQuit(QDeadlineTimer deadline);

    // The first pause before a keyring that went away is tried again; each
    // failed try doubles it, up to maxRetryDelay.
    void setRetryDelay(std::chrono::milliseconds first);

    static constexpr std::chrono::minutes defaultPromptTimeout{3};
    static constexpr std::chrono::seconds defaultRetryDelay{10};
    static constexpr std::chrono::minutes maxRetryDelay{10};
    // The whole quit, from the close of the last window to the end of the
    // process, takes quitLimit at most. The store's last try ends
    // quitTeardownReserve before that, for the rest of the quit: the window
    // and the application's services torn down and the process ended (up to
    // some 0.35 s on a machine with every core busy), and the close reaching
    // an event loop that is still busy.
    static constexpr std::chrono::seconds quitLimit{3};
    static constexpr std::chrono::milliseconds quitTeardownReserve{1000};
    static constexpr std::chrono::milliseconds quitWait = quitLimit - quitTeardownReserve;

private:
    class Call;

    std::shared_ptr<Call> enqueue(KeyringBackend::Op op, const QString& key, const QString& value = {});
    void pump();
    void finished(const std::shared_ptr<Call>& call);
    // Waits for the call's answer up to the ordinary limit; none when the
    // caller stops waiting (the keyring is then held off).
    QCoro::Task<std::optional<KeyringAnswer>> ask(std::shared_ptr<Call> call);
    QCoro::Task<bool> writeToKeyring(Entries entries);
    // Brings the keyring up to what memory holds; true when it took all of it.
    QCoro::Task<bool> resync();
    QCoro::Task<> retry();
    // One try at bringing the keyring up to memory, whatever the state.
    QCoro::Task<> tryResync();
    void serviceAppeared();
    // Whether changes still wait to reach the keyring.
    bool hasPendingChanges() const;
    void markUnsynced(const QString& key);
    void scheduleRetry();
    void holdOff(const std::shared_ptr<Call>& unanswered, const QString& why);
    void fallBack(const QString& why);

    std::shared_ptr<KeyringBackend> m_backend;
    std::chrono::milliseconds m_timeout;
    std::chrono::milliseconds m_promptTimeout;
    QList<std::shared_ptr<Call>> m_queue;
    std::shared_ptr<Call> m_inFlight;
    bool m_held = false;         // changes stay in memory
    bool m_awaitingUser = false; // held while the first write may be prompting
    bool m_awaitingRead = false; // ... and it is the first read that is
    bool m_warned = false;
    bool m_writeConfirmed = false;
    bool m_readConfirmed = false;
    bool m_retrying = false;
    bool m_retryWhenIdle = false; // a try waits for the requests before it
    bool m_newService = false;    // the service started anew; nothing written to it yet
    QStringList m_unsynced;      // keys where the keyring may differ from memory
    QTimer m_promptTimer;
    QTimer m_retryTimer;
    std::chrono::milliseconds m_firstRetryDelay{defaultRetryDelay};
    std::chrono::milliseconds m_retryDelay{defaultRetryDelay};
    InMemorySecureStorage m_memory;
};

// The store the sign-in tokens live in: the keyring, given its last try when
// the application quits (tests override it). The try ends quitWait after the
// last window closed (the quit the user waits for starts there), or after the
// quit began when it did not follow the close of a window.
std::shared_ptr<SecureStorage> makeSystemSecureStorage();
inline const Provider<SecureStorage> secureStorageProvider{"secureStorageProvider", [](Container&) {
                                                               return makeSystemSecureStorage();
                                                           }};

} // namespace vemora
