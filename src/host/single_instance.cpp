#include "single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace vemora::host {

namespace {
const QByteArray kActivate = "activate\n";
const QByteArray kOk = "ok\n";
constexpr int kMaxRequest = 64;
constexpr std::chrono::milliseconds kServeLimit{5000};

void warn(const QString& text) { std::fprintf(stderr, "Vemora: %s\n", qPrintable(text)); }
} // namespace

SingleInstance::SingleInstance(QString folder, QString key, QObject* parent)
    : QObject(parent), m_folder(std::move(folder)), m_key(std::move(key))
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection())
            serve(socket);
    });
}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::defaultFolder()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder;
}

QString SingleInstance::defaultKey()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QByteArray hash = QCryptographicHash::hash(data.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("vemora-") + QString::fromLatin1(hash);
}

QString SingleInstance::socketPath() const { return QDir(m_folder).filePath(m_key + QStringLiteral(".socket")); }
QString SingleInstance::lockPath() const { return QDir(m_folder).filePath(m_key + QStringLiteral(".lock")); }

SingleInstance::Role SingleInstance::claim(std::chrono::milliseconds timeout)
{
    m_lock = std::make_unique<QLockFile>(lockPath());
    // A running copy's lock never goes stale with age; one whose process is
    // gone is taken over.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return listen();
    if (m_lock->error() != QLockFile::LockFailedError) {
        // No lock can be made here (an unwritable folder): start unguarded
        // rather than not at all.
        warn(QStringLiteral("cannot make the single-copy lock ") + lockPath());
        return Role::primary;
    }
    const Role role = askRunningCopy(timeout);
    if (role != Role::unanswered)
        return role;
    // Nobody answered. A lock file that cannot be read (a copy that died
    // while writing it) would otherwise keep every later start out for ever;
    // one that reads names a live process of ours, which is left alone.
    qint64 pid = 0;
    QString host;
    QString app;
    if (m_lock->getLockInfo(&pid, &host, &app) || !m_lock->removeStaleLockFile() || !m_lock->tryLock(0))
        return Role::unanswered;
    return listen();
}

SingleInstance::Role SingleInstance::listen()
{
    // Only the lock holder gets here: a socket file at the path is left from
    // a copy that crashed.
    QLocalServer::removeServer(socketPath());
    if (!m_server.listen(socketPath()))
        warn(QStringLiteral("a later start cannot reach this one: ") + m_server.errorString());
    return Role::primary;
}

SingleInstance::Role SingleInstance::askRunningCopy(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (!socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // The running copy may hold the lock and not listen yet.
            QThread::msleep(50);
            continue;
        }
        socket.write(kActivate);
        QByteArray answer;
        while (!answer.contains('\n') && answer.size() < kMaxRequest && !deadline.hasExpired()) {
            if (!socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
                break;
            answer += socket.read(kMaxRequest);
        }
        if (answer == kOk)
            return Role::handedOver;
        break;
    }
    return Role::unanswered;
}

void SingleInstance::serve(QLocalSocket* socket)
{
    socket->setParent(this);
    // A client that says nothing is not kept.
    QTimer::singleShot(kServeLimit, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxRequest)
                socket->abort();
            return;
        }
        const QByteArray request = socket->readLine(kMaxRequest + 1);
        if (request == kActivate) {
            socket->write(kOk);
            socket->flush();
            emit activationRequested();
        }
        socket->disconnectFromServer();
    });
}

void SingleInstance::bringToFront(QWidget* window)
{
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace vemora::host
