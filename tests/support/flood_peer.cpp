/*
 * Serves an HTTP body as fast as the connection takes it, up to a cap, and tells the test thread
 * when the sending has stopped. The worker runs the server, sockets and timer on its own thread;
 * FloodPeer posts calls to it and learns the outcome through the shared state and its condition
 * variable. A request first passes the redirect hops, then is answered at once or parked until
 * release(). Reaching the cap, a stall, or a disconnect during a current answer counts as stopped.
 */
#include "flood_peer.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>

#include <unistd.h>

namespace vemora::test {

namespace {

// Stalled: less than this carried off over the last few ticks. A reader that
// keeps up takes megabytes in that time; a full one lets the network trickle.
constexpr qint64 kStalledBytes = 512 * 1024;
// The six samples kept, 50 ms apart, span five intervals or 250 ms, so less than 512 KiB in that
// time (2 MiB/s) counts as stalled.
constexpr int kWatchTicks = 6;
constexpr int kTickMs = 50;

} // namespace

class FloodPeer::Worker : public QObject {
public:
    Worker(QByteArray head, QByteArray piece, qint64 cap, bool chunked, Start start, std::shared_ptr<State> state)
        : m_head(std::move(head)), m_cap(cap), m_held(start != Start::atOnce),
          m_headFirst(start == Start::bodyWhenReaderHeld), m_state(std::move(state))
    {
        // Taken before the piece may be moved from, and without chunk framing, since the cap
        // counts body bytes only. The chunk size line is hex: 65536 bytes go out behind "10000".
        m_bodyPerPiece = piece.size();
        m_piece = chunked ? QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n" : std::move(piece);
    }

    ~Worker() override
    {
        // Closing sockets still signal into this worker's members: they go
        // while it is whole.
        delete m_server;
    }

    quint16 listen()
    {
        m_server = new QTcpServer(this);
        m_server->listen(QHostAddress::LocalHost, 0);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server->nextPendingConnection())
                serve(socket);
        });
        m_watch = new QTimer(this);
        connect(m_watch, &QTimer::timeout, this, [this] { watch(); });
        m_watch->start(kTickMs);
        return m_server->serverPort();
    }

    void setRedirects(int hops, QByteArray status)
    {
        m_hops = hops;
        m_redirectStatus = std::move(status);
    }

    // Holds the answers to come, and forgets that the peer stopped before.
    void hold()
    {
        m_held = true;
        m_answering = false;
        // Answers already running keep their older round number, so a later disconnect of theirs
        // cannot end this hold.
        ++m_round;
        m_samples.clear();
        std::lock_guard lock(m_state->mutex);
        m_state->stopped = false;
    }

    // Starts the held answers.
    void release()
    {
        m_held = false;
        for (const QPointer<QTcpSocket>& socket : std::exchange(m_waiting, {}))
            if (socket)
                answer(socket);
    }

private:
    void serve(QTcpSocket* socket)
    {
        auto request = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
            if (socket->property("requested").toBool()) {
                socket->readAll();
                return;
            }
            *request += socket->readAll();
            // A request head may arrive in several reads, so bytes gather until the blank line; a
            // redirected client may send its next request on the same socket.
            const qsizetype end = request->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray line = request->left(request->indexOf("\r\n"));
            *request = request->mid(end + 4);
            if (redirect(socket, line.split(' ').value(1)))
                return;
            socket->setProperty("requested", true);
            ++m_state->requests;
            if (!m_held) {
                answer(socket);
                return;
            }
            // The reader gets its status and headers now, while the body waits for release().
            if (m_headFirst)
                writeHead(socket);
            m_waiting.append(socket);
        });
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            if (socket->property("answering").toBool()) {
                if (m_state->written < m_cap)
                    m_state->cutOff = true;
                // Only the answers of the current round end a hold.
                if (socket->property("round").toInt() == m_round)
                    m_state->signalStopped();
            }
            socket->deleteLater();
        });
    }

    // Answers a hop before the last with its redirect; false for the last.
    bool redirect(QTcpSocket* socket, const QByteArray& path)
    {
        // With two hops, / leads to /hop/1 and that to /hop/2, where 2 >= 2 ends the chain and the
        // body is served.
        const int hop = path.startsWith("/hop/") ? path.mid(5).toInt() : 0;
        if (hop >= m_hops)
            return false;
        ++m_state->redirected;
        socket->write("HTTP/1.1 " + m_redirectStatus + "\r\nLocation: /hop/" + QByteArray::number(hop + 1)
                      + "\r\nContent-Length: 0\r\n\r\n");
        return true;
    }

    void writeHead(QTcpSocket* socket)
    {
        socket->setProperty("headSent", true);
        socket->write(m_head);
    }

    void answer(QTcpSocket* socket)
    {
        socket->setProperty("answering", true);
        socket->setProperty("round", m_round);
        m_answering = true;
        if (!socket->property("headSent").toBool())
            writeHead(socket);
        connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket](qint64 bytes) {
            m_carried += bytes;
            topUp(socket);
        });
        topUp(socket);
    }

    // Keeps more queued than the connection carries off at once.
    void topUp(QTcpSocket* socket)
    {
        // The total is shared by all connections and may pass the cap by less than one piece: a
        // cap of 100 with 64-byte pieces sends 128.
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * m_piece.size()
               && m_state->written < m_cap) {
            socket->write(m_piece);
            m_state->written += m_bodyPerPiece;
        }
        if (m_state->written >= m_cap)
            m_state->signalStopped();
    }

    void watch()
    {
        if (!m_answering)
            return;
        m_samples.push_back(m_carried);
        if (int(m_samples.size()) <= kWatchTicks)
            return;
        // The first verdict falls on the seventh tick of answering, which gives a connection time
        // to get going before it can be called stalled.
        m_samples.pop_front();
        if (m_samples.back() - m_samples.front() < kStalledBytes)
            m_state->signalStopped();
    }

    QByteArray m_head;
    QByteArray m_piece;
    qint64 m_bodyPerPiece = 0;
    qint64 m_cap;
    bool m_held;
    bool m_headFirst;
    std::shared_ptr<State> m_state;
    int m_hops = 0;
    QByteArray m_redirectStatus;
    QTcpServer* m_server = nullptr;
    QTimer* m_watch = nullptr;
    QList<QPointer<QTcpSocket>> m_waiting;
    bool m_answering = false;
    int m_round = 0;
    // Bytes carried off over all answering sockets, chunk framing included, unlike the body count
    // in the state.
    qint64 m_carried = 0;
    std::deque<qint64> m_samples;
};

FloodPeer::FloodPeer(QByteArray head, qint64 cap, bool chunked, Start start, QByteArray piece) : m_cap(cap)
{
    m_worker = new Worker(std::move(head), std::move(piece), cap, chunked, start, m_state);
    // The move comes before listen(), so the server and timer are created on the worker's thread.
    // The blocking call below means the port is known when the constructor returns.
    m_worker->moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(
        m_worker, [this] { m_port = m_worker->listen(); }, Qt::BlockingQueuedConnection);
}

FloodPeer::~FloodPeer()
{
    // Sockets and timers must be torn down on the thread they live in, so the worker is deleted
    // there while its event loop still runs.
    QMetaObject::invokeMethod(
        m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QString FloodPeer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

void FloodPeer::redirectFirst(int hops, QByteArray status)
{
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker, hops, status] { worker->setRedirects(hops, status); }, Qt::BlockingQueuedConnection);
}

void FloodPeer::State::signalStopped()
{
    {
        // Setting the flag under the mutex keeps a waiter from missing the wake-up between its
        // check and its sleep.
        std::lock_guard lock(mutex);
        stopped = true;
    }
    changed.notify_all();
}

void FloodPeer::holdAnswers()
{
    Worker* worker = m_worker;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->hold(); }, Qt::BlockingQueuedConnection);
}

bool FloodPeer::holdReaderUntilPeerStops(int timeoutMs) const
{
    Worker* worker = m_worker;
    // Queued, not blocking: the caller goes straight to the wait, and a reader living on its
    // thread reads nothing meanwhile. A stop signalled before the wait begins also satisfies it,
    // until hold() clears the flag; false means the time ran out.
    QMetaObject::invokeMethod(
        worker, [worker] { worker->release(); }, Qt::QueuedConnection);
    std::unique_lock lock(m_state->mutex);
    return m_state->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_state->stopped; });
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // The second field counts resident pages: 2000 pages of 4096 bytes give 8192000.
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

} // namespace vemora::test
