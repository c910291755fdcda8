#pragma once

// A local HTTP backend for tests, on 127.0.0.1 over real sockets.
//
//   FakeBackend backend;
//   backend.onJson("GET", "/api/v1/config/settings", 200, QJsonObject{...});
//   backend.on("POST", "/api/v1/dubbing/tts", [](FakeExchange& ex) { ex.startChunked(200, {...}); ... });
//   auto held = backend.hold("GET", "/api/v1/works");   // answers wait for the test
//   backend.waitForRequests("/api/v1/works", 2);
//   held->releaseAll(FakeResponse::json(200, {...}));
//
// The same class serves the development backend program (tools/dev_backend),
// where DevApi installs the application's API on it.
//
// Routes are matched by method ("*" for any) and path (exact, or a prefix
// ending in "*"); the latest matching route wins. Unmatched requests get a 404
// with a not_found_error body. Every request is logged with its headers and
// body (within a byte budget). Answers are written by hand on the socket, so a
// test controls status line, headers, chunked bodies over time and abrupt
// closes.
//
// Requests are read here, not by a library: the server answers only requests
// addressed to its own names (127.0.0.1, localhost, [::1] with its port), so
// that a web page cannot reach it under a name of its own, and it bounds what
// a client may hold: the size of a head and a body, the time a head may take,
// silence on a connection, and the number of connections.
//
// RawServer is a bare TCP server for faults below HTTP (garbage, a close
// before any answer, a status line without reason phrase).

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include <functional>
#include <optional>
#include <memory>

class QFile;

namespace vemora::test {

using FakeHeaders = QList<QPair<QByteArray, QByteArray>>;
class FakeConnection;

struct RecordedRequest {
    QByteArray method;
    QString path;
    QUrlQuery query;
    FakeHeaders headers;
    QByteArray body;
    // The body written to disk as it arrived (FakeBackend::setBodySpooling),
    // open for reading; `body` is then empty. Removed with the last copy.
    std::shared_ptr<QFile> bodyFile;

    // Case-insensitive; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    QJsonObject json() const;
};

struct FakeResponse {
    int status = 200;
    QByteArray reason; // the reason phrase; the usual one when empty and `withReason`
    bool withReason = true;
    FakeHeaders headers;
    QByteArray body;

    static FakeResponse json(int status, const QJsonValue& body, FakeHeaders headers = {});
    // {"error": {"type": ..., "message": ...}} (message left out when empty).
    static FakeResponse error(int status, const QString& type, const QString& message = {});
    static FakeResponse text(int status, const QByteArray& body, const QByteArray& contentType = "text/plain");
};

// One request being answered. Handlers may answer at once or keep the
// exchange (it is shared) and answer later.
class FakeExchange : public QObject, public std::enable_shared_from_this<FakeExchange> {
    Q_OBJECT
public:
    FakeExchange(RecordedRequest request, QTcpSocket* socket);

    const RecordedRequest& request() const { return m_request; }
    bool isOpen() const;
    // Bytes handed to the connection that the peer has not taken yet.
    qint64 unsentBytes() const;
    bool isAnswered() const { return m_state != State::waiting; }

    // A complete answer.
    void respond(const FakeResponse& response);
    // The head of a chunked answer; then sendChunk()... and finish().
    void startChunked(int status, FakeHeaders headers = {});
    void sendChunk(const QByteArray& data);
    void finish();
    // Sends the chunks one by one, `intervalMs` apart, then finishes (or
    // closes the connection abruptly when `abortAtEnd`).
    void streamChunks(int status, FakeHeaders headers, QList<QByteArray> chunks, int intervalMs,
                      bool abortAtEnd = false);
    // The head and part of a body announced longer (Content-Length), then nothing.
    void respondPartially(int status, FakeHeaders headers, const QByteArray& part, qint64 announcedLength);
    // Closes the connection at once, without (more of) an answer.
    void closeAbruptly();

    // The status sent, 0 before the head went out (or when closed without one).
    int status() const { return m_status; }

signals:
    void streamDone();
    // The head of the answer went out.
    void answered(int status);

private:
    friend class FakeBackend;
    friend class FakeConnection;
    enum class State { waiting, chunking, done };
    void markAnswered(int status);
    void markDone();
    void write(const QByteArray& bytes);

    RecordedRequest m_request;
    QPointer<QTcpSocket> m_socket;
    State m_state = State::waiting;
    int m_status = 0;
    // Told once the answer is complete: the connection reads its next request.
    std::function<void()> m_onDone;
};

using FakeExchangePtr = std::shared_ptr<FakeExchange>;
using FakeHandler = std::function<void(const FakeExchangePtr& exchange)>;

// Requests held on a route until the test releases them.
class HeldRoute : public QObject {
    Q_OBJECT
public:
    int count() const { return int(m_exchanges.size()); }
    const QList<FakeExchangePtr>& exchanges() const { return m_exchanges; }
    // Waits (running the event loop) until `n` requests are held.
    bool waitFor(int n, int timeoutMs = 5000);
    // Answers the oldest held request.
    void releaseOne(const FakeResponse& response);
    void releaseAll(const FakeResponse& response);
    // Hands the oldest held request to the routes added before the hold:
    // they do the work and answer it, late.
    void passOne();

signals:
    void arrived();

private:
    friend class FakeBackend;
    QList<FakeExchangePtr> m_exchanges;
    std::function<void(const FakeExchangePtr&)> m_pass;
};

class FakeBackend : public QObject {
    Q_OBJECT
public:
    // Listens on 127.0.0.1, on `port` or (0) on any free one; port() is 0 when that failed.
    explicit FakeBackend(QObject* parent = nullptr, quint16 port = 0);
    ~FakeBackend() override;

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    void on(const QByteArray& method, const QString& path, FakeHandler handler);
    void onJson(const QByteArray& method, const QString& path, int status, const QJsonValue& body);
    void onResponse(const QByteArray& method, const QString& path, const FakeResponse& response);
    // Consecutive answers; the last one repeats.
    void onSequence(const QByteArray& method, const QString& path, QList<FakeResponse> responses);
    // A chunked answer sent over time (event streams, audio).
    void onStream(const QByteArray& method, const QString& path, int status, FakeHeaders headers,
                  QList<QByteArray> chunks, int intervalMs = 10);
    // A paged list: {"data": pages[i], "pagination": {...}}. The first page is
    // asked for without "next_cursor"; page i carries the cursor "page-<i+1>"
    // while there is a next page, null on the last. An unknown cursor gets a 400.
    void onPaged(const QByteArray& method, const QString& path, QList<QJsonArray> pages);
    // Requests wait until the test releases them.
    std::shared_ptr<HeldRoute> hold(const QByteArray& method, const QString& path);
    // The connection is closed without an answer.
    void onCloseAbruptly(const QByteArray& method, const QString& path);
    // The routes added before this one do the work, but the answer of the
    // first `count` requests (< 0: of all) is lost: the connection closes
    // where its head would go, as behind a proxy that passes a request on
    // and drops the answer. Later requests are answered as before.
    void loseAnswers(const QByteArray& method, const QString& path, int count = 1);
    void clearRoutes();
    // Removes the newest route of `method` and `path`: the one it covered answers again.
    void dropRoute(const QByteArray& method, const QString& path);
    // Bodies longer than this get a 413 before any route sees them (< 0: no
    // limit); the request is logged without its body, which is read and dropped.
    void setMaxBodySize(qint64 bytes) { m_maxBodySize = bytes; }
    // The request log keeps the latest `count` requests (the oldest go first).
    void setRequestLogLimit(int count);
    // The request log keeps at most `bytes` of bodies and heads: the oldest
    // requests lose their bodies first, then their place (< 0: no limit).
    void setRequestLogByteLimit(qint64 bytes);
    // A connection that neither sends nor receives a byte for `ms` is closed
    // (0: never), a request left half-sent included.
    void setIdleConnectionLimit(int ms) { m_idleLimitMs = ms; }
    // A request head must be complete within `ms` of its first byte (or of the
    // connection's opening); otherwise the connection is closed, after a 408
    // when part of a head had come (0: no limit).
    void setRequestHeadTimeLimit(int ms) { m_headLimitMs = ms; }
    // At most `count` connections are held (0: no limit). A connection beyond
    // it takes the place of the one that was silent longest among those whose
    // request is not being answered; when every one is being answered, the
    // new one is closed.
    void setConnectionLimit(int count) { m_connectionLimit = count; }
    int connectionCount() const { return int(m_connections.size()); }
    // Bodies longer than `thresholdBytes` are written to a temporary file in
    // `dir` as they arrive, not kept in memory (RecordedRequest::bodyFile).
    // A negative threshold keeps every body in memory (the default).
    void setBodySpooling(qint64 thresholdBytes, const QString& dir);
    // Looks at every request once its head has arrived, before its body is
    // read: an answer refuses it (its body is read and dropped, and no route
    // sees it), nothing lets it through. The request has no body yet.
    using Admission = std::function<std::optional<FakeResponse>(const RecordedRequest& head)>;
    void setAdmission(Admission admission) { m_admission = std::move(admission); }

    const QList<RecordedRequest>& requests() const { return m_requests; }
    QList<RecordedRequest> requests(const QString& path) const;
    int requestCount(const QString& path) const;
    void clearRequests()
    {
        m_requests.clear();
        m_requestLogBytes = 0;
    }
    // Waits (running the event loop) until `n` requests for `path` arrived.
    bool waitForRequests(const QString& path, int n, int timeoutMs = 5000) const;

signals:
    void requestReceived(const vemora::test::RecordedRequest& request);
    // The head of the answer to `request` went out with `status`.
    void responseStarted(const vemora::test::RecordedRequest& request, int status);

private:
    friend class FakeConnection;
    struct Route {
        QByteArray method;
        QString path;
        FakeHandler handler;
        quint64 serial = 0; // the order routes were added in
    };
    // The newest route added before `serial` that takes `request`, or none.
    FakeHandler routeBefore(quint64 serial, const RecordedRequest& request) const;
    void acceptConnections();
    // Answers `request` with `refusal` when there is one, else hands it to its
    // route; `onDone` is told once the answer is complete.
    FakeExchangePtr dispatch(RecordedRequest request, QTcpSocket* socket, const std::optional<FakeResponse>& refusal,
                             std::function<void()> onDone);
    void logRequest(const RecordedRequest& request);
    void trimRequestLog();
    // An answer that refuses `head` for its address or its size, or nothing.
    std::optional<FakeResponse> refusalOf(const RecordedRequest& head, qint64 announcedBodySize) const;
    bool isOwnHost(const QByteArray& host) const;

    QTcpServer m_listener;
    quint16 m_port = 0;
    QList<Route> m_routes;
    quint64 m_nextRouteSerial = 0;
    QList<FakeConnection*> m_connections;
    quint64 m_activityClock = 0; // advanced by every read and write, to find the longest silent connection

    QList<RecordedRequest> m_requests;
    qint64 m_requestLogBytes = 0;
    qint64 m_maxBodySize = -1;
    int m_requestLogLimit = 10000;
    qint64 m_requestLogByteLimit = 64 * 1024 * 1024;
    int m_idleLimitMs = 0;
    int m_headLimitMs = 0;
    int m_connectionLimit = 0;
    qint64 m_spoolThreshold = -1;
    QString m_spoolDir;
    Admission m_admission;
};

// A bare TCP server: the handler gets each connection's socket once the
// request head (and its announced body) has arrived, with the raw bytes.
class RawServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(QTcpSocket* socket, const QByteArray& rawRequest)>;

    explicit RawServer(Handler handler, QObject* parent = nullptr);
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const;
    int connectionCount() const { return m_connections; }

private:
    QTcpServer m_server;
    Handler m_handler;
    int m_connections = 0;
};

// The usual reason phrase of a status code.
QByteArray reasonPhrase(int status);

} // namespace vemora::test
