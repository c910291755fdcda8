#pragma once

#include "features/dubbing/models/export_models.h"
#include "features/dubbing/models/mix_models.h"
#include "features/dubbing/models/tts_models.h"
#include "shared/core/api_result.h"
#include "shared/core/byte_stream.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class ApiClient;
class ApiStream;
class CancelToken;

// The streamed answer of a mix preview: the audio body as it arrives, piece
// by piece (cancelling the stream aborts the transfer), and the length the
// backend announced (0 when it announced none).
struct MixPreviewStreamResult {
    ByteStreamPtr stream;
    qint64 durationMs = 0;
};

// Hands the body of a streamed answer on as a byte stream: each piece as it
// arrives, then the end or the failure; a cancel of the byte stream aborts
// the transfer. The byte stream keeps the answer alive.
ByteStreamPtr toByteStream(std::shared_ptr<ApiStream> body);

// The backend's dubbing operations: synthesis, music analysis and export
// answer with event streams, the mix preview with streamed audio.
class DubbingApiService {
public:
    using ProgressCallback = std::function<void(int percent, const QString& message)>;
    using ExportProgressCallback = std::function<void(const ExportProgressEvent& event)>;

    static constexpr std::chrono::milliseconds kReceiveTimeout{30000};
    // The longest an event stream may run without moving: no new step, no
    // higher whole percent, no outcome (keep-alive comments and repeated
    // progress do not count).
    static constexpr std::chrono::milliseconds kStallLimit{180000};
    // The longest an event stream may run at all, however it moves: far
    // beyond any real synthesis, analysis or export.
    static constexpr std::chrono::milliseconds kOverallLimit{30 * 60 * 1000};
    // The most of an event stream held unread at once.
    static constexpr qint64 kMaxQueuedEventBytes = 32 * 1024 * 1024;

    // `receiveTimeout` bounds every wait for data of an answer: for it to
    // start and between two pieces of its body.
    explicit DubbingApiService(std::shared_ptr<ApiClient> client,
                               std::chrono::milliseconds receiveTimeout = kReceiveTimeout,
                               std::chrono::milliseconds stallLimit = kStallLimit,
                               std::chrono::milliseconds overallLimit = kOverallLimit);

    // The error of an event stream that ran past the overall limit.
    static ApiError overallLimitError();
    static bool isOverallLimit(const ApiError& error);

    QCoro::Task<ApiResult<TtsResponse>> synthesizeTts(QString text, qint64 speakerId, int sampleRate,
                                                      std::shared_ptr<CancelToken> cancelToken = {},
                                                      ProgressCallback onProgress = {});
    QCoro::Task<ApiResult<BgmParseResponse>> parseBgm(QString bgmUrl, QString bgmName,
                                                      std::shared_ptr<CancelToken> cancelToken = {},
                                                      ProgressCallback onProgress = {});
    // Not cancellable: an export runs until the backend ends it, it stops
    // moving for the stall limit, or it reaches the overall limit. A stream
    // that ends without its outcome fails as a broken connection does: the
    // backend may have saved the work all the same.
    QCoro::Task<ApiResult<ExportDoneEvent>> exportDubbing(QString ttsId, std::optional<QString> bgmId, MixParams params,
                                                          QString title, std::optional<QString> draftId,
                                                          std::optional<QString> sourceWorkId,
                                                          ExportProgressCallback onProgress);
    // Completes when the head of the answer has arrived; the audio then
    // streams through the result, and the token stays in force meanwhile.
    QCoro::Task<ApiResult<MixPreviewStreamResult>> mixPreviewStream(QString ttsId, std::optional<QString> bgmId,
                                                                    MixParams params,
                                                                    std::shared_ptr<CancelToken> cancelToken = {});

private:
    std::shared_ptr<ApiClient> m_client;
    std::chrono::milliseconds m_receiveTimeout;
    std::chrono::milliseconds m_stallLimit;
    std::chrono::milliseconds m_overallLimit;
};

extern const Provider<DubbingApiService> dubbingApiServiceProvider;

// The length a mix-preview answer announces in "X-Duration-Ms": 0 when it is
// absent or no positive integer; none when the header came more than once.
std::optional<qint64> mixPreviewDuration(const QList<QPair<QByteArray, QByteArray>>& headers);

} // namespace vemora
