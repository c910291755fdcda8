#include "shared/core/network_thread_hold.h"

#include "utils/logger.h"

#include <QCoreApplication>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>
#include <QWaitCondition>

// The manager's network thread is not reachable through the public interface;
// its private part (of the Qt version built against) names it.
#include <QtNetwork/private/qnetworkaccessmanager_p.h>

namespace vemora {

struct NetworkThreadHold::Gate {
    QMutex mutex;
    QWaitCondition opened;
    bool open = false;
};

namespace {

// The manager's link to an object of its network thread, which holds are
// posted to. A child of the manager, on the UI thread.
class ThreadKeeper : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QPointer<QObject> onThread;
};

// The manager's network thread, as its private part holds it. The type checks
// of a sanitizer build stay out: that part's type information is Qt's own.
__attribute__((no_sanitize_undefined)) QThread*& networkThreadOf(QNetworkAccessManager* manager)
{
    return static_cast<QNetworkAccessManagerPrivate*>(QObjectPrivate::get(manager))->thread;
}

QObject* objectOnNetworkThread(QNetworkAccessManager* manager)
{
    QThread*& thread = networkThreadOf(manager);
    if (!thread) {
        // Made as the manager makes it for its first transfer, a little earlier:
        // that transfer is held too.
        thread = new QThread;
        thread->setObjectName(QStringLiteral("QNetworkAccessManager thread"));
        thread->start();
    }
    auto* keeper = manager->findChild<ThreadKeeper*>(QString(), Qt::FindDirectChildrenOnly);
    if (!keeper)
        keeper = new ThreadKeeper(manager);
    if (!keeper->onThread || keeper->onThread->thread() != thread) {
        // The manager may make its thread anew (clearing its caches); the
        // object goes with the thread it lives on.
        auto* onThread = new QObject;
        onThread->moveToThread(thread);
        QObject::connect(thread, &QThread::finished, onThread, &QObject::deleteLater);
        keeper->onThread = onThread;
    }
    return keeper->onThread;
}

} // namespace

bool privateNetworkPartsMatch(const char* running, const char* builtAgainst)
{
    return running && builtAgainst && *builtAgainst && qstrcmp(running, builtAgainst) == 0;
}

bool privateNetworkPartsUsable()
{
    static const bool usable = [] {
        const bool match = privateNetworkPartsMatch(qVersion(), QT_VERSION_STR);
        if (!match)
            log.w(QStringLiteral("[HTTP] Qt %1 runs, built against %2: transfers start without holding the "
                                 "network thread")
                      .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));
        return match;
    }();
    return usable;
}

NetworkThreadHold::NetworkThreadHold(QNetworkAccessManager* manager)
{
    QObject* target = manager && privateNetworkPartsUsable() ? objectOnNetworkThread(manager) : nullptr;
    if (!target)
        return;
    m_gate = std::make_shared<Gate>();
    QMetaObject::invokeMethod(
        target,
        [gate = m_gate] {
            {
                QMutexLocker locker(&gate->mutex);
                while (!gate->open)
                    gate->opened.wait(&gate->mutex);
            }
            // What was handed over meanwhile goes now, before any connection
            // of this thread is read again.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        },
        Qt::QueuedConnection);
}

NetworkThreadHold::~NetworkThreadHold()
{
    if (!m_gate)
        return;
    QMutexLocker locker(&m_gate->mutex);
    m_gate->open = true;
    m_gate->opened.wakeAll();
}

} // namespace vemora

#include "network_thread_hold.moc"
