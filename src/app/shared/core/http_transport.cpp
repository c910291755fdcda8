#include "shared/core/http_transport.h"

#include "shared/core/answer_json.h"
#include "shared/core/cancel_token.h"
#include "shared/core/network_thread_hold.h"
#include "utils/logger.h"
#include "utils/next_signal.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroSignal>
#include <QCoreApplication>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace vemora {

namespace {

const QString kApplicationEnding = QStringLiteral("application ending");

// How far a body may run ahead of its reader inside Qt. Without a bound, Qt's
// network thread keeps appending to the reply while it holds back readyRead
// for as long as more data is queued for it, so a peer that sends faster than
// this thread reads would fill memory unseen, whatever limit our reader keeps.
constexpr qint64 kReadBufferBytes = 1024 * 1024;

// A stream gets the bound once more when its head is in: giving it makes Qt's
// connection read on, which it could otherwise leave off for good once the
// reader had had the bound's worth in flight (a stream stalled with nothing
// left to read). Never through a zero: that would leave the network thread
// unbounded until the size came again (long on a loaded machine), and what it
// queued meanwhile would be counted against no bound afterwards.
void renewReadBound(QNetworkReply* reply) { reply->setReadBufferSize(kReadBufferBytes); }

// Watches one reply: the connect, send and receive time limits, the deadline
// of the whole exchange, the size of a body read into memory, and the cancel
// token. Any of them aborts the reply and decides the failure kind. A child of
// the reply, so it goes with it.
//
// The receive limit is a limit of silence and starts again with every piece
// of data; the deadline does not, so a peer that drips a byte now and then
// still ends within it. A streamed answer is bounded by the deadline only
// until its head arrives, and its body is not held here (its reader bounds it).
class ReplyGuard : public QObject {
    Q_OBJECT
public:
    ReplyGuard(QNetworkReply* reply, const TransportTimeouts& timeouts, int receiveOverrideMs,
               const std::shared_ptr<CancelToken>& cancel, bool streamed, int totalMs)
        : QObject(reply), m_reply(reply), m_timeouts(timeouts),
          m_receiveMs(receiveOverrideMs >= 0 ? receiveOverrideMs : timeouts.receiveMs), m_cancel(cancel),
          m_streamed(streamed), m_holding(!streamed)
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { abortWith(m_phase, {}); });
        arm(HttpFailureKind::connectionTimeout, m_timeouts.connectMs);
        if (totalMs > 0) {
            m_deadline.setSingleShot(true);
            connect(&m_deadline, &QTimer::timeout, this, [this, totalMs] {
                log.w(QStringLiteral("[HTTP] no complete answer within %1 ms, given up: ").arg(totalMs)
                      + m_reply->url().toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
                abortWith(m_phase == HttpFailureKind::connectionTimeout ? m_phase : HttpFailureKind::receiveTimeout,
                          {});
            });
            m_deadline.start(totalMs);
        }
        connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
            if (sent > 0 && m_phase != HttpFailureKind::receiveTimeout)
                arm(HttpFailureKind::sendTimeout, m_timeouts.sendMs);
        });
        connect(reply, &QNetworkReply::requestSent, this,
                [this] { arm(HttpFailureKind::receiveTimeout, m_receiveMs); });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            arm(HttpFailureKind::receiveTimeout, m_receiveMs);
            if (m_streamed && m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
                && isSuccessStatus(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
                m_deadline.stop(); // the body is its reader's to bound
        });
        connect(reply, &QNetworkReply::readyRead, this, [this] {
            arm(HttpFailureKind::receiveTimeout, m_receiveMs);
            takeHeldBody();
        });
        connect(reply, &QNetworkReply::finished, this, [this] {
            m_timer.stop();
            m_deadline.stop();
        });
        if (cancel) {
            connect(cancel.get(), &CancelToken::cancelled, this,
                    [this](const QString& reason) { abortWith(HttpFailureKind::cancel, reason); });
        }
    }

    void abortWith(HttpFailureKind kind, const QString& message)
    {
        if (m_forced || !m_reply || m_reply->isFinished())
            return;
        m_forced = kind;
        m_forcedMessage = message;
        m_timer.stop();
        m_deadline.stop();
        m_reply->abort();
    }

    // A stream reader takes the body as it comes: it is no longer held here.
    void handOver() { m_handedOver = true; }

    // A streamed request whose answer is an error: its body is held after all.
    void holdBody()
    {
        m_holding = true;
        takeHeldBody();
    }

    // The held body: what was taken as it arrived and what is left in the reply.
    QByteArray takeBody()
    {
        QByteArray body = std::move(m_body);
        m_body = QByteArray();
        if (m_reply->isOpen())
            body += m_reply->readAll();
        return body;
    }

    const std::optional<HttpFailureKind>& forced() const { return m_forced; }
    const QString& forcedMessage() const { return m_forcedMessage; }

private:
    static bool isSuccessStatus(int status) { return status >= 200 && status < 300; }

    // The whole body of an answer that is read into memory stays within the
    // limit while it arrives: refused at the first piece past it. It is taken
    // out of the reply as it comes, so the check does not depend on how Qt
    // buffers the reply.
    void takeHeldBody()
    {
        if (!m_holding || m_handedOver || !m_reply->isOpen())
            return;
        m_body += m_reply->readAll();
        if (m_timeouts.maxBodyBytes <= 0 || m_body.size() <= m_timeouts.maxBodyBytes)
            return;
        log.w(QStringLiteral("[HTTP] answer larger than %1 bytes refused: ").arg(m_timeouts.maxBodyBytes)
              + m_reply->url().toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
        m_body = QByteArray();
        abortWith(HttpFailureKind::unknown, {});
    }

    void arm(HttpFailureKind phase, int ms)
    {
        m_phase = phase;
        if (ms > 0)
            m_timer.start(ms);
        else
            m_timer.stop();
    }

    QNetworkReply* m_reply;
    TransportTimeouts m_timeouts;
    int m_receiveMs;
    std::shared_ptr<CancelToken> m_cancel;
    bool m_streamed;
    bool m_holding;
    bool m_handedOver = false;
    QByteArray m_body;
    QTimer m_timer;
    QTimer m_deadline;
    HttpFailureKind m_phase = HttpFailureKind::connectionTimeout;
    std::optional<HttpFailureKind> m_forced;
    QString m_forcedMessage;
};

ApiResponse headOf(QNetworkReply* reply)
{
    ApiResponse response;
    response.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.statusMessage = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    response.headers = reply->rawHeaderPairs();
    return response;
}

bool hasStatus(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

bool isSuccess(int status) { return status >= 200 && status < 300; }

// A request waits for the head of its answer, or for the end when it fails
// before one. Qt follows no redirect: a redirect's head is an answer too.
bool awaitsHead(QNetworkReply* reply) { return !reply->isFinished() && !hasStatus(reply); }

// Whether an uncompressed body is shorter than its announced length.
bool isTruncated(QNetworkReply* reply, const ApiResponse& response)
{
    const QByteArray encoding = response.header("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity")
        return false;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 204 || reply->operation() == QNetworkAccessManager::HeadOperation)
        return false;
    bool known = false;
    const qint64 announced = response.header("Content-Length").trimmed().toLongLong(&known);
    return known && response.body.size() < announced;
}

// The kind of a failed reply (transport errors and non-2xx answers alike).
HttpFailureKind failureKind(QNetworkReply* reply, const ReplyGuard* guard)
{
    if (guard && guard->forced())
        return *guard->forced();
    // A connection that closed before the answer, where Qt may not send the
    // request again (see OnceReadBody), is broken like any other.
    const bool broken = reply->error() == QNetworkReply::RemoteHostClosedError
                        || reply->error() == QNetworkReply::ContentReSendError;
    if (hasStatus(reply) && !isSuccess(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()) && !broken)
        return HttpFailureKind::badResponse;
    switch (reply->error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return HttpFailureKind::connectionError;
    case QNetworkReply::TimeoutError:
        return HttpFailureKind::receiveTimeout;
    case QNetworkReply::SslHandshakeFailedError:
        return HttpFailureKind::badCertificate;
    case QNetworkReply::OperationCanceledError:
        return HttpFailureKind::cancel;
    default:
        return hasStatus(reply) ? HttpFailureKind::badResponse : HttpFailureKind::unknown;
    }
}

QString failureMessage(QNetworkReply* reply, const ReplyGuard* guard, HttpFailureKind kind)
{
    if (guard && guard->forced())
        return guard->forcedMessage();
    if (kind == HttpFailureKind::badResponse)
        return {};
    return reply->errorString();
}

// Wakes the waiter of a streamed answer when its head or its end arrives.
class HeadWaiter : public QObject {
    Q_OBJECT
public:
    explicit HeadWaiter(QNetworkReply* reply)
    {
        connect(reply, &QNetworkReply::metaDataChanged, this, &HeadWaiter::changed);
        connect(reply, &QNetworkReply::finished, this, &HeadWaiter::changed);
    }

signals:
    void changed();
};

} // namespace

// ---------------------------------------------------------------------------

ApiStream::ApiStream(QNetworkReply* reply, HttpRequestInfo request, HttpResponseInfo head,
                     std::function<void(HttpFailure&)> failureStage)
    : m_reply(reply), m_request(std::move(request)), m_response(std::move(head)),
      m_failureStage(std::move(failureStage))
{
    connect(reply, &QNetworkReply::readyRead, this, &ApiStream::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &ApiStream::onFinished);
    if (reply->bytesAvailable() > 0) {
        m_queue.append(reply->readAll());
        m_received += m_queue.last().size();
        m_queuedBytes += m_queue.last().size();
    }
    if (reply->isFinished())
        QTimer::singleShot(0, this, &ApiStream::onFinished);
}

ApiStream::~ApiStream()
{
    if (m_reply) {
        m_reply->disconnect(this);
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
    }
}

QByteArray ApiStream::takeAvailable()
{
    QByteArray all;
    for (const QByteArray& chunk : std::as_const(m_queue))
        all += chunk;
    m_queue.clear();
    m_queuedBytes = 0;
    return all;
}

QByteArray ApiStream::takeChunk()
{
    if (m_queue.isEmpty())
        return {};
    QByteArray chunk = m_queue.takeFirst();
    m_queuedBytes -= chunk.size();
    return chunk;
}

void ApiStream::onReadyRead()
{
    if (!m_reply)
        return;
    const QByteArray bytes = m_reply->readAll();
    if (bytes.isEmpty())
        return;
    m_received += bytes.size();
    m_queuedBytes += bytes.size();
    m_queue.append(bytes);
    if (m_maxQueued > 0 && m_queuedBytes > m_maxQueued && !m_reply->isFinished()) {
        log.w(QStringLiteral("[HTTP] more than %1 bytes of a streamed answer wait unread, given up: ").arg(m_maxQueued)
              + m_request.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
        m_queue.clear();
        m_queuedBytes = 0;
        if (auto* guard = m_reply->findChild<ReplyGuard*>(QString(), Qt::FindDirectChildrenOnly))
            guard->abortWith(HttpFailureKind::unknown, {});
        else
            m_reply->abort();
        return; // the end follows through finished()
    }
    emit readyRead();
    emit updated();
}

void ApiStream::onFinished()
{
    if (m_finished || !m_reply)
        return;
    if (m_reply->bytesAvailable() > 0)
        onReadyRead();
    m_finished = true;
    QNetworkReply* reply = m_reply;
    ApiResponse received = m_response;
    received.body.resize(m_received); // only its length matters here
    const bool truncated = reply->error() == QNetworkReply::NoError && isTruncated(reply, received);
    if (reply->error() != QNetworkReply::NoError || truncated) {
        auto* guard = reply->findChild<ReplyGuard*>(QString(), Qt::FindDirectChildrenOnly);
        const HttpFailureKind kind = truncated ? HttpFailureKind::connectionError : failureKind(reply, guard);
        const QString message = truncated ? QStringLiteral("connection closed inside the body")
                                          : failureMessage(reply, guard, kind);
        HttpFailure failure(kind, m_request, m_response, std::nullopt, message);
        if (m_failureStage)
            m_failureStage(failure);
        m_failure = std::move(failure);
        emit failed();
    } else {
        emit finished();
    }
    emit updated();
}

void ApiStream::cancel(const QString& reason)
{
    if (!m_reply || m_finished)
        return;
    if (auto* guard = m_reply->findChild<ReplyGuard*>(QString(), Qt::FindDirectChildrenOnly))
        guard->abortWith(HttpFailureKind::cancel, reason);
    else
        m_reply->abort();
}

QCoro::AsyncGenerator<QByteArray> ApiStream::chunks()
{
    QPointer<ApiStream> self(this);
    while (self) {
        if (!m_queue.isEmpty()) {
            QByteArray chunk = takeChunk();
            co_yield chunk;
            continue;
        }
        if (m_failure)
            throw HttpFailure(*m_failure);
        if (m_finished)
            co_return;
        co_await nextSignal(this, &ApiStream::updated);
    }
}

QCoro::Task<QByteArray> ApiStream::readAll()
{
    QPointer<ApiStream> self(this);
    QByteArray all;
    while (self) {
        all += takeAvailable();
        if (m_failure)
            throw HttpFailure(*m_failure);
        if (m_finished)
            co_return all;
        co_await nextSignal(this, &ApiStream::updated);
    }
    co_return all;
}

// ---------------------------------------------------------------------------

namespace {
const QByteArray kJsonContentType = QByteArrayLiteral("application/json");
} // namespace

RequestBody::RequestBody(const QJsonObject& object)
    : m_bytes(QJsonDocument(object).toJson(QJsonDocument::Compact)), m_contentType(kJsonContentType)
{
}

RequestBody::RequestBody(const QJsonArray& array)
    : m_bytes(QJsonDocument(array).toJson(QJsonDocument::Compact)), m_contentType(kJsonContentType)
{
}

RequestBody::RequestBody(const QJsonValue& value)
{
    if (value.isUndefined())
        return;
    if (value.isObject()) {
        *this = RequestBody(value.toObject());
        return;
    }
    if (value.isArray()) {
        *this = RequestBody(value.toArray());
        return;
    }
    // A document holds only objects and arrays: encode the value as the one
    // element of an array and take the brackets off.
    const QByteArray inArray = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    m_bytes = inArray.mid(1, inArray.size() - 2);
    m_contentType = kJsonContentType;
}

RequestBody RequestBody::raw(QByteArray bytes, QByteArray contentType)
{
    RequestBody body;
    body.m_bytes = std::move(bytes);
    body.m_contentType = contentType.isEmpty() ? QByteArrayLiteral("application/octet-stream") : std::move(contentType);
    return body;
}

namespace {

// The managers of the transports alive now (all on the UI thread).
QList<QPointer<QNetworkAccessManager>>& liveManagers()
{
    static QList<QPointer<QNetworkAccessManager>> managers;
    return managers;
}

void endLiveManagers()
{
    const QList<QPointer<QNetworkAccessManager>> managers = std::exchange(liveManagers(), {});
    for (const QPointer<QNetworkAccessManager>& manager : managers)
        delete manager.data();
}

// A request still under way when the application ends (one sent without
// waiting for its answer, a sign-out say) keeps its task, and so its
// transport, alive past the application. The manager's network thread would
// then go on handling its connection while the application object is torn
// down, and a thread that reaches into it then crashes the exit. So every
// manager still alive ends, and its thread with it, before the application
// goes: when its event loop quits, and at the latest in a post routine, which
// the core application's destructor runs before it tears anything down (this
// also covers an application destroyed without quitting, as in the tests).
// Replies of a manager that ended are deleted with it and never finish: the
// tasks awaiting them stay suspended, and streams hold them weakly.
void endManagersWithTheApplication(QNetworkAccessManager* manager)
{
    liveManagers().removeAll(nullptr);
    liveManagers().append(manager);
    static const bool routineAdded = [] {
        qAddPostRoutine(endLiveManagers);
        return true;
    }();
    Q_UNUSED(routineAdded);
    static QPointer<QCoreApplication> watched;
    QCoreApplication* app = QCoreApplication::instance();
    if (app && watched != app) {
        watched = app;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, endLiveManagers);
    }
}

// The body of a request that changes something, as a device Qt cannot rewind.
// Qt's HTTP/1.1 channel sends a request again when its connection closes
// before any byte of the answer, also when the peer did the work and only the
// answer was lost; with this body it gives up instead (ContentReSendError),
// and the caller learns that the outcome is unknown. It reads from its source
// as Qt sends, copying nothing ahead (the form of an upload streams from its
// file). It keeps a size and a position, so that Qt knows the total of an
// upload's progress, but seeks nowhere else. Once an answer's head is in, the
// peer has answered: Qt may rewind it once then (it does at every 307 or 308,
// followed or not). A redirect that keeps the method sends the source again as
// a request of its own, only because the peer answered so.
class OnceReadBody : public QIODevice {
public:
    explicit OnceReadBody(QIODevice* source) : m_source(source), m_start(source ? source->pos() : 0)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void allowRewind() { m_mayRewind = true; }
    // The source back at the place it was sent from, for the next hop. From
    // its start through reset(): a device that keeps a read position of its
    // own (a multipart form's) rewinds only so.
    bool rewindSource() { return m_source && (m_start == 0 ? m_source->reset() : m_source->seek(m_start)); }

    qint64 size() const override { return m_source ? m_source->size() - m_start : 0; }
    bool seek(qint64 position) override { return position == pos() && QIODevice::seek(position); }
    bool reset() override
    {
        if (!m_mayRewind || !rewindSource())
            return false;
        m_mayRewind = false;
        return QIODevice::seek(0);
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override { return m_source ? m_source->read(data, maxSize) : -1; }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QPointer<QIODevice> m_source;
    qint64 m_start;
    bool m_mayRewind = false;
};

// The manager of a transport. Every reply it makes is read within the bound
// from its first byte: the transfer starts while Qt's network thread is held,
// and the bound follows before it turns again (see NetworkThreadHold); and it
// speaks HTTP/1.1 only, where Qt honours the bound. It follows no redirect
// itself: each hop is a request made here again. Every request that is not a
// read goes with a body that Qt cannot send twice (an empty one when it has
// none).
class TransportManager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* body) override
    {
        const QByteArray verb = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
        const bool reads = op == GetOperation || op == HeadOperation
                           || (op == CustomOperation && (verb == "GET" || verb == "HEAD" || verb == "OPTIONS"));
        OnceReadBody* once = nullptr;
        QNetworkRequest sent(request);
        sent.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // HTTP/1.1 only, whatever the server offers: Qt's HTTP/2 takes a body
        // off the connection as fast as it comes and ignores the read bound.
        sent.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        if (!reads) {
            once = new OnceReadBody(body);
            sent.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            if (!sent.header(QNetworkRequest::ContentLengthHeader).isValid())
                sent.setHeader(QNetworkRequest::ContentLengthHeader, once->size());
        }
        NetworkThreadHold hold(this);
        QNetworkReply* reply = QNetworkAccessManager::createRequest(op, sent, once ? once : body);
        // Qt starts a transfer with a body a turn later, after the hold:
        // start it now (it starts once; Qt's own call then does nothing). The
        // slot is private: only with the Qt built against, as the hold.
        if (once && hold.holds() && !QMetaObject::invokeMethod(reply, "_q_startOperation", Qt::DirectConnection))
            log.w(QStringLiteral("[HTTP] a transfer could not be started at once"));
        reply->setReadBufferSize(kReadBufferBytes);
        // Without the hold, Qt starts a transfer with a body a turn later: the
        // bound is given again after that start, so that it reaches the
        // transfer however Qt hands it over.
        if (once && !hold.holds())
            QMetaObject::invokeMethod(
                reply, [reply] { renewReadBound(reply); }, Qt::QueuedConnection);
        if (once) {
            once->setParent(reply);
            connect(reply, &QNetworkReply::metaDataChanged, once, [once, reply] {
                if (hasStatus(reply))
                    once->allowRewind();
            });
        }
        return reply;
    }
};

} // namespace

HttpTransport::HttpTransport(QString baseUrl, TransportTimeouts timeouts, HeaderList defaultHeaders, QObject* parent)
    : QObject(parent), m_baseUrl(std::move(baseUrl)), m_timeouts(timeouts), m_defaultHeaders(std::move(defaultHeaders)),
      m_manager(new TransportManager(this))
{
    while (m_baseUrl.endsWith(QLatin1Char('/')))
        m_baseUrl.chop(1);
    endManagersWithTheApplication(m_manager);
}

HttpTransport::~HttpTransport() = default;

HttpRequestInfo HttpTransport::prepare(const QByteArray& method, const QString& path, const QUrlQuery& query,
                                       const RequestBody& body) const
{
    HttpRequestInfo request;
    request.method = method;
    request.path = path;
    const bool absolute = path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"));
    QString address = absolute ? path : m_baseUrl + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path);
    QUrl url(address);
    if (!query.isEmpty())
        url.setQuery(query);
    request.url = url;
    request.headers = m_defaultHeaders;
    if (!body.isNone()) {
        request.body = body.bytes();
        request.setHeader("Content-Type", body.contentType());
    }
    return request;
}

namespace {

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int defaultPort(const QString& scheme) { return scheme == QLatin1String("https") ? 443 : 80; }

void removeHeader(HeaderList& headers, const QByteArray& name)
{
    headers.removeIf([&name](const QPair<QByteArray, QByteArray>& header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// The request that follows a redirect answer of `status` to `target`. A 303
// points at a result to read: a GET (a HEAD stays one). A 301 or 302 turns a
// POST into a GET, as the web has it; any other method goes on as it was sent,
// as on a 307 or 308, so that a change is never answered by a read.
HttpRequestInfo nextHop(HttpRequestInfo hop, const QUrl& target, int status)
{
    const bool asRead = (status == 303 && hop.method != "HEAD")
                        || ((status == 301 || status == 302) && hop.method == "POST");
    if (asRead) {
        hop.method = "GET";
        hop.body.clear();
        removeHeader(hop.headers, "Content-Type");
        removeHeader(hop.headers, "Content-Length");
    }
    if (!sameOrigin(hop.url, target)) {
        removeHeader(hop.headers, "Authorization");
        removeHeader(hop.headers, "Proxy-Authorization");
        removeHeader(hop.headers, "Cookie");
    }
    hop.url = target;
    return hop;
}

// The time left of a limit of `totalMs` for the whole exchange (0: none).
int remainingMs(int totalMs, const QElapsedTimer& clock)
{
    if (totalMs <= 0)
        return 0;
    return int(std::max<qint64>(1, totalMs - clock.elapsed()));
}

// Raises the cancel failure when `cancel` fired or the application is ending
// (its manager gone).
void throwIfEnded(const HttpRequestInfo& request, const std::shared_ptr<CancelToken>& cancel,
                  const QNetworkAccessManager* manager)
{
    if (cancel && cancel->isCancelled())
        throw HttpFailure(HttpFailureKind::cancel, request, std::nullopt, std::nullopt, cancel->reason());
    if (!manager)
        throw HttpFailure(HttpFailureKind::cancel, request, std::nullopt, std::nullopt, kApplicationEnding);
}

// Waits for the head of `reply`'s answer, or for its end when none comes.
QCoro::Task<> untilHead(QNetworkReply* reply)
{
    if (!awaitsHead(reply))
        co_return;
    HeadWaiter waiter(reply);
    while (awaitsHead(reply))
        co_await nextSignal(&waiter, &HeadWaiter::changed);
}

// A hop that is followed: its answer is not read.
void dropHop(QNetworkReply* reply)
{
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
}

} // namespace

std::optional<QUrl> redirectTarget(const QUrl& current, int status, const QByteArray& location, RedirectRule rule)
{
    if (rule == RedirectRule::none || !isRedirectStatus(status))
        return std::nullopt;
    const QByteArray trimmed = location.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QUrl to = QUrl::fromEncoded(trimmed);
    if (!to.isValid())
        to = QUrl(QString::fromUtf8(trimmed));
    if (!to.isValid())
        return std::nullopt;
    QUrl target = current.resolved(to);
    target.setScheme(target.scheme().toLower());
    if (!target.isValid() || target.host().isEmpty()
        || (target.scheme() != QLatin1String("http") && target.scheme() != QLatin1String("https")))
        return std::nullopt;
    if (rule == RedirectRule::sameOrigin)
        return sameOrigin(current, target) ? std::optional<QUrl>(target) : std::nullopt;
    if (current.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
        && target.scheme() != QLatin1String("https"))
        return std::nullopt;
    return target;
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const QString schemeA = a.scheme().toLower();
    const QString schemeB = b.scheme().toLower();
    return schemeA == schemeB && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
           && a.port(defaultPort(schemeA)) == b.port(defaultPort(schemeB));
}

void HttpTransport::setRedirectPolicy(QNetworkRequest::RedirectPolicy policy)
{
    switch (policy) {
    case QNetworkRequest::ManualRedirectPolicy:
        m_redirectRule = RedirectRule::none;
        break;
    case QNetworkRequest::SameOriginRedirectPolicy:
        m_redirectRule = RedirectRule::sameOrigin;
        break;
    case QNetworkRequest::NoLessSafeRedirectPolicy:
    case QNetworkRequest::UserVerifiedRedirectPolicy:
        m_redirectRule = RedirectRule::web;
        break;
    }
}

QNetworkReply* HttpTransport::open(const HttpRequestInfo& hop, QHttpMultiPart* form) const
{
    QNetworkRequest qrequest(hop.url);
    for (const auto& [name, value] : std::as_const(hop.headers))
        qrequest.setRawHeader(name, value);
    // The time limits are ours; keep Qt's own transfer time-out out of the way.
    qrequest.setTransferTimeout(0);
    if (form) {
        QNetworkReply* reply = m_manager->post(qrequest, form);
        // The form goes with the reply that sends it.
        form->setParent(reply);
        return reply;
    }
    const bool withBody =
        !hop.body.isEmpty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
    if (withBody)
        return m_manager->sendCustomRequest(qrequest, hop.method, hop.body);
    return m_manager->sendCustomRequest(qrequest, hop.method);
}

std::optional<HttpRequestInfo> HttpTransport::followed(QNetworkReply* reply, const HttpRequestInfo& hop,
                                                       int hops) const
{
    if (!hasStatus(reply))
        return std::nullopt;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray location = reply->rawHeader("Location");
    if (!isRedirectStatus(status) || location.trimmed().isEmpty())
        return std::nullopt;
    const std::optional<QUrl> target = redirectTarget(hop.url, status, location, m_redirectRule);
    const QString from = hop.url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    if (!target) {
        log.w(QStringLiteral("[HTTP] a redirect (%1) not followed: ").arg(status) + from);
        return std::nullopt;
    }
    if (hops >= kMaxRedirects) {
        log.w(QStringLiteral("[HTTP] more than %1 redirects, not followed: ").arg(kMaxRedirects) + from);
        return std::nullopt;
    }
    return nextHop(hop, *target, status);
}

QCoro::Task<TransportResult> HttpTransport::send(HttpRequestInfo request, std::shared_ptr<CancelToken> cancel,
                                                 std::function<void(HttpFailure&)> failureStage)
{
    return exchange(std::move(request), std::move(cancel), std::move(failureStage), nullptr, {});
}

QCoro::Task<ApiResponse> HttpTransport::postMultipart(QUrl url, QHttpMultiPart* form,
                                                      std::function<void(qint64, qint64)> onProgress,
                                                      std::shared_ptr<CancelToken> cancel)
{
    HttpRequestInfo request;
    request.method = "POST";
    request.path = url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    request.url = url;
    request.headers = m_defaultHeaders;
    TransportResult result = co_await exchange(std::move(request), std::move(cancel), {}, form, std::move(onProgress));
    co_return std::move(result.response);
}

QCoro::Task<TransportResult> HttpTransport::exchange(HttpRequestInfo request, std::shared_ptr<CancelToken> cancel,
                                                     std::function<void(HttpFailure&)> failureStage,
                                                     QHttpMultiPart* form,
                                                     std::function<void(qint64, qint64)> onProgress)
{
    QElapsedTimer clock;
    clock.start();
    const bool upload = form != nullptr;
    // The form while no reply holds it (deleted here when no hop takes it).
    std::unique_ptr<QHttpMultiPart> looseForm(form);
    HttpRequestInfo hop = request;
    QNetworkReply* reply = nullptr;
    ReplyGuard* guard = nullptr;
    for (int hops = 0;; ++hops) {
        throwIfEnded(request, cancel, m_manager);
        const bool posting = form && hop.method == "POST";
        reply = open(hop, posting ? looseForm.release() : nullptr);
        // An upload may take as long as it keeps moving: no deadline there.
        guard = new ReplyGuard(reply, m_timeouts, hop.receiveTimeoutMs, cancel, hop.streamed,
                               upload ? 0 : remainingMs(m_timeouts.totalMs, clock));
        if (posting && onProgress)
            connect(reply, &QNetworkReply::uploadProgress, guard,
                    [onProgress](qint64 sent, qint64 total) { onProgress(sent, total); });
        co_await untilHead(reply);
        std::optional<HttpRequestInfo> next = followed(reply, hop, hops);
        if (next && posting) {
            if (next->method != "POST") {
                form = nullptr; // it goes with this hop
            } else if (auto* sent = reply->findChild<OnceReadBody*>(QString(), Qt::FindDirectChildrenOnly);
                       sent && sent->rewindSource()) {
                // The form again, from its start, to where the peer asked for it.
                form->setParent(nullptr);
                looseForm.reset(form);
            } else {
                next.reset(); // it cannot go again: the redirect is the answer
            }
        }
        if (!next)
            break;
        dropHop(reply);
        hop = std::move(*next);
    }

    if (request.streamed) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (hasStatus(reply) && isSuccess(status) && reply->error() == QNetworkReply::NoError) {
            guard->handOver();
            renewReadBound(reply);
            auto stream = std::shared_ptr<ApiStream>(new ApiStream(reply, request, headOf(reply), failureStage),
                                                     [](ApiStream* s) { s->deleteLater(); });
            co_return TransportResult{stream->response(), stream};
        }
        // Any other answer, a redirect that is not followed included: read its
        // whole body (within the limit) so that it can be decoded.
        guard->holdBody();
    }
    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished();

    ApiResponse response = headOf(reply);
    response.body = guard->takeBody();
    // A connection that drops inside the body can end the reply without an
    // error; a body shorter than announced is a broken transfer, not an answer.
    const bool truncated = isTruncated(reply, response);
    const bool ok = reply->error() == QNetworkReply::NoError && hasStatus(reply) && isSuccess(response.statusCode)
        && !truncated;
    HttpFailureKind kind = failureKind(reply, guard);
    QString message = failureMessage(reply, guard, kind);
    if (truncated && reply->error() == QNetworkReply::NoError) {
        kind = HttpFailureKind::connectionError;
        message = QStringLiteral("connection closed inside the body");
    }
    const bool responded = hasStatus(reply);
    reply->deleteLater();

    if (request.streamed)
        response.streamed = true;
    else
        response.data = decodeJson(response.body);

    if (ok)
        co_return TransportResult{std::move(response), nullptr};
    if (!responded)
        throw HttpFailure(kind, std::move(request), std::nullopt, std::nullopt, message);
    throw HttpFailure(kind, std::move(request), std::move(response), std::nullopt, message);
}

// ---------------------------------------------------------------------------

QByteArray safeHeaderValue(const QString& value)
{
    for (const QChar c : value) {
        const ushort u = c.unicode();
        if (u < 32 || u > 126)
            return QUrl::toPercentEncoding(value, QByteArrayLiteral("!~*'()"));
    }
    // Never a null array: Qt drops a header whose value is null.
    return value.isEmpty() ? QByteArray("") : value.toLatin1();
}

} // namespace vemora

#include "http_transport.moc"
