#include "fake_backend/fake_backend.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QtCore/qtestsupport_core.h>
#include <QTimer>

namespace vemora::test {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

namespace {

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "UNKNOWN";
    }
}

bool hasHeaderIn(const FakeHeaders& headers, const QByteArray& name)
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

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
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const { return hasHeaderIn(headers, name); }

QJsonObject RecordedRequest::json() const { return QJsonDocument::fromJson(body).object(); }

FakeResponse FakeResponse::json(int status, const QJsonValue& body, FakeHeaders headers)
{
    FakeResponse r;
    r.status = status;
    r.headers = std::move(headers);
    if (!hasHeaderIn(r.headers, "Content-Type"))
        r.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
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

bool FakeExchange::isOpen() const { return m_socket && m_socket->state() == QAbstractSocket::ConnectedState; }

qint64 FakeExchange::unsentBytes() const { return m_socket ? m_socket->bytesToWrite() : 0; }

void FakeExchange::write(const QByteArray& bytes)
{
    if (m_socket)
        m_socket->write(bytes);
}

void FakeExchange::markAnswered(int status)
{
    m_status = status;
    emit answered(status);
}

void FakeExchange::respond(const FakeResponse& response)
{
    if (m_state != State::waiting)
        return;
    m_state = State::done;
    markAnswered(response.status);
    FakeHeaders headers = response.headers;
    headers.append({"Content-Length", QByteArray::number(response.body.size())});
    write(head(response.status, response.reason, response.withReason, headers) + "\r\n" + response.body);
}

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
    if (m_state != State::chunking || data.isEmpty())
        return;
    write(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n");
    if (m_socket)
        m_socket->flush();
}

void FakeExchange::finish()
{
    if (m_state != State::chunking)
        return;
    m_state = State::done;
    write("0\r\n\r\n");
    emit streamDone();
}

void FakeExchange::streamChunks(int status, FakeHeaders headers, QList<QByteArray> chunks, int intervalMs,
                                bool abortAtEnd)
{
    startChunked(status, std::move(headers));
    auto* timer = new QTimer; // not a child: its slot owns the exchange
    timer->setInterval(intervalMs);
    auto remaining = std::make_shared<QList<QByteArray>>(std::move(chunks));
    // The timer keeps the exchange alive until the stream has ended.
    connect(timer, &QTimer::timeout, timer, [this, self = shared_from_this(), timer, remaining, abortAtEnd] {
        if (!remaining->isEmpty() && isOpen()) {
            sendChunk(remaining->takeFirst());
            return;
        }
        timer->stop();
        timer->deleteLater();
        if (abortAtEnd) {
            closeAbruptly();
            emit streamDone();
        } else {
            finish();
        }
    });
    timer->start();
}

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
}

void FakeExchange::closeAbruptly()
{
    m_state = State::done;
    if (m_socket)
        m_socket->abort();
}

// ---------------------------------------------------------------------------

bool HeldRoute::waitFor(int n, int timeoutMs)
{
    return QTest::qWaitFor([&] { return count() >= n; }, timeoutMs);
}

void HeldRoute::releaseOne(const FakeResponse& response)
{
    for (const auto& exchange : std::as_const(m_exchanges)) {
        if (!exchange->isAnswered()) {
            exchange->respond(response);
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

class FakeHttpServer : public QAbstractHttpServer {
public:
    explicit FakeHttpServer(FakeBackend* backend) : m_backend(backend) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        RecordedRequest recorded;
        recorded.method = methodName(request.method());
        recorded.path = request.url().path();
        recorded.query = request.query();
        recorded.headers = request.headers();
        recorded.body = request.body();
        m_backend->dispatch(std::move(recorded), socket);
        return true;
    }

    void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override
    {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }

private:
    FakeBackend* m_backend;
};

FakeBackend::FakeBackend(QObject* parent, quint16 port)
    : QObject(parent), m_server(std::make_unique<FakeHttpServer>(this))
{
    m_port = m_server->listen(QHostAddress::LocalHost, port);
    for (QTcpServer* server : m_server->servers())
        watchNewConnections(server);
}

// The HTTP server takes each new connection first; its socket stays a child
// of the listening server, where it is found and given an idle timer.
void FakeBackend::watchNewConnections(QTcpServer* server)
{
    connect(server, &QTcpServer::newConnection, this, [this, server] {
        if (m_idleLimitMs <= 0)
            return;
        for (QTcpSocket* socket : server->findChildren<QTcpSocket*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (socket->property("vemoraIdleWatched").toBool())
                continue;
            socket->setProperty("vemoraIdleWatched", true);
            auto* timer = new QTimer(socket);
            timer->setSingleShot(true);
            const int limit = m_idleLimitMs;
            QPointer<QTcpSocket> guarded(socket);
            connect(timer, &QTimer::timeout, socket, [guarded] {
                if (guarded)
                    guarded->abort();
            });
            auto active = [timer, limit] { timer->start(limit); };
            connect(socket, &QTcpSocket::readyRead, timer, active);
            connect(socket, &QTcpSocket::bytesWritten, timer, active);
            timer->start(limit);
        }
    });
}

void FakeBackend::setRequestLogLimit(int count)
{
    m_requestLogLimit = qMax(0, count);
    if (m_requests.size() > m_requestLogLimit)
        m_requests.remove(0, m_requests.size() - m_requestLogLimit);
}

FakeBackend::~FakeBackend() = default;

QString FakeBackend::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

void FakeBackend::on(const QByteArray& method, const QString& path, FakeHandler handler)
{
    m_routes.append(Route{method, path, std::move(handler)});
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
    auto queue = std::make_shared<QList<FakeResponse>>(std::move(responses));
    on(method, path, [queue](const FakeExchangePtr& exchange) {
        if (queue->isEmpty()) {
            exchange->respond(FakeResponse::error(500, QStringLiteral("internal_server_error")));
            return;
        }
        const FakeResponse next = queue->size() > 1 ? queue->takeFirst() : queue->first();
        exchange->respond(next);
    });
}

void FakeBackend::onStream(const QByteArray& method, const QString& path, int status, FakeHeaders headers,
                           QList<QByteArray> chunks, int intervalMs)
{
    on(method, path, [=](const FakeExchangePtr& exchange) {
        exchange->streamChunks(status, headers, chunks, intervalMs);
    });
}

void FakeBackend::onPaged(const QByteArray& method, const QString& path, QList<QJsonArray> pages)
{
    on(method, path, [pages](const FakeExchangePtr& ex) {
        const QString cursor = ex->request().query.queryItemValue(QStringLiteral("next_cursor"));
        qsizetype index = 0;
        if (!cursor.isEmpty()) {
            bool ok = false;
            index = cursor.startsWith(QLatin1String("page-")) ? cursor.mid(5).toInt(&ok) : -1;
            if (!ok || index < 1 || index >= pages.size()) {
                ex->respond(FakeResponse::error(400, QStringLiteral("invalid_request_error"),
                                                QStringLiteral("bad cursor")));
                return;
            }
        }
        const int pageSize = ex->request().query.hasQueryItem(QStringLiteral("page_size"))
            ? ex->request().query.queryItemValue(QStringLiteral("page_size")).toInt()
            : 20;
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
    std::weak_ptr<HeldRoute> weak = held;
    on(method, path, [weak](const FakeExchangePtr& exchange) {
        if (auto route = weak.lock()) {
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

void FakeBackend::clearRoutes() { m_routes.clear(); }

void FakeBackend::dropRoute(const QByteArray& method, const QString& path)
{
    for (qsizetype i = m_routes.size() - 1; i >= 0; --i) {
        if (m_routes.at(i).method == method && m_routes.at(i).path == path) {
            m_routes.removeAt(i);
            return;
        }
    }
}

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
    return QTest::qWaitFor([&] { return requestCount(path) >= n; }, timeoutMs);
}

void FakeBackend::dispatch(RecordedRequest request, QTcpSocket* socket)
{
    const bool tooLarge = m_maxBodySize >= 0 && request.body.size() > m_maxBodySize;
    if (tooLarge)
        request.body.clear(); // refused: not kept
    if (m_requestLogLimit > 0) {
        if (m_requests.size() >= m_requestLogLimit)
            m_requests.remove(0, m_requests.size() - m_requestLogLimit + 1);
        m_requests.append(request);
    }
    emit requestReceived(request);
    auto exchange = std::make_shared<FakeExchange>(request, socket);
    connect(exchange.get(), &FakeExchange::answered, this,
            [this, request](int status) { emit responseStarted(request, status); });
    if (tooLarge) {
        exchange->respond(FakeResponse::error(413, QStringLiteral("invalid_request_error"),
                                              QStringLiteral("body too large")));
        return;
    }
    for (auto it = m_routes.crbegin(); it != m_routes.crend(); ++it) {
        if ((it->method == "*" || it->method == request.method) && matches(it->path, request.path)) {
            // A copy: the handler may add or clear routes.
            const FakeHandler handler = it->handler;
            handler(exchange);
            return;
        }
    }
    exchange->respond(FakeResponse::error(404, QStringLiteral("not_found_error"), QStringLiteral("no route")));
}

// ---------------------------------------------------------------------------

RawServer::RawServer(Handler handler, QObject* parent) : QObject(parent), m_handler(std::move(handler))
{
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->setParent(this);
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                qint64 length = 0;
                for (const QByteArray& line : buffer->left(end).split('\n')) {
                    if (line.trimmed().toLower().startsWith("content-length:"))
                        length = line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
                }
                if (buffer->size() < end + 4 + length)
                    return;
                const QByteArray raw = buffer->left(end + 4 + length);
                buffer->remove(0, end + 4 + length);
                m_handler(socket, raw);
            });
        }
    });
}

QString RawServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }

} // namespace vemora::test
