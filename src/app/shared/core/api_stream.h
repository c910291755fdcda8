#pragma once

#include "shared/core/http_failure.h"

#include <QCoro/QCoroAsyncGenerator>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;

namespace vemora {

class CancelToken;

// A 2xx answer whose body is delivered as it arrives (event streams, streamed
// audio). Its status and headers are known; the body comes in chunks, either
// through readyRead() + takeAvailable() or through the chunks() generator (one
// consumer each). A body that breaks off (connection lost, receive time-out,
// cancellation) ends the stream with failure() set; the generator throws it.
class ApiStream : public QObject {
    Q_OBJECT
public:
    ~ApiStream() override;

    // Status, reason phrase and headers; the body is not collected here.
    const HttpResponseInfo& response() const { return m_response; }
    const HttpRequestInfo& request() const { return m_request; }
    int statusCode() const { return m_response.statusCode; }
    QByteArray header(const QByteArray& name) const { return m_response.header(name); }

    // Bytes received and not yet taken.
    QByteArray takeAvailable();
    // The oldest piece received and not yet taken (empty when none).
    QByteArray takeChunk();
    bool hasAvailable() const { return !m_queue.isEmpty(); }
    // The body has ended (successfully or not).
    bool isFinished() const { return m_finished; }
    // Why the body broke off; none while it runs and after a complete body.
    const std::optional<HttpFailure>& failure() const { return m_failure; }
    // Nothing left: finished and every byte taken.
    bool atEnd() const { return m_finished && m_queue.isEmpty(); }

    // Chunks as they arrive; ends with the body, throws HttpFailure when it breaks off.
    QCoro::AsyncGenerator<QByteArray> chunks();
    // The rest of the body in one piece; throws HttpFailure when it breaks off.
    QCoro::Task<QByteArray> readAll();

    // Aborts the transfer; the stream ends with a `cancel` failure.
    void cancel(const QString& reason = {});

    // At most this many bytes wait untaken (0: no limit); more end the stream
    // with a failure while they arrive.
    void setMaxQueuedBytes(qint64 bytes) { m_maxQueued = bytes; }

signals:
    void readyRead();
    void finished();
    void failed();
    // Any of the three above.
    void updated();

private:
    friend class HttpTransport;
    ApiStream(QNetworkReply* reply, HttpRequestInfo request, HttpResponseInfo head,
              std::function<void(HttpFailure&)> failureStage);
    void onReadyRead();
    void onFinished();

    QPointer<QNetworkReply> m_reply;
    HttpRequestInfo m_request;
    HttpResponseInfo m_response;
    std::function<void(HttpFailure&)> m_failureStage;
    QList<QByteArray> m_queue;
    qint64 m_queuedBytes = 0;
    qint64 m_maxQueued = 0;
    qint64 m_received = 0;
    bool m_finished = false;
    std::optional<HttpFailure> m_failure;
};

} // namespace vemora
