#include "features/dubbing/services/dubbing_api_service.h"

#include "features/dubbing/models/sse_event.h"
#include "shared/core/api_client.h"
#include "shared/core/api_stream.h"
#include "utils/logger.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPointer>

#include <cmath>
#include <coroutine>

namespace vemora {

namespace {

const QString kEventStream = QStringLiteral("text/event-stream");

QString compact(const QJsonObject& data)
{
    return QString::fromUtf8(QJsonDocument(data).toJson(QJsonDocument::Compact));
}

RequestOptions streamOptions(bool eventStream, std::chrono::milliseconds receiveTimeout)
{
    RequestOptions options;
    if (eventStream)
        options.accept = kEventStream;
    options.receiveTimeout = receiveTimeout;
    return options;
}

// The bodies keep their keys in the order written.
RequestBody body(const json::OrderedObject& object)
{
    return RequestBody::raw(object.toBytes(), QByteArrayLiteral("application/json"));
}

// The (percent, message) of a progress event; none when they are of the wrong
// type or the percent is no whole number from 0 to 100.
std::optional<std::pair<int, QString>> progressOf(const QJsonObject& data)
{
    const QJsonValue percent = data.value(QStringLiteral("percent"));
    const QJsonValue message = data.value(QStringLiteral("message"));
    int p = 0;
    if (!percent.isUndefined() && !percent.isNull()) {
        if (!percent.isDouble())
            return std::nullopt;
        const double d = percent.toDouble();
        // Checked before converting: the conversion of a value beyond int is undefined.
        if (!(d >= 0 && d <= 100) || d != std::trunc(d))
            return std::nullopt;
        p = int(d);
    }
    QString m;
    if (!message.isUndefined() && !message.isNull()) {
        if (!message.isString())
            return std::nullopt;
        m = message.toString();
    }
    return std::make_pair(p, m);
}

// Waits for the stream's next update. The body may report several updates
// at once (the last piece and its end); only the first resumes the reader,
// and a wait abandoned with its coroutine leaves nothing behind. An aggregate:
// awaited as a named local moved in, never as a temporary (see tryApiCall).
struct NextUpdate {
    struct Later {
        void operator()(QObject* o) const { o->deleteLater(); } // may be inside its own event
    };
    ApiStream* stream;
    std::unique_ptr<QObject, Later> context{new QObject};

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        QObject::connect(stream, &ApiStream::updated, context.get(), [waiting]() { waiting.resume(); },
                         Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}
};

// Whether a stream still moves: a step not seen before, or a higher whole
// percent within the step. Repeated or falling progress and keep-alive
// comments do not count.
class StreamMotion {
public:
    explicit StreamMotion(std::chrono::milliseconds limit) : m_limit(limit) { m_sinceMove.start(); }

    void progress(const QJsonObject& data)
    {
        const QJsonValue stepValue = data.value(QStringLiteral("step"));
        const QString step = stepValue.isString() ? stepValue.toString() : QString();
        if (step != m_step && !m_steps.contains(step) && m_steps.size() < kMaxSteps) {
            m_steps.append(step);
            m_step = step;
            m_best = -1;
            m_sinceMove.restart();
        }
        const QJsonValue percent = data.value(QStringLiteral("percent"));
        if (step == m_step && percent.isDouble()) {
            const double d = percent.toDouble();
            if (d >= 0 && d <= 100 && int(d) > m_best) {
                m_best = int(d);
                m_sinceMove.restart();
            }
        }
    }
    bool stalled() const { return m_sinceMove.hasExpired(m_limit.count()); }

private:
    static constexpr int kMaxSteps = 16;
    std::chrono::milliseconds m_limit;
    QElapsedTimer m_sinceMove;
    QStringList m_steps;
    QString m_step;
    int m_best = -1;
};

// The most of an event stream parsed at once.
constexpr qsizetype kParseSliceBytes = 64 * 1024;

// Reads one event stream to its outcome: the reply record of "done", or the
// error of "error", of the stream breaking off, or of a stream that ends
// without either or whose framing breaks (`unfinished`, or else the call's
// failure text).
template<typename T>
QCoro::Task<T>
handleSseStream(std::shared_ptr<ApiStream> stream, QString failureText, std::function<T(const QJsonObject&)> reader,
                QString tag, DubbingApiService::ProgressCallback onProgress,
                std::function<void(const QJsonObject&)> onRawProgress, std::chrono::milliseconds stallLimit,
                std::chrono::milliseconds overallLimit, std::optional<ApiError> unfinished = std::nullopt)
{
    QElapsedTimer running;
    running.start();
    SseParser parser;
    StreamMotion motion(stallLimit);
    stream->setMaxQueuedBytes(DubbingApiService::kMaxQueuedEventBytes);
    Utf8ChunkDecoder decoder;
    std::optional<T> value;
    std::optional<ApiError> error;
    const QString prefix = QLatin1Char('[') + tag + QStringLiteral("] ");

    auto handle = [&](const QList<SseEvent>& events) {
        for (const SseEvent& event : events) {
            switch (event.type) {
            case SseEventType::progress:
                // Thousands may come in one piece: the line is not even
                // formatted unless debug lines are kept.
                if (AppLogger::passes(LogLevel::debug))
                    log.d(prefix + QStringLiteral("progress: ") + compact(event.data));
                motion.progress(event.data);
                try {
                    if (onRawProgress)
                        onRawProgress(event.data);
                } catch (const JsonFormatError& e) {
                    log.d(prefix + QStringLiteral("progress skipped: ") + QString::fromUtf8(e.what()));
                    break;
                }
                if (onProgress) {
                    if (auto progress = progressOf(event.data))
                        onProgress(progress->first, progress->second);
                }
                break;
            case SseEventType::done:
                log.d(prefix + QStringLiteral("done: ") + compact(event.data));
                try {
                    value = reader(event.data);
                    return;
                } catch (const JsonFormatError& e) {
                    log.w(prefix + QStringLiteral("unreadable result skipped: ") + QString::fromUtf8(e.what()));
                }
                break;
            case SseEventType::error:
                log.e(prefix + QStringLiteral("error: ") + compact(event.data));
                try {
                    error = ApiError::fromJson(event.data);
                    return;
                } catch (const JsonFormatError& e) {
                    log.w(prefix + QStringLiteral("unreadable error skipped: ") + QString::fromUtf8(e.what()));
                }
                break;
            }
        }
    };

    try {
        while (!value && !error) {
            // Piece by piece, and a large piece in slices: an overlong line is
            // refused at the slice that makes it too long, and the events of
            // one slice are all that is held parsed at once (a piece of small
            // events holds tens of thousands).
            if (stream->hasAvailable()) {
                const QByteArray piece = stream->takeChunk();
                for (qsizetype at = 0; at < piece.size() && !value && !error; at += kParseSliceBytes)
                    handle(parser.parseChunk(decoder.decode(piece.mid(at, kParseSliceBytes))));
                continue;
            }
            // Checked at each update: the receive time-out brings one at least
            // every so often.
            if (running.hasExpired(overallLimit.count())) {
                log.e(prefix
                      + QStringLiteral("stream error: still running after %1 s, given up")
                            .arg(overallLimit.count() / 1000.0));
                stream->cancel();
                throw DubbingApiService::overallLimitError();
            }
            if (motion.stalled()) {
                log.e(prefix + QStringLiteral("stream error: no progress within %1 s, given up")
                                   .arg(stallLimit.count() / 1000.0));
                stream->cancel();
                throw ApiError(ApiErrorType::connectionTimeout);
            }
            if (stream->failure())
                throw HttpFailure(*stream->failure());
            if (stream->isFinished()) {
                decoder.finish();
                break;
            }
            // A local, moved in: g++ 12 destroys an aggregate temporary made
            // inside a co_await operand twice (here: the deleter twice on one
            // object), and under QCoro's await_transform it copies an awaiter
            // given as an lvalue, which NextUpdate cannot be.
            NextUpdate next{stream.get()};
            co_await std::move(next);
        }
    } catch (const HttpFailure& failure) {
        log.e(prefix + QStringLiteral("stream error: ") + failure.toString());
        throw;
    } catch (const SseFormatError& e) {
        log.e(prefix + QStringLiteral("stream error: ") + QString::fromUtf8(e.what()));
        stream->cancel();
        // Where an unfinished stream leaves the outcome open (the backend may
        // have done the work before its framing broke), so does this.
        if (unfinished)
            throw *unfinished;
        throw ApiError(ApiErrorType::internalServer, failureText);
    }
    // Settled (or ended): let go of the connection.
    stream->cancel();
    if (value)
        co_return std::move(*value);
    if (error)
        throw *error;
    log.e(prefix + QStringLiteral("stream error: ended without an outcome"));
    if (unfinished)
        throw *unfinished;
    throw ApiError(ApiErrorType::internalServer, failureText);
}

} // namespace

DubbingApiService::DubbingApiService(std::shared_ptr<ApiClient> client, std::chrono::milliseconds receiveTimeout,
                                     std::chrono::milliseconds stallLimit, std::chrono::milliseconds overallLimit)
    : m_client(std::move(client)), m_receiveTimeout(receiveTimeout), m_stallLimit(stallLimit),
      m_overallLimit(overallLimit)
{
}

ApiError DubbingApiService::overallLimitError()
{
    return ApiError(ApiErrorType::connectionTimeout, QStringLiteral("处理时间过长，请稍后重试"));
}

bool DubbingApiService::isOverallLimit(const ApiError& error)
{
    return error.type() == ApiErrorType::connectionTimeout && error.message() == overallLimitError().message();
}

QCoro::Task<ApiResult<TtsResponse>> DubbingApiService::synthesizeTts(QString text, qint64 speakerId, int sampleRate,
                                                                     std::shared_ptr<CancelToken> cancelToken,
                                                                     ProgressCallback onProgress)
{
    const auto client = m_client;
    const auto timeout = m_receiveTimeout;
    const auto stall = m_stallLimit;
    const auto overall = m_overallLimit;
    const RequestBody data = body(TtsRequest{text, speakerId, sampleRate}.toWire());
    auto call = [client, data, cancelToken, onProgress, timeout, stall, overall]() -> QCoro::Task<TtsResponse> {
        auto stream = co_await client->stream("POST", QStringLiteral("/api/v1/dubbing/tts"), data,
                                              streamOptions(true, timeout), cancelToken);
        co_return co_await handleSseStream<TtsResponse>(stream, QStringLiteral("TTS 合成失败"), &TtsResponse::fromJson,
                                                        QStringLiteral("TTS"), onProgress, {}, stall, overall);
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<BgmParseResponse>> DubbingApiService::parseBgm(QString bgmUrl, QString bgmName,
                                                                     std::shared_ptr<CancelToken> cancelToken,
                                                                     ProgressCallback onProgress)
{
    const auto client = m_client;
    const auto timeout = m_receiveTimeout;
    const auto stall = m_stallLimit;
    const auto overall = m_overallLimit;
    const RequestBody data = body(BgmParseRequest{bgmUrl, bgmName}.toWire());
    auto call = [client, data, cancelToken, onProgress, timeout, stall, overall]() -> QCoro::Task<BgmParseResponse> {
        auto stream = co_await client->stream("POST", QStringLiteral("/api/v1/dubbing/bgm"), data,
                                              streamOptions(true, timeout), cancelToken);
        co_return co_await handleSseStream<BgmParseResponse>(stream, QStringLiteral("BGM 解析失败"),
                                                             &BgmParseResponse::fromJson, QStringLiteral("BGM"),
                                                             onProgress, {}, stall, overall);
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<ExportDoneEvent>> DubbingApiService::exportDubbing(QString ttsId, std::optional<QString> bgmId,
                                                                         MixParams params, QString title,
                                                                         std::optional<QString> draftId,
                                                                         std::optional<QString> sourceWorkId,
                                                                         ExportProgressCallback onProgress)
{
    const auto client = m_client;
    const auto timeout = m_receiveTimeout;
    const auto stall = m_stallLimit;
    const auto overall = m_overallLimit;
    ExportRequest request{ttsId, bgmId, params, title, std::nullopt, draftId, sourceWorkId};
    const RequestBody data = body(request.toWire());
    auto call = [client, data, onProgress, timeout, stall, overall]() -> QCoro::Task<ExportDoneEvent> {
        auto stream = co_await client->stream("POST", QStringLiteral("/api/v1/dubbing/export"), data,
                                              streamOptions(true, timeout));
        // Aggregate temporaries (a lambda among them) are bound to locals
        // before they cross a co_await (see tryApiCall).
        std::function<void(const QJsonObject&)> onRaw = [onProgress](const QJsonObject& raw) {
            const ExportProgressEvent event = ExportProgressEvent::fromJson(raw);
            if (onProgress)
                onProgress(event);
        };
        // An end without "done", or framing that breaks after the export
        // started, tells nothing of whether the backend has saved the work
        // (and taken a use): it is read as a broken connection.
        co_return co_await handleSseStream<ExportDoneEvent>(
            stream, QStringLiteral("导出失败"), &ExportDoneEvent::fromJson, QStringLiteral("EXPORT"), {},
            std::move(onRaw), stall, overall, ApiError(ApiErrorType::networkError));
    };
    co_return co_await tryApiCall(std::move(call));
}

QCoro::Task<ApiResult<MixPreviewStreamResult>> DubbingApiService::mixPreviewStream(
    QString ttsId, std::optional<QString> bgmId, MixParams params, std::shared_ptr<CancelToken> cancelToken)
{
    const auto client = m_client;
    const auto timeout = m_receiveTimeout;
    const RequestBody data = body(MixPreviewRequest{ttsId, bgmId, params}.toWire());
    auto call = [client, data, cancelToken, timeout]() -> QCoro::Task<MixPreviewStreamResult> {
        auto stream = co_await client->stream("POST", QStringLiteral("/api/v1/dubbing/mix-preview"), data,
                                              streamOptions(false, timeout), cancelToken);
        const auto duration = mixPreviewDuration(stream->response().headers);
        if (!duration) {
            stream->cancel();
            throw ApiError(ApiErrorType::internalServer);
        }
        log.d(QStringLiteral("[MIX] stream started, X-Duration-Ms: ") + QString::number(*duration));
        co_return MixPreviewStreamResult{toByteStream(stream), *duration};
    };
    co_return co_await tryApiCall(std::move(call));
}

namespace {

// What a body that broke off tells the user: the kind's text, as for any
// request ("网络错误，请检查网络连接", "网络连接超时，请检查网络").
QString streamFailureText(const HttpFailure& failure)
{
    log.d(QStringLiteral("[MIX] stream broke off: ") + failure.toString());
    if (const auto error = extractApiError(failure))
        return error->toString();
    const bool timedOut = failure.kind() == HttpFailureKind::receiveTimeout
        || failure.kind() == HttpFailureKind::connectionTimeout || failure.kind() == HttpFailureKind::sendTimeout;
    return ApiError(timedOut ? ApiErrorType::connectionTimeout : ApiErrorType::networkError).toString();
}

} // namespace

ByteStreamPtr toByteStream(std::shared_ptr<ApiStream> body)
{
    auto bytes = std::make_shared<ByteStream>();
    ApiStream* raw = body.get();
    // The pump owns the answer (through its capture) for as long as the byte
    // stream lives; it runs on every update of the answer. The consumer runs
    // inside add(): it may cancel the byte stream there (which ends the answer
    // with a failure at once) or let go of it, so the target is looked at
    // again before anything more is handed to it.
    auto pump = [raw, keep = body, target = QPointer<ByteStream>(bytes.get())]() {
        if (!target || target->isDone() || target->isCancelled())
            return;
        if (raw->hasAvailable()) {
            target->add(raw->takeAvailable());
            if (!target || target->isCancelled())
                return;
        }
        if (raw->failure())
            target->addError(streamFailureText(*raw->failure()));
        else if (raw->isFinished())
            target->close();
    };
    QObject::connect(raw, &ApiStream::updated, bytes.get(), pump);
    QObject::connect(bytes.get(), &ByteStream::cancelled, raw, [raw] { raw->cancel(); });
    pump();
    return bytes;
}

const Provider<DubbingApiService> dubbingApiServiceProvider{
    "dubbingApiServiceProvider",
    [](Container& c) { return std::make_shared<DubbingApiService>(c.read(apiClientProvider)); }};

} // namespace vemora
