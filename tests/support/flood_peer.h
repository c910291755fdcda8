#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vemora::test {

// A hostile HTTP peer on a thread of its own: it answers every request with
// `head` and then a body without end, written as fast as the socket takes it
// (always more queued than the connection has carried off), so it is faster
// than any reader on the UI thread. It stops writing at `cap` bytes of body, a
// guard for the test machine, and records how the connection ended.
class FloodPeer {
public:
    enum class Start {
        atOnce,
        // The answer waits for holdReaderUntilPeerStops(), so that all of it
        // arrives while the reader is busy.
        whenReaderHeld,
        // The head goes at once; the body waits for holdReaderUntilPeerStops(),
        // so that it arrives while a reader that has the head is busy.
        bodyWhenReaderHeld,
    };

    // `head` is the status line and headers with the blank line that ends
    // them; the body is `piece` over and over (with chunk frames when `chunked`).
    FloodPeer(QByteArray head, qint64 cap, bool chunked = false, Start start = Start::atOnce,
              QByteArray piece = QByteArray(64 * 1024, ' '));
    ~FloodPeer();
    FloodPeer(const FloodPeer&) = delete;
    FloodPeer& operator=(const FloodPeer&) = delete;

    QString baseUrl() const;

    // Answers a request for any path but "/hop/<n>" with n >= `hops` by a
    // redirect (`status`, e.g. "302 Found") to "/hop/<n + 1>" (n is 0 for
    // any other path), at once and on the same connection; the flood
    // answers the last hop. Call before the first request.
    void redirectFirst(int hops, QByteArray status = "302 Found");
    // Redirects answered so far.
    int redirected() const { return m_state->redirected; }

    // A request has arrived; how many have.
    bool requested() const { return m_state->requests > 0; }
    int requests() const { return m_state->requests; }
    // Body bytes written so far on all connections.
    qint64 written() const { return m_state->written; }
    // The client closed a connection while the peer was still writing (before its cap).
    bool cutOff() const { return m_state->cutOff; }
    bool reachedCap() const { return m_state->written >= m_cap; }

    // Starts a held answer, then blocks the calling thread, without turning
    // its event loop, until the peer writes no more: it reached its cap, the
    // connection ended, or the connection takes next to nothing (the reader's
    // side is full and the network has stopped reading for it). Models a UI
    // thread that is busy while the answer pours in. False when none of these
    // came in time.
    bool holdReaderUntilPeerStops(int timeoutMs = 20000) const;
    // Holds the answers to the requests that arrive from now on, as at the
    // start, for a further holdReaderUntilPeerStops().
    void holdAnswers();

    struct State {
        std::atomic<int> requests{0};
        std::atomic<int> redirected{0};
        std::atomic<qint64> written{0};
        std::atomic<bool> cutOff{false};
        std::mutex mutex;
        std::condition_variable changed;
        bool stopped = false; // under `mutex`
        void signalStopped();
    };

private:
    class Worker;
    qint64 m_cap;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    QThread m_thread;
    Worker* m_worker = nullptr;
    quint16 m_port = 0;
};

// The memory this process holds in RAM now, to measure what a flood left behind.
qint64 residentBytes();

} // namespace vemora::test
