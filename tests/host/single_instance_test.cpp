#include "single_instance.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <future>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using vemora::host::SingleInstance;
using Role = SingleInstance::Role;

namespace {

// A later start's claim runs on a thread of its own: it waits for the first
// copy's answer, which this thread's event loop gives.
Role claimElsewhere(const QString& folder, const QString& key, std::chrono::milliseconds timeout = 5000ms)
{
    auto claim = std::async(std::launch::async, [=] { return SingleInstance(folder, key).claim(timeout); });
    QTest::qWaitFor([&] { return claim.wait_for(0s) == std::future_status::ready; }, 20000);
    return claim.get();
}

// What a copy that crashed leaves: a socket file nobody listens on.
void leaveDeadSocket(const QString& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    ASSERT_LT(size_t(native.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(path));
}

} // namespace

TEST(SingleInstance, ALaterStartHandsOverToTheRunningCopyAndItsWindowComesToTheFront)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SingleInstance first(dir.path(), QStringLiteral("k"));
    ASSERT_EQ(first.claim(), Role::primary);
    QWidget window;
    QObject::connect(&first, &SingleInstance::activationRequested, &window,
                     [&window] { SingleInstance::bringToFront(&window); });
    window.showMinimized();
    QSignalSpy activations(&first, &SingleInstance::activationRequested);

    EXPECT_EQ(claimElsewhere(dir.path(), QStringLiteral("k")), Role::handedOver);
    EXPECT_EQ(claimElsewhere(dir.path(), QStringLiteral("k")), Role::handedOver);
    EXPECT_TRUE(QTest::qWaitFor([&] { return activations.size() == 2; }));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());

    // Another key is another copy.
    SingleInstance other(dir.path(), QStringLiteral("other"));
    EXPECT_EQ(other.claim(), Role::primary);
}

TEST(SingleInstance, TheNextStartAfterTheRunningCopyEndedIsTheOneCopy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        SingleInstance first(dir.path(), QStringLiteral("k"));
        ASSERT_EQ(first.claim(), Role::primary);
    }
    SingleInstance next(dir.path(), QStringLiteral("k"));
    EXPECT_EQ(next.claim(), Role::primary);
    EXPECT_EQ(claimElsewhere(dir.path(), QStringLiteral("k")), Role::handedOver);
}

TEST(SingleInstance, LeftoversOfACrashedCopyDoNotKeepTheNextStartOut)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SingleInstance probe(dir.path(), QStringLiteral("k"));

    // A dead socket file: removed, and listened on anew.
    leaveDeadSocket(probe.socketPath());
    {
        SingleInstance next(dir.path(), QStringLiteral("k"));
        EXPECT_EQ(next.claim(), Role::primary);
        EXPECT_EQ(claimElsewhere(dir.path(), QStringLiteral("k")), Role::handedOver);
    }

    // A lock file the crash left empty: nobody answers, so it is taken over.
    {
        QFile lock(probe.lockPath());
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    }
    leaveDeadSocket(probe.socketPath());
    SingleInstance next(dir.path(), QStringLiteral("k"));
    EXPECT_EQ(next.claim(300ms), Role::primary);
    EXPECT_EQ(claimElsewhere(dir.path(), QStringLiteral("k")), Role::handedOver);
}

TEST(SingleInstance, ACopyThatHoldsTheLockButDoesNotAnswerIsNotJoined)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SingleInstance first(dir.path(), QStringLiteral("k"));
    ASSERT_EQ(first.claim(), Role::primary);
    // This thread's event loop does not run: the first copy cannot answer.
    EXPECT_EQ(SingleInstance(dir.path(), QStringLiteral("k")).claim(300ms), Role::unanswered);
    EXPECT_TRUE(QFile::exists(first.lockPath()));
}

// The program itself: a second start exits at once with status 0 and leaves
// the first running; after the first was killed, a new start is the one copy.
TEST(SingleInstance, TheProgramStartedTwiceKeepsOneCopy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    // No backend answers here; the app starts all the same.
    env.insert(QStringLiteral("VEMORA_API_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/Vemora");
    auto start = [&](QProcess& process) {
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {});
        ASSERT_TRUE(process.waitForStarted());
    };
    // Sends the request a later start sends; true on the running copy's "ok".
    auto answers = [&] {
        const QStringList sockets = QDir(runtime).entryList({QStringLiteral("*.socket")}, QDir::System);
        if (sockets.isEmpty())
            return false;
        QLocalSocket socket;
        socket.connectToServer(QDir(runtime).filePath(sockets.first()));
        if (!socket.waitForConnected(1000))
            return false;
        socket.write("activate\n");
        QByteArray answer;
        while (!answer.endsWith('\n') && socket.waitForReadyRead(5000))
            answer += socket.readAll();
        return answer == "ok\n";
    };

    QProcess first;
    start(first);
    ASSERT_TRUE(QTest::qWaitFor(answers, 60000)) << first.readAll().toStdString();

    QProcess second;
    start(second);
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    // Killed, it leaves its lock and socket behind; they do not keep the next start out.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(30000));
    QProcess third;
    start(third);
    EXPECT_TRUE(QTest::qWaitFor(answers, 60000)) << third.readAll().toStdString();
    EXPECT_EQ(third.state(), QProcess::Running);
    third.kill();
    third.waitForFinished(30000);
}
