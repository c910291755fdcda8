/*
 * Runs an HTTP/1.1 server on the loopback address that answers from routes registered at run time
 * and logs what it was asked. FakeBackend gives each accepted socket a FakeConnection, which
 * parses one request at a time, stores or drops its body and calls dispatch(). That logs the
 * request, wraps it in a FakeExchange and hands it to the newest matching route. The handler
 * answers through the exchange, at once or later, and the exchange's done callback sends the
 * connection back to reading. No thread is started here, so a handler that blocks holds up the
 * other connections too. RawServer stands apart and passes whole requests on as raw bytes.
 */
#include "fake_backend/fake_backend.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QtCore/qtestsupport_core.h>

#include <algorithm>
#include <utility>

#include <sys/socket.h>

namespace vemora::test {

// A status missing from the table still gets a phrase, "Status", so the status line keeps its
// three parts.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Status";
    }
}

namespace {

bool hasHeaderIn(const FakeHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Builds the status line and header lines but not the blank line that ends a head: callers append
// "\r\n" themselves. Without a reason the space after the code stays, as in "HTTP/1.1 200 \r\n";
// an empty reason is looked up by status.
QByteArray head(int status, const QByteArray& reason, bool withReason, const FakeHeaders& headers)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status);
    if (withReason)
        bytes += ' ' + (reason.isEmpty() ? reasonPhrase(status) : reason);
    else
        bytes += ' ';
    bytes += "\r\n";
    for (const auto& [key, value] : headers)
        bytes += key + ": " + value + "\r\n";
    return bytes;
}

// A complete answer as it goes on the wire.
QByteArray serialized(const FakeResponse& response)
{
    // Works on a copy, so the route's stored response can be sent again. The length is that of the
    // body, 0 when it is empty, which tells the client where the answer ends on a connection that
    // stays open.
    FakeHeaders headers = response.headers;
    headers.append({"Content-Length", QByteArray::number(response.body.size())});
    return head(response.status, response.reason, response.withReason, headers) + "\r\n" + response.body;
}

bool matches(const QString& pattern, const QString& path)
{
    if (pattern.endsWith(QLatin1Char('*')))
        return path.startsWith(pattern.chopped(1));
    return pattern == path;
}

} // namespace

// ---------------------------------------------------------------------------

QByteArray RecordedRequest::header(const QByteArray& name) const
{
    // The first header of that name wins. An absent header and one with an empty value both give
    // an empty result; hasHeader() tells them apart.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const { return hasHeaderIn(headers, name); }

// Reads the body held in memory. A body that is empty, malformed, not a JSON object, or spooled to
// a file gives an empty object.
QJsonObject RecordedRequest::json() const { return QJsonDocument::fromJson(body).object(); }

FakeResponse FakeResponse::json(int status, const QJsonValue& body, FakeHeaders headers)
{
    FakeResponse r;
    r.status = status;
    r.headers = std::move(headers);
    // A content type given by the caller is kept, so a route can send JSON under another type.
    if (!hasHeaderIn(r.headers, "Content-Type"))
        r.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    // QJsonDocument takes just an object or an array at the top. A bare string, number or bool is
    // therefore wrapped in an array and the brackets are cut off again: 5 becomes "[5]", then "5".
    if (body.isObject())
        r.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        r.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    else if (body.isNull() || body.isUndefined())
        r.body = "null";
    else
        r.body = QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    return r;
}

// Gives {"error":{"type":...,"message":...}}; an empty message leaves the key out instead of
// sending an empty string.
FakeResponse FakeResponse::error(int status, const QString& type, const QString& message)
{
    QJsonObject error{{QStringLiteral("type"), type}};
    if (!message.isEmpty())
        error.insert(QStringLiteral("message"), message);
    return json(status, QJsonObject{{QStringLiteral("error"), error}});
}

FakeResponse FakeResponse::text(int status, const QByteArray& body, const QByteArray& contentType)
{
    FakeResponse r;
    r.status = status;
    r.headers.append({QByteArray("Content-Type"), contentType});
    r.body = body;
    return r;
}

// ---------------------------------------------------------------------------

FakeExchange::FakeExchange(RecordedRequest request, QTcpSocket* socket)
    : m_request(std::move(request)), m_socket(socket)
{
}

// False as well for an exchange made without a socket, which is how loseAnswers() runs a handler
// whose answer goes nowhere.
bool FakeExchange::isOpen() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

qint64 FakeExchange::unsentBytes() const { return m_socket ? m_socket->bytesToWrite() : 0; }

// Without a socket the bytes are dropped silently, so handlers need not know whether a client is
// there.
void FakeExchange::write(const QByteArray& bytes)
{
    if (m_socket)
        m_socket->write(bytes);
}

// Runs before the first byte of the answer is written. loseAnswers() depends on that order: it
// closes the client's connection from this signal.
void FakeExchange::markAnswered(int status)
{
    m_status = status;
    emit answered(status);
}

// The callback is moved out before it is called, so it runs at most once even if the exchange is
// finished and then closed abruptly.
void FakeExchange::markDone()
{
    m_state = State::done;
    if (auto done = std::exchange(m_onDone, {}))
        done();
}

// The first answer wins: a later respond() on the same exchange does nothing. The state changes
// before the signal goes out, so a slot that tries to answer again is ignored too.
void FakeExchange::respond(const FakeResponse& response)
{
    if (m_state != State::waiting)
        return;
    m_state = State::done;
    markAnswered(response.status);
    write(serialized(response));
    markDone();
}

// Flushes at once so that the client can see the head before any chunk exists. The body stays open
// until finish() or closeAbruptly(), and the connection reads no further request before then.
void FakeExchange::startChunked(int status, FakeHeaders headers)
{
    if (m_state != State::waiting)
        return;
    m_state = State::chunking;
    markAnswered(status);
    headers.append({QByteArray("Transfer-Encoding"), QByteArray("chunked")});
    write(head(status, {}, true, headers) + "\r\n");
    if (m_socket)
        m_socket->flush();
}

void FakeExchange::sendChunk(const QByteArray& data)
{
    // An empty chunk would be written with size 0, which ends a chunked body, so it is skipped.
    if (m_state != State::chunking || data.isEmpty())
        return;
    // The size goes out in hexadecimal: 26 bytes of data are announced as "1a".
    write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    if (m_socket)
        m_socket->flush();
}

// Writes the zero-size chunk that ends the body, then lets the connection go on to its next
// request. Once the exchange is done this does nothing, so streamDone is not emitted twice from
// here.
void FakeExchange::finish()
{
    if (m_state != State::chunking)
        return;
    write("0\r\n\r\n");
    markDone();
    emit streamDone();
}

// The head goes out now, the first chunk one interval later, and the end one interval after the
// last chunk: three chunks 10 ms apart leave at 10, 20 and 30 ms and the stream ends at 40 ms. It
// returns at once; the timer does the rest.
void FakeExchange::streamChunks(int status, FakeHeaders headers, QList<QByteArray> chunks, int intervalMs,
                                bool abortAtEnd)
{
    startChunked(status, std::move(headers));
    auto* timer = new QTimer; // not a child: its slot owns the exchange
    timer->setInterval(intervalMs);
    // Shared because captures of a lambda not marked mutable are const, while each tick has to
    // take a chunk off the list.
    auto remaining = std::make_shared<QList<QByteArray>>(std::move(chunks));
    // The timer keeps the exchange alive until the stream has ended.
    connect(timer, &QTimer::timeout, timer, [this, self = shared_from_this(), timer, remaining, abortAtEnd] {
        // A client that has gone away ends the stream at the next tick; the chunks still in the
        // list are discarded.
        if (!remaining->isEmpty() && isOpen()) {
            sendChunk(remaining->takeFirst());
            return;
        }
        // The timer cannot be deleted inside its own slot. Its deferred deletion also destroys
        // this lambda and with it the reference that kept the exchange alive.
        timer->stop();
        timer->deleteLater();
        if (abortAtEnd) {
            // closeAbruptly() does not emit streamDone, so it is emitted here to let listeners
            // hear of both kinds of end.
            closeAbruptly();
            emit streamDone();
        } else {
            finish();
        }
    });
    timer->start();
}

// Announces `announcedLength` but sends just `part` and leaves the connection open. A client
// promised 100 bytes and given 40 goes on waiting for the other 60 until something else ends the
// connection.
void FakeExchange::respondPartially(int status, FakeHeaders headers, const QByteArray& part, qint64 announcedLength)
{
    if (m_state != State::waiting)
        return;
    m_state = State::done;
    markAnswered(status);
    headers.append({"Content-Length", QByteArray::number(announcedLength)});
    write(head(status, {}, true, headers) + "\r\n" + part);
    if (m_socket)
        m_socket->flush();
    markDone();
}

// Works in any state, unlike the answering methods: before an answer, in the middle of a stream or
// after the end. abort() throws away bytes not yet sent, and `answered` is not emitted.
void FakeExchange::closeAbruptly()
{
    m_state = State::done;
    if (m_socket)
        m_socket->abort();
    markDone();
}

// ---------------------------------------------------------------------------

bool HeldRoute::waitFor(int n, int timeoutMs)
{
    // Keeps the event loop running while it waits, so the awaited requests can be read on this
    // same thread. Gives false when the time runs out.
    return QTest::qWaitFor([&] { return count() >= n; }, timeoutMs);
}

// Answers the oldest exchange still without an answer; with none waiting it does nothing.
// Exchanges stay in the list after their answer, hence the test for each.
void HeldRoute::releaseOne(const FakeResponse& response)
{
    for (const auto& exchange : std::as_const(m_exchanges)) {
        if (!exchange->isAnswered()) {
            exchange->respond(response);
            return;
        }
    }
}

// Hands the oldest unanswered exchange to the route this hold covers instead of answering it
// directly. hold() sets m_pass to do that lookup at the time of the call, so routes dropped in the
// meantime are not used.
void HeldRoute::passOne()
{
    for (const auto& exchange : std::as_const(m_exchanges)) {
        if (!exchange->isAnswered()) {
            if (m_pass)
                m_pass(exchange);
            return;
        }
    }
}

void HeldRoute::releaseAll(const FakeResponse& response)
{
    for (const auto& exchange : std::as_const(m_exchanges)) {
        if (!exchange->isAnswered())
            exchange->respond(response);
    }
}

// ---------------------------------------------------------------------------

namespace {

// Limits a request head including its closing blank line, and separately the trailer lines after a
// chunked body.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
// Limits a chunk's size line together with any extension after its semicolon.
constexpr qsizetype kMaxChunkLine = 1024;
// A refused body is read and dropped up to this; past it the connection is closed.
constexpr qint64 kMaxDroppedBody = 64 * 1024 * 1024;
// What the socket takes from the system before we read it: a client that
// sends ahead while its request is answered is held back by the system.
constexpr qint64 kSocketReadBuffer = 256 * 1024;
// A connection told to close that does not within this is cut.
constexpr int kCloseGraceMs = 2000;

// The bytes a request takes in the log.
qint64 logSize(const RecordedRequest& request)
{
    // QString stores two bytes for each UTF-16 unit, hence the factor 2 for path and query;
    // method, headers and body are plain bytes. The log's running total is right only if an entry
    // is subtracted by the same measure by which it was added.
    qint64 size = request.method.size() + request.path.size() * 2 + request.body.size();
    for (const auto& [name, value] : request.headers)
        size += name.size() + value.size();
    for (const auto& [key, value] : request.query.queryItems())
        size += (key.size() + value.size()) * 2;
    return size;
}

} // namespace

// One client connection. It reads one request at a time, hands it to the
// backend, and reads the next once the answer is complete.
class FakeConnection : public QObject {
public:
    FakeConnection(FakeBackend* backend, QTcpSocket* socket);

    // A request of this connection is being answered.
    bool isAnswering() const { return m_phase == Phase::answering && !m_exchange.expired(); }
    // A position on the backend's activity counter, not a time: the smaller the value, the longer
    // the connection has been quiet.
    quint64 lastActive() const { return m_lastActive; }
    // Closes the connection at once, without (more of) an answer.
    void drop();

private:
    // A request takes the connection from head to body to answering, then back to head or on to
    // closing, which is the end state. Socket data is parsed in the first two, left waiting in the
    // third and discarded in the last.
    enum class Phase { head, body, answering, closing };
    // The first three repeat for each chunk; a chunk of size 0 leads to the trailer, whose empty
    // line ends the body.
    enum class Chunk { size, data, dataEnd, trailer };

    void touch();
    void readAvailable();
    void process();
    bool readHead();
    bool readBody();
    void take(const char* data, qint64 size);
    void complete();
    void answered();
    void refuseAndClose(int status, const QString& message);
    // Answers the refused request now, without reading the rest of its body, and closes.
    void refuseNow();
    void closeGracefully();
    // Closes this side for sending once the answer has gone to the system.
    void shutDownSendingWhenWritten();

    FakeBackend* m_backend;
    QTcpSocket* m_socket;
    // Restarted by traffic in either direction; when it fires the connection is dropped.
    QTimer m_idleTimer;
    // Limits the time for one whole head. Further bytes do not restart it, so a head that trickles
    // in is still cut off.
    QTimer m_headTimer;
    quint64 m_lastActive = 0;
    Phase m_phase = Phase::head;
    QByteArray m_buffer; // read, not yet parsed
    RecordedRequest m_request;
    std::optional<FakeResponse> m_refusal; // the request's body is read and dropped, then this answers it
    bool m_chunked = false;
    Chunk m_chunk = Chunk::size;
    qint64 m_left = 0; // announced body bytes not yet read, or of the current chunk
    // Body bytes of this request so far, counted also while they are being dropped, since both the
    // size limit and the drop limit are checked against it.
    qint64 m_received = 0;
    qsizetype m_trailerBytes = 0;
    // Set for each request from its HTTP version and Connection header, and by refusals that leave
    // part of the body unread.
    bool m_closeAfter = false;
    bool m_sendingShut = false;
    qint64 m_dropped = 0; // read and dropped while closing
    // Weak on purpose: whoever is going to answer must hold the exchange. Once it has expired no
    // answer can come, and isAnswering() then lets the connection be dropped for a new one.
    std::weak_ptr<FakeExchange> m_exchange;
};

FakeConnection::FakeConnection(FakeBackend* backend, QTcpSocket* socket)
    : QObject(backend), m_backend(backend), m_socket(socket)
{
    // The connection owns the socket from here on, so deleting the connection deletes the socket
    // with it.
    socket->setParent(this);
    socket->setReadBufferSize(kSocketReadBuffer);
    m_idleTimer.setSingleShot(true);
    m_headTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] { drop(); });
    connect(&m_headTimer, &QTimer::timeout, this, [this] {
        // A connection kept open with no request begun is closed without a
        // word: a 408 there could cross a request the client sends at that
        // moment and be read as its answer.
        if (m_buffer.isEmpty())
            closeGracefully();
        else
            refuseAndClose(408, QStringLiteral("the request head took too long"));
    });
    connect(socket, &QTcpSocket::readyRead, this, [this] {
        touch();
        readAvailable();
    });
    // Sending counts as activity, so a long download does not run into the idle limit. While
    // closing, each write may be the one that empties the buffer and allows the sending side to be
    // shut.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
        touch();
        if (m_phase == Phase::closing)
            shutDownSendingWhenWritten();
    });
    // Leaves the backend's list at once so that it no longer counts towards the connection limit.
    // Deletion is deferred because this runs inside a signal of the connection's own socket.
    connect(socket, &QTcpSocket::disconnected, this, [this] {
        m_phase = Phase::closing;
        m_backend->m_connections.removeOne(this);
        deleteLater();
    });
    touch();
    // The first head is due within the limit of the connection's opening.
    if (m_backend->m_headLimitMs > 0)
        m_headTimer.start(m_backend->m_headLimitMs);
}

void FakeConnection::drop()
{
    m_phase = Phase::closing;
    m_backend->m_connections.removeOne(this);
    m_idleTimer.stop();
    m_headTimer.stop();
    // Cut the signals before abort(): it emits disconnected, and that handler would run the
    // removal and deletion below a second time.
    m_socket->disconnect(this);
    m_socket->abort();
    deleteLater();
}

void FakeConnection::touch()
{
    // A plain counter orders connections by their last activity without ties, which clock times
    // could have.
    m_lastActive = ++m_backend->m_activityClock;
    if (m_backend->m_idleLimitMs > 0)
        m_idleTimer.start(m_backend->m_idleLimitMs);
}

void FakeConnection::readAvailable()
{
    // Bytes arriving after the answer are thrown away but counted, so a client that keeps sending
    // cannot hold the connection open past the drop limit.
    if (m_phase == Phase::closing) {
        m_dropped += m_socket->skip(m_socket->bytesAvailable());
        if (m_dropped > kMaxDroppedBody)
            drop();
        return;
    }
    // While a request is answered, what follows waits in the socket.
    if (m_phase != Phase::head && m_phase != Phase::body)
        return;
    m_buffer += m_socket->readAll();
    process();
}

// Goes on until more bytes are needed or a request has been handed over. complete() changes the
// phase to answering, which stops the loop; bytes of a following request stay in m_buffer until
// answered() comes back here.
void FakeConnection::process()
{
    while (m_phase == Phase::head || m_phase == Phase::body) {
        if (m_phase == Phase::head) {
            if (!readHead())
                return;
        } else {
            if (!readBody())
                return;
            complete();
        }
    }
}

// True once a whole head has been parsed and the body phase has begun. False means either that
// bytes are missing, in which case nothing but leading blank lines was consumed, or that the
// request was refused and the connection is closing.
bool FakeConnection::readHead()
{
    while (m_buffer.startsWith("\r\n")) // blank lines between requests
        m_buffer.remove(0, 2);
    if (m_buffer.isEmpty())
        return false;
    // On a reused connection the time starts with the first bytes of the new head. A timer already
    // running, from the opening or from an earlier part of this head, is left alone.
    if (!m_headTimer.isActive() && m_backend->m_headLimitMs > 0)
        m_headTimer.start(m_backend->m_headLimitMs);
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    // Two cases: no end found yet and already too much buffered, or an end found too far out. With
    // no end, `end + 4` is 3, so the second test cannot fire by mistake.
    if ((end < 0 && m_buffer.size() > kMaxHeadBytes) || end + 4 > kMaxHeadBytes) {
        refuseAndClose(431, QStringLiteral("the request head is too large"));
        return false;
    }
    if (end < 0)
        return false;
    // Splitting at '\n' leaves a '\r' on the lines; the trimming below takes it off.
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    m_buffer.remove(0, end + 4);
    m_headTimer.stop();

    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    // Exactly method, target and version. The target must begin with a slash, so "*" and a full
    // URL are refused here.
    if (requestLine.size() != 3 || !requestLine.at(1).startsWith('/') || !requestLine.at(2).startsWith("HTTP/1.")) {
        refuseAndClose(400, QStringLiteral("malformed request line"));
        return false;
    }
    RecordedRequest request;
    request.method = requestLine.at(0);
    // The host part only keeps a target such as "//x" a path.
    const QUrl url = QUrl::fromEncoded("http://h" + requestLine.at(1));
    // The path is percent-decoded: a request for "/a%20b" is matched and logged as "/a b".
    request.path = url.path();
    request.query = QUrlQuery(url);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        // A colon missing or in first place leaves no header name. A line beginning with a blank
        // would continue the previous header; such folding is refused, not joined.
        if (colon <= 0 || line.startsWith(' ') || line.startsWith('\t')) {
            refuseAndClose(400, QStringLiteral("malformed header line"));
            return false;
        }
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    // The body's framing: chunks, or a length (the same in every Content-Length).
    m_chunked = false;
    m_left = 0;
    QByteArray length;
    bool framingValid = true;
    for (const auto& [name, value] : std::as_const(request.headers)) {
        if (name.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        // Repeated lengths must agree as text: "5" twice passes, "5" and "05" do not.
        framingValid = framingValid && (length.isEmpty() || length == value);
        length = value;
    }
    // One Transfer-Encoding header, saying chunked; a second one (even the
    // same) may be read differently by a proxy in front.
    const qsizetype encodings = std::count_if(request.headers.cbegin(), request.headers.cend(), [](const auto& header) {
        return header.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0;
    });
    const QByteArray transferEncoding = request.header("Transfer-Encoding").toLower();
    // Only the exact value "chunked" is accepted, so "gzip, chunked" is refused, and so is a
    // length next to it: with both, two readers could disagree on where the body ends.
    if (!transferEncoding.isEmpty() || encodings > 1) {
        m_chunked = transferEncoding == "chunked";
        framingValid = framingValid && m_chunked && encodings == 1 && length.isEmpty();
    } else if (!length.isEmpty()) {
        // Signs and blanks fail the pattern, and at most 15 digits means that the conversion below
        // cannot overflow a 64-bit value. A request with neither header has no body, and m_left
        // stays 0.
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,15}$"));
        framingValid = framingValid && digits.match(QString::fromLatin1(length)).hasMatch();
        m_left = length.toLongLong();
    }
    if (!framingValid) {
        refuseAndClose(400, QStringLiteral("malformed body framing"));
        return false;
    }
    const QByteArray version = requestLine.at(2);
    const QByteArray connection = request.header("Connection").toLower();
    // HTTP/1.0 closes unless the client asks for keep-alive; later versions stay open unless it
    // asks for close.
    m_closeAfter = version == "HTTP/1.0" ? !connection.contains("keep-alive") : connection.contains("close");
    const bool expectsContinue = request.header("Expect").toLower() == "100-continue";

    // -1 stands for a length not known yet. It passes the size check in refusalOf(), and take()
    // then counts the bytes as they come. The admission callback is asked second, so it does not
    // see requests refused here.
    m_refusal = m_backend->refusalOf(request, m_chunked ? -1 : m_left);
    if (!m_refusal && m_backend->m_admission)
        m_refusal = m_backend->m_admission(request);
    if (m_refusal && (expectsContinue || m_left > kMaxDroppedBody)) {
        // Answered at once; the body is not read.
        m_closeAfter = true;
        // With no chunks and nothing left to read, readBody() finds the body complete at once and
        // the refusal goes out without waiting for more bytes.
        m_chunked = false;
        m_left = 0;
    } else if (expectsContinue) {
        // The client may hold its body back until this interim answer arrives. It is sent only
        // when the request was not refused, as a refusal is itself the final answer.
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    }
    if (m_refusal && m_closeAfter)
        m_refusal->headers.append({QByteArray("Connection"), QByteArray("close")});
    // From here the counters start afresh for this request; the connection may have served others
    // before it.
    m_request = std::move(request);
    m_received = 0;
    m_chunk = Chunk::size;
    m_trailerBytes = 0;
    m_phase = Phase::body;
    return true;
}

// True when the body is complete and process() should hand the request over. False when bytes are
// missing, the connection is closing, or take() has already handed it over itself.
bool FakeConnection::readBody()
{
    if (!m_chunked) {
        // Takes no more than the body's share: with 10 bytes left and 14 in the buffer, 10 are
        // taken and 4 stay as the start of the next request.
        const qint64 n = qMin<qint64>(m_left, m_buffer.size());
        take(m_buffer.constData(), n);
        m_buffer.remove(0, n);
        m_left -= n;
        // take() may have answered a refusal early and moved the phase on. Without the phase test
        // a true here would make process() call complete() a second time for the same request.
        return m_left == 0 && m_phase == Phase::body;
    }
    while (m_phase == Phase::body) {
        switch (m_chunk) {
        case Chunk::size: {
            const qsizetype eol = m_buffer.indexOf("\r\n");
            // A size line that is not complete yet is waited for, but only up to the limit;
            // otherwise an endless line would grow the buffer without bound.
            if (eol < 0 || eol > kMaxChunkLine) {
                if (eol > kMaxChunkLine || m_buffer.size() > kMaxChunkLine)
                    refuseAndClose(400, QStringLiteral("malformed chunk"));
                return false;
            }
            // Extensions after a semicolon are ignored: "1a;x=y" is a chunk of 26 bytes.
            const QByteArray sizeText = m_buffer.left(eol).split(';').first().trimmed();
            bool ok = false;
            // Twelve hexadecimal digits are 48 bits and fit a qint64, so longer texts are refused
            // unread. An empty text fails the conversion and "-1" fails the sign test.
            const qint64 size = sizeText.size() <= 12 ? sizeText.toLongLong(&ok, 16) : -1;
            if (!ok || size < 0) {
                refuseAndClose(400, QStringLiteral("malformed chunk"));
                return false;
            }
            m_buffer.remove(0, eol + 2);
            m_left = size;
            m_chunk = size == 0 ? Chunk::trailer : Chunk::data;
            break;
        }
        // A chunk may arrive in many pieces; each is passed on as it comes, so a large chunk does
        // not have to fit into m_buffer.
        case Chunk::data: {
            const qint64 n = qMin<qint64>(m_left, m_buffer.size());
            take(m_buffer.constData(), n);
            m_buffer.remove(0, n);
            m_left -= n;
            if (m_left > 0)
                return false;
            m_chunk = Chunk::dataEnd;
            break;
        }
        // The line break after the data belongs to the framing, not to the body. Anything else
        // there means that the announced size was wrong, and the following bytes can no longer be
        // interpreted.
        case Chunk::dataEnd:
            if (m_buffer.size() < 2)
                return false;
            if (!m_buffer.startsWith("\r\n")) {
                refuseAndClose(400, QStringLiteral("malformed chunk"));
                return false;
            }
            m_buffer.remove(0, 2);
            m_chunk = Chunk::size;
            break;
        case Chunk::trailer: {
            const qsizetype eol = m_buffer.indexOf("\r\n");
            // Complete lines add up over the whole trailer, so many short ones reach the limit as
            // well; a line without an end is measured by the buffer instead.
            m_trailerBytes += eol < 0 ? 0 : eol + 2;
            if (m_trailerBytes > kMaxHeadBytes || (eol < 0 && m_buffer.size() > kMaxHeadBytes)) {
                refuseAndClose(431, QStringLiteral("the request trailer is too large"));
                return false;
            }
            if (eol < 0)
                return false;
            m_buffer.remove(0, eol + 2);
            // An empty line ends the request. Trailer fields before it are read and discarded, and
            // without any the first line is already the empty one.
            if (eol == 0)
                return true;
            break;
        }
        }
    }
    return false;
}

// Stores the next piece of body in memory or in a file, or just counts it when the request is
// refused. It may complete the request itself through refuseNow(), so callers check m_phase
// afterwards.
void FakeConnection::take(const char* data, qint64 size)
{
    if (size <= 0)
        return;
    m_received += size;
    if (m_refusal) {
        if (m_received > kMaxDroppedBody)
            refuseNow();
        return;
    }
    if (m_backend->m_maxBodySize >= 0 && m_received > m_backend->m_maxBodySize) {
        // Only a body of unknown length gets here: it is not read to its
        // end, and what came is dropped as well.
        m_refusal = FakeResponse::error(413, QStringLiteral("invalid_request_error"), QStringLiteral("body too large"));
        m_request.body = QByteArray();
        m_request.bodyFile.reset();
        refuseNow();
        return;
    }
    const qint64 threshold = m_backend->m_spoolThreshold;
    // A negative threshold keeps all bodies in memory. With a threshold of 100, 80 bytes held and
    // 30 arriving make 110: a file is opened, the 80 move into it and the 30 follow below. Exactly
    // 100 bytes stay in memory.
    if (!m_request.bodyFile && threshold >= 0 && m_request.body.size() + size > threshold) {
        // A temporary file is removed along with its object, so it lasts as long as a copy of the
        // request still shares it.
        auto file = std::make_shared<QTemporaryFile>(m_backend->m_spoolDir + QStringLiteral("/body-XXXXXX"));
        if (!file->open() || file->write(m_request.body) != m_request.body.size()) {
            // A storage failure becomes a refusal but does not end the reading: the rest of the
            // body is dropped as it arrives and the 507 goes out at its end, so the connection can
            // be used again.
            m_refusal = FakeResponse::error(507, QStringLiteral("internal_server_error"),
                                            QStringLiteral("the body cannot be stored"));
            m_request.body = QByteArray();
            return;
        }
        m_request.body = QByteArray();
        m_request.bodyFile = std::move(file);
    }
    if (!m_request.bodyFile) {
        m_request.body.append(data, size);
    } else if (m_request.bodyFile->write(data, size) != size) {
        m_refusal = FakeResponse::error(507, QStringLiteral("internal_server_error"),
                                        QStringLiteral("the body cannot be stored"));
        m_request.bodyFile.reset();
    }
}

void FakeConnection::complete()
{
    m_phase = Phase::answering;
    // The file position is at the end after writing; handlers are given it at the start, with the
    // data flushed to the system.
    if (m_request.bodyFile) {
        m_request.bodyFile->flush();
        m_request.bodyFile->seek(0);
    }
    // An exchange can outlive its connection when a handler keeps it, so the callback must be able
    // to notice that the connection is gone.
    QPointer<FakeConnection> self(this);
    // Told from within the answer: read on once it has been written out.
    auto onDone = [self] {
        if (!self)
            return;
        // Queued, because an immediate answer calls this while dispatch() is still running. A
        // direct call would begin the next request before m_exchange had been set for this one.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->answered();
            },
            Qt::QueuedConnection);
    };
    // Both members are emptied as they are handed over, so nothing of this request leaks into the
    // next.
    m_exchange = m_backend->dispatch(std::exchange(m_request, {}), m_socket, std::exchange(m_refusal, std::nullopt),
                                     std::move(onDone));
}

void FakeConnection::answered()
{
    // The call was queued, so the connection may have been closed or dropped since; there is
    // nothing left to read then.
    if (m_phase != Phase::answering || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_closeAfter) {
        closeGracefully();
        return;
    }
    m_phase = Phase::head;
    // Called directly because the next request may already lie in m_buffer or in the socket, and
    // no new readyRead would announce it.
    readAvailable();
}

// For input that cannot be made into a request: the answer is written straight to the socket. It
// does not pass through dispatch(), so it appears neither in the log nor in the backend's signals.
void FakeConnection::refuseAndClose(int status, const QString& message)
{
    FakeResponse response = FakeResponse::error(status, QStringLiteral("invalid_request_error"), message);
    response.headers.append({QByteArray("Connection"), QByteArray("close")});
    m_socket->write(serialized(response));
    closeGracefully();
}

void FakeConnection::refuseNow()
{
    m_closeAfter = true;
    // readHead() may have added this header already when it stored the refusal. The answer then
    // goes through dispatch(), so unlike refuseAndClose() this request is logged.
    if (!hasHeaderIn(m_refusal->headers, "Connection"))
        m_refusal->headers.append({QByteArray("Connection"), QByteArray("close")});
    complete();
}

void FakeConnection::closeGracefully()
{
    // The answer goes out, then this side closes, and what the client still
    // sends (the rest of a refused body) is read and dropped: a socket closed
    // with unread bytes resets the connection, and the client could lose the
    // answer. The client's own close (or the grace time) ends it.
    m_phase = Phase::closing;
    m_headTimer.stop();
    m_buffer.clear();
    // Covers the case where nothing is waiting to be written; otherwise bytesWritten calls it
    // again later. The read after it discards what has already arrived, for which no further
    // signal may come.
    shutDownSendingWhenWritten();
    readAvailable();
    QTimer::singleShot(kCloseGraceMs, this, [this] { drop(); });
}

void FakeConnection::shutDownSendingWhenWritten()
{
    // bytesToWrite() counts what Qt still holds; shutting the side before it reaches 0 would cut
    // off the answer.
    if (m_sendingShut || m_socket->bytesToWrite() > 0 || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // The system call ends the sending direction alone, so the client sees the end of the answer
    // while its remaining bytes can still be read.
    m_sendingShut = true;
    ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
}

// ---------------------------------------------------------------------------

FakeBackend::FakeBackend(QObject* parent, quint16 port) : QObject(parent)
{
    // With port 0 the system picks a free one, so the real number is read back after listening. If
    // listening fails, m_port keeps its initial value.
    connect(&m_listener, &QTcpServer::newConnection, this, &FakeBackend::acceptConnections);
    if (m_listener.listen(QHostAddress::LocalHost, port))
        m_port = m_listener.serverPort();
}

FakeBackend::~FakeBackend()
{
    m_listener.close();
    // Deleted here and not left to the QObject parent, which would do it after this class's
    // members, which the connections use, are gone. The list is emptied first so that it holds no
    // connection being deleted.
    qDeleteAll(std::exchange(m_connections, {}));
}

void FakeBackend::acceptConnections()
{
    while (QTcpSocket* socket = m_listener.nextPendingConnection()) {
        // At the limit, the quietest connection without a request in progress makes room for the
        // new one. If all are answering, the newcomer is turned away instead. A limit of 0 or less
        // switches this off.
        if (m_connectionLimit > 0 && m_connections.size() >= m_connectionLimit) {
            FakeConnection* quietest = nullptr;
            for (FakeConnection* connection : std::as_const(m_connections)) {
                if (!connection->isAnswering() && (!quietest || connection->lastActive() < quietest->lastActive()))
                    quietest = connection;
            }
            if (!quietest) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // drop() takes the connection out of m_connections itself, so the list has room before
            // the append below.
            quietest->drop();
        }
        m_connections.append(new FakeConnection(this, socket));
    }
}

bool FakeBackend::isOwnHost(const QByteArray& host) const
{
    const QByteArray name = host.toLower();
    for (const QByteArray& own : {QByteArray("127.0.0.1"), QByteArray("localhost"), QByteArray("[::1]")}) {
        // The port is part of the match: on port 8080 "localhost:8080" passes and "localhost" does
        // not. The bare name is accepted on port 80, which clients leave out as the default.
        if (name == own + ':' + QByteArray::number(m_port) || (m_port == 80 && name == own))
            return true;
    }
    return false;
}

std::optional<FakeResponse> FakeBackend::refusalOf(const RecordedRequest& head, qint64 announcedBodySize) const
{
    int hosts = 0;
    bool ownHost = true;
    for (const auto& [name, value] : head.headers) {
        if (name.compare("Host", Qt::CaseInsensitive) == 0) {
            ++hosts;
            ownHost = ownHost && isOwnHost(value);
        }
    }
    // Exactly one Host header is required, naming this server; none, or two that agree, is refused
    // as well.
    if (hosts != 1 || !ownHost)
        return FakeResponse::error(421, QStringLiteral("invalid_request_error"), QStringLiteral("unknown host"));
    if (m_maxBodySize >= 0 && announcedBodySize > m_maxBodySize)
        return FakeResponse::error(413, QStringLiteral("invalid_request_error"), QStringLiteral("body too large"));
    return std::nullopt;
}

void FakeBackend::setBodySpooling(qint64 thresholdBytes, const QString& dir)
{
    m_spoolThreshold = thresholdBytes;
    m_spoolDir = dir;
}

void FakeBackend::setRequestLogLimit(int count)
{
    // A negative count is taken as 0, which empties the log and stops logging. requests() and
    // waitForRequests() then find nothing, since they read the log.
    m_requestLogLimit = qMax(0, count);
    trimRequestLog();
}

// A negative value means no byte limit; the new limit applies at once to what is already logged.
void FakeBackend::setRequestLogByteLimit(qint64 bytes)
{
    m_requestLogByteLimit = bytes;
    trimRequestLog();
}

void FakeBackend::logRequest(const RecordedRequest& request)
{
    if (m_requestLogLimit <= 0)
        return;
    RecordedRequest entry = request;
    entry.bodyFile.reset(); // a file body stays out of the log
    // m_requestLogBytes must stay the sum of logSize() over m_requests; each change to the list
    // has to adjust it.
    m_requestLogBytes += logSize(entry);
    m_requests.append(std::move(entry));
    trimRequestLog();
}

void FakeBackend::trimRequestLog()
{
    while (m_requests.size() > m_requestLogLimit) {
        m_requestLogBytes -= logSize(m_requests.first());
        m_requests.removeFirst();
    }
    if (m_requestLogByteLimit < 0)
        return;
    // Bodies go first, the oldest first; then whole requests.
    for (qsizetype i = 0; i < m_requests.size() && m_requestLogBytes > m_requestLogByteLimit; ++i) {
        // Dropping bodies keeps the record of what was asked for as long as possible. With a limit
        // of 100 and two requests of 60 bytes, 40 of them body, the total of 120 falls to 80 once
        // the first body goes, and both requests remain.
        m_requestLogBytes -= m_requests[i].body.size();
        m_requests[i].body = QByteArray();
    }
    while (m_requestLogBytes > m_requestLogByteLimit && !m_requests.isEmpty()) {
        m_requestLogBytes -= logSize(m_requests.first());
        m_requests.removeFirst();
    }
}

QString FakeBackend::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

// Routes are searched from the newest, so a later one covers an earlier one for the same request.
// The serial keeps that order known even after other routes have been removed.
void FakeBackend::on(const QByteArray& method, const QString& path, FakeHandler handler)
{
    m_routes.append(Route{method, path, std::move(handler), m_nextRouteSerial++});
}

void FakeBackend::onJson(const QByteArray& method, const QString& path, int status, const QJsonValue& body)
{
    onResponse(method, path, FakeResponse::json(status, body));
}

void FakeBackend::onResponse(const QByteArray& method, const QString& path, const FakeResponse& response)
{
    on(method, path, [response](const FakeExchangePtr& exchange) { exchange->respond(response); });
}

void FakeBackend::onSequence(const QByteArray& method, const QString& path, QList<FakeResponse> responses)
{
    // Shared because dispatch() copies the handler for each call; a list held by value would begin
    // again with the first response every time.
    auto queue = std::make_shared<QList<FakeResponse>>(std::move(responses));
    on(method, path, [queue](const FakeExchangePtr& exchange) {
        if (queue->isEmpty()) {
            exchange->respond(FakeResponse::error(500, QStringLiteral("internal_server_error")));
            return;
        }
        // The last response is not removed and so repeats: A and B are answered as A, B, B and so
        // on.
        const FakeResponse next = queue->size() > 1 ? queue->takeFirst() : queue->first();
        exchange->respond(next);
    });
}

void FakeBackend::onStream(const QByteArray& method, const QString& path, int status, FakeHeaders headers,
                           QList<QByteArray> chunks, int intervalMs)
{
    // Everything is captured by value, so each request gets the whole stream from its beginning.
    on(method, path, [=](const FakeExchangePtr& exchange) {
        exchange->streamChunks(status, headers, chunks, intervalMs);
    });
}

// A cursor "page-N" names the page with index N. With three pages a request without a cursor gets
// page 0 and "page-1" to follow; "page-2" gets the last page and a null cursor.
void FakeBackend::onPaged(const QByteArray& method, const QString& path, QList<QJsonArray> pages)
{
    on(method, path, [pages](const FakeExchangePtr& ex) {
        const QString cursor = ex->request().query.queryItemValue(QStringLiteral("next_cursor"));
        qsizetype index = 0;
        if (!cursor.isEmpty()) {
            bool ok = false;
            // Without the prefix `ok` stays false, so a foreign cursor is refused; "page-0" is
            // refused too, since the first page is asked for without a cursor.
            index = cursor.startsWith(QLatin1String("page-")) ? cursor.mid(5).toInt(&ok) : -1;
            if (!ok || index < 1 || index >= pages.size()) {
                ex->respond(FakeResponse::error(400, QStringLiteral("invalid_request_error"),
                                                QStringLiteral("bad cursor")));
                return;
            }
        }
        // The size is only echoed in the answer. How many items a page holds was fixed by `pages`.
        const int pageSize = ex->request().query.hasQueryItem(QStringLiteral("page_size"))
            ? ex->request().query.queryItemValue(QStringLiteral("page_size")).toInt()
            : 20;
        // With no pages at all index 0 already counts as the last, and the answer is an empty list
        // with a null cursor.
        const bool last = index + 1 >= pages.size();
        const QJsonObject pagination{
            {QStringLiteral("type"), QStringLiteral("cursor")},
            {QStringLiteral("page_size"), pageSize},
            {QStringLiteral("next_cursor"),
             last ? QJsonValue(QJsonValue::Null) : QJsonValue(QStringLiteral("page-%1").arg(index + 1))}};
        ex->respond(FakeResponse::json(
            200, QJsonObject{{QStringLiteral("data"), pages.isEmpty() ? QJsonArray() : pages.at(index)},
                             {QStringLiteral("pagination"), pagination}}));
    });
}

std::shared_ptr<HeldRoute> FakeBackend::hold(const QByteArray& method, const QString& path)
{
    auto held = std::make_shared<HeldRoute>();
    // The route does not keep the HeldRoute alive: the caller has to hold the returned pointer for
    // as long as requests are to be collected.
    std::weak_ptr<HeldRoute> weak = held;
    // Read before on() gives this same number to the new route, so looking for smaller serials
    // finds just the routes that were there before and cannot find the hold itself.
    const quint64 serial = m_nextRouteSerial;
    // The HeldRoute belongs to the caller and may outlive the backend.
    QPointer<FakeBackend> self(this);
    held->m_pass = [self, serial](const FakeExchangePtr& exchange) {
        if (!self)
            return;
        if (const FakeHandler covered = self->routeBefore(serial, exchange->request()))
            covered(exchange);
        else
            exchange->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("no route")));
    };
    on(method, path, [weak](const FakeExchangePtr& exchange) {
        if (auto route = weak.lock()) {
            // Stored before the signal, so a slot on `arrived` can release the exchange right
            // away.
            route->m_exchanges.append(exchange);
            emit route->arrived();
        }
    });
    return held;
}

void FakeBackend::onCloseAbruptly(const QByteArray& method, const QString& path)
{
    on(method, path, [](const FakeExchangePtr& exchange) { exchange->closeAbruptly(); });
}

// Lets the covered route do its work but closes the client's connection instead of delivering the
// answer. A count of 2 loses two answers and then lets them through; a negative count is not
// counted down and loses them all.
void FakeBackend::loseAnswers(const QByteArray& method, const QString& path, int count)
{
    const quint64 serial = m_nextRouteSerial;
    // Shared for the same reason as in onSequence(): copies of the handler must count down
    // together.
    auto left = std::make_shared<int>(count);
    on(method, path, [this, serial, left](const FakeExchangePtr& exchange) {
        const FakeHandler covered = routeBefore(serial, exchange->request());
        const bool lose = *left != 0;
        if (*left > 0)
            --*left;
        FakeExchangePtr worker = exchange;
        if (lose) {
            // The work is done on an exchange whose answer goes nowhere; the
            // client's connection closes as that answer starts.
            worker = std::make_shared<FakeExchange>(exchange->request(), nullptr);
            std::weak_ptr<FakeExchange> client = exchange;
            connect(worker.get(), &FakeExchange::answered, exchange.get(), [client] {
                if (const FakeExchangePtr c = client.lock())
                    c->closeAbruptly();
            });
        }
        if (covered)
            covered(worker);
        else
            worker->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("no route")));
    });
}

// Finds the newest matching route older than `serial`, which is what a route registered on top
// would have covered. An empty handler means there is none, and the callers then answer 404.
FakeHandler FakeBackend::routeBefore(quint64 serial, const RecordedRequest& request) const
{
    for (auto it = m_routes.crbegin(); it != m_routes.crend(); ++it) {
        if (it->serial < serial && (it->method == "*" || it->method == request.method)
            && matches(it->path, request.path))
            return it->handler;
    }
    return {};
}

void FakeBackend::clearRoutes() { m_routes.clear(); }

// Removes one route per call, the newest with this exact method and path text, so an older one it
// covered takes effect again. Patterns are not expanded here.
void FakeBackend::dropRoute(const QByteArray& method, const QString& path)
{
    for (qsizetype i = m_routes.size() - 1; i >= 0; --i) {
        if (m_routes.at(i).method == method && m_routes.at(i).path == path) {
            m_routes.removeAt(i);
            return;
        }
    }
}

// Compares the whole path, without a star, and gives copies of what the log still holds: requests
// trimmed from it are missing, and the body may be empty after trimming.
QList<RecordedRequest> FakeBackend::requests(const QString& path) const
{
    QList<RecordedRequest> found;
    for (const auto& r : m_requests) {
        if (r.path == path)
            found.append(r);
    }
    return found;
}

int FakeBackend::requestCount(const QString& path) const { return int(requests(path).size()); }

bool FakeBackend::waitForRequests(const QString& path, int n, int timeoutMs) const
{
    // The event loop runs during the wait, so requests arrive meanwhile. The count covers the
    // whole log, including requests from before the call.
    return QTest::qWaitFor([&] { return requestCount(path) >= n; }, timeoutMs);
}

FakeExchangePtr FakeBackend::dispatch(RecordedRequest request, QTcpSocket* socket,
                                      const std::optional<FakeResponse>& refusal, std::function<void()> onDone)
{
    if (refusal) { // refused: the body is not kept
        request.body = QByteArray();
        request.bodyFile.reset();
    }
    logRequest(request);
    // Refused requests are logged and announced too, though no route sees them.
    emit requestReceived(request);
    auto exchange = std::make_shared<FakeExchange>(request, socket);
    // The callback and the signal connection must be in place before any handler runs, because an
    // answer given at once uses both before this method returns.
    exchange->m_onDone = std::move(onDone);
    connect(exchange.get(), &FakeExchange::answered, this,
            [this, request](int status) { emit responseStarted(request, status); });
    if (refusal) {
        exchange->respond(*refusal);
        return exchange;
    }
    for (auto it = m_routes.crbegin(); it != m_routes.crend(); ++it) {
        if ((it->method == "*" || it->method == request.method) && matches(it->path, request.path)) {
            // A copy: the handler may add or clear routes.
            const FakeHandler handler = it->handler;
            // A handler that answers later must keep its own copy of the exchange pointer: the
            // connection holds just a weak one to what is returned here.
            handler(exchange);
            return exchange;
        }
    }
    exchange->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("no route")));
    return exchange;
}

// ---------------------------------------------------------------------------

RawServer::RawServer(Handler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler))
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->setParent(this);
            // One buffer for each connection, shared with the slot below, since a request may
            // arrive over several reads.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                // Without a Content-Length the request is taken to end with its head.
                qint64 length = 0;
                for (const QByteArray& line : buffer->left(end).split('\n')) {
                    if (line.trimmed().toLower().startsWith("content-length:"))
                        length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
                }
                // The 4 is the blank line after the head: with `end` at 50 and a length of 10, the
                // handler is called once 64 bytes are there.
                if (buffer->size() < end + 4 + length)
                    return;
                const QByteArray raw = buffer->left(end + 4 + length);
                buffer->remove(0, end + 4 + length);
                // Nothing is answered here; the handler gets the socket and the exact bytes
                // received, and writes whatever it wants to send.
                m_handler(socket, raw);
            });
        }
    });
}

QString RawServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

} // namespace vemora::test
