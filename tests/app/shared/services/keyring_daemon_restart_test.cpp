// The keyring store against a real keyring daemon on a session bus of this
// process's own: the daemon is killed mid-session while a refresh renews the
// token pair, and started again; or stopped while an application of its own
// renews the pair and closes its window. Nothing else in this process touches
// the bus before the address is set.
#include "qcoro_test_helpers.h"

#include "features/auth/services/token_storage.h"
#include "shared/services/keychain_secure_storage.h"
#include "utils/logger.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <gtest/gtest.h>

#include <csignal>

using namespace vemora;
using namespace vemora::test;

namespace vemora {
static void PrintTo(const TokenPair& pair, std::ostream* os)
{
    *os << pair.accessToken.toStdString() << " / " << pair.refreshToken.toStdString();
}
} // namespace vemora

namespace {

const QString kSecrets = QStringLiteral("org.freedesktop.secrets");

// A session bus without service activation (a killed daemon stays gone until
// started again) and a keyring daemon on it, in folders of their own.
class PrivateKeyringBus {
public:
    bool start()
    {
        for (const char* folder : {"run", "data", "home"})
            QDir(m_dir.path()).mkpath(QString::fromLatin1(folder));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
                     "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                     "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config.fileName(),
                                                    QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_bus.waitForStarted() || !QTest::qWaitFor([&] { return m_bus.canReadLine(); }, 10000))
            return false;
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
        return !m_address.isEmpty();
    }

    // Starts the keyring daemon with its login keyring unlocked (created on
    // the first start) and waits for it on the bus.
    bool startDaemon()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        m_daemon.setProcessEnvironment(env);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--foreground"), QStringLiteral("--components=secrets"), QStringLiteral("--unlock")});
        if (!m_daemon.waitForStarted())
            return false;
        m_daemon.write("vemora-test");
        m_daemon.closeWriteChannel();
        return QTest::qWaitFor([] { return onBus(); }, 10000);
    }

    qint64 daemonPid() const { return m_daemon.processId(); }
    // Lets a daemon stopped with SIGSTOP run on; the destructor does too.
    void continueDaemon() const
    {
        if (m_daemon.state() != QProcess::NotRunning)
            ::kill(pid_t(m_daemon.processId()), SIGCONT);
    }

    bool killDaemon()
    {
        m_daemon.kill();
        m_daemon.waitForFinished();
        return QTest::qWaitFor([] { return !onBus(); }, 10000);
    }

    ~PrivateKeyringBus()
    {
        continueDaemon();
        for (QProcess* process : {&m_daemon, &m_bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }

    static bool onBus() { return QDBusConnection::sessionBus().interface()->isServiceRegistered(kSecrets); }

private:
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_daemon;
    QString m_address;
};

std::optional<TokenPair> pairInKeyring(const QString& service)
{
    KeychainSecureStorage store(service);
    const auto access = runTask(store.read(TokenStorage::accessTokenKey));
    const auto refresh = runTask(store.read(TokenStorage::refreshTokenKey));
    if (!access || !refresh)
        return std::nullopt;
    return TokenPair{*access, *refresh};
}

// A keyring daemon of its own on a private session bus.
class KeyringOnAPrivateBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon";
        ASSERT_TRUE(bus.start());
        ASSERT_TRUE(bus.startDaemon());
    }

    PrivateKeyringBus bus;
};

class KeyringDaemonRestart : public KeyringOnAPrivateBus {};
// With a pair stored by an earlier version, without its user entry, or not.
class KeyringDaemonStopped : public KeyringOnAPrivateBus, public ::testing::WithParamInterface<bool> {};

} // namespace

TEST_F(KeyringDaemonRestart, ThePairRenewedWhileTheDaemonWasGoneLandsOnceItIsBack)
{
    vemora::log.setOutput([](const QString&) {});
    const QString service = QStringLiteral("VemoraTest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto secure = std::make_shared<KeychainSecureStorage>(service); // retry pause: the production one
    TokenStorage tokens(secure, nullptr);
    const TokenPair signedIn{QStringLiteral("a1"), QStringLiteral("r1")};
    runTask(tokens.saveTokens(signedIn));
    ASSERT_FALSE(secure->isInMemoryFallback());
    ASSERT_EQ(pairInKeyring(service), signedIn);

    ASSERT_TRUE(bus.killDaemon());
    const TokenPair renewed{QStringLiteral("a2"), QStringLiteral("r2")};
    ASSERT_TRUE(runTask(tokens.saveRefreshedTokens(renewed, tokens.generation()), 20000));
    ASSERT_TRUE(secure->isInMemoryFallback());

    ASSERT_TRUE(bus.startDaemon());
    // Well within the first retry pause.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !secure->isInMemoryFallback(); }, 5000));
    vemora::log.setOutput(nullptr);
    EXPECT_EQ(pairInKeyring(service), renewed);
}

// The daemon stops (a paused process) while the application renews the pair,
// the application's window closes, and the daemon runs again afterwards and
// carries out the write it had received. The whole quit, from the close to
// the end of the process, keeps within the limit, and the next start finds no
// sign-in rather than the renewed access token beside the refresh token it
// replaced: also when the pair was stored by an earlier version, without its
// user entry.
TEST_P(KeyringDaemonStopped, AQuitMidRenewalKeepsItsLimitAndLeavesNoMixedPair)
{
    const bool unsealed = GetParam();
    vemora::log.setOutput([](const QString&) {});
    const QString service = QStringLiteral("Vemora"); // the application's own, in this private keyring
    {
        auto secure = std::make_shared<KeychainSecureStorage>(service);
        const TokenPair signedIn{QStringLiteral("a1"), QStringLiteral("r1")};
        if (unsealed) {
            SecureStorage::Entries entries;
            entries.append({TokenStorage::accessTokenKey, signedIn.accessToken});
            entries.append({TokenStorage::refreshTokenKey, signedIn.refreshToken});
            ASSERT_TRUE(runTask(secure->writeAll(std::move(entries)), 20000));
        } else {
            TokenStorage tokens(secure, nullptr);
            runTask(tokens.saveTokens(signedIn), 20000);
            ASSERT_FALSE(secure->isInMemoryFallback());
        }
    }

    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QStringLiteral(KEYRING_QUIT_APP), {QString::number(bus.daemonPid())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.canReadLine() || app.state() == QProcess::NotRunning; }, 30000));
    ASSERT_EQ(app.readLine().trimmed(), QByteArray("closing"));
    // From the close as this process sees it (it reads the line a little
    // after the window closed) to the end of the application.
    QElapsedTimer quitting;
    quitting.start();
    const bool ended = app.waitForFinished(20000);
    const qint64 quitMs = quitting.elapsed();
    bus.continueDaemon(); // the daemon carries out the write it had received
    ASSERT_TRUE(ended);
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    EXPECT_LT(quitMs, std::chrono::milliseconds(KeychainSecureStorage::quitLimit).count());
    // The store's own wait, counted by the application from just before the
    // close: the whole wait it may take, and no more than that (a margin for
    // its 10 ms checks and a machine with every core busy), leaving the
    // reserve for the rest of the quit.
    const QByteArray waitedLine = app.readLine().trimmed();
    ASSERT_TRUE(waitedLine.startsWith("waited ")) << waitedLine.toStdString();
    const qint64 waitedMs = waitedLine.mid(7).toLongLong();
    const qint64 wait = KeychainSecureStorage::quitWait.count();
    EXPECT_GE(waitedMs, wait);
    EXPECT_LE(waitedMs, wait + 150);

    auto secure = std::make_shared<KeychainSecureStorage>(service);
    TokenStorage tokens(secure, nullptr);
    EXPECT_EQ(runTask(tokens.getTokens(), 20000), std::nullopt);
    vemora::log.setOutput(nullptr);
    // Nor does the keyring keep the entries for a later start.
    EXPECT_EQ(pairInKeyring(service), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyringDaemonStopped, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "UnsealedPair" : "SealedPair"); });
