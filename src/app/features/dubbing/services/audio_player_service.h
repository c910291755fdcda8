#pragma once

#include "shared/core/byte_stream.h"
#include "shared/providers/container.h"
#include "shared/services/audio_engine.h"
#include "shared/services/frame_ticker.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vemora {

enum class PlayerStatus { idle, loading, playing, paused, stopped, error };

QString playerStatusName(PlayerStatus status);

// Plays a mix preview while it streams: feeds the byte stream chunk by chunk
// into a buffer-stream source of the audio engine, which starts once half a
// second is decoded, and keeps the decoded audio for replay and seek until
// the source is freed. Publishes status, position, duration and buffered
// duration as signals.
class AudioPlayerService : public QObject {
    Q_OBJECT
public:
    using Milliseconds = std::chrono::milliseconds;

    static constexpr std::uint64_t kMaxBufferBytes = 209715200;
    static constexpr Milliseconds kBufferingTime{500};
    static constexpr int kSampleRateHint = 24000;
    static constexpr int kChannelHint = 1;

    AudioPlayerService(std::shared_ptr<AudioEngine> engine, std::shared_ptr<FrameTicker> ticker,
                       QObject* parent = nullptr);
    ~AudioPlayerService() override;

    // The most a streamed source holds (the engine's cap); kMaxBufferBytes
    // unless changed. Takes effect with the next stream.
    void setMaxBufferBytes(std::uint64_t bytes) { m_maxBufferBytes = bytes; }

    // Completes once the stream is subscribed; raises when the engine refuses.
    QCoro::Task<> playStream(ByteStreamPtr stream, int durationMs);
    // Plays the kept audio again: from the start, or from where the user
    // sought since it stopped.
    QCoro::Task<> replay();
    QCoro::Task<> pause();
    QCoro::Task<> resume();
    QCoro::Task<> stop(bool disposeSource = false);
    QCoro::Task<> seek(Milliseconds position);
    QCoro::Task<> seekToProgress(double fraction);
    void dispose();

    // The player holds audio exactly while it holds a source.
    bool hasSource() const { return m_source.has_value(); }
    PlayerStatus status() const { return m_status; }
    Milliseconds position() const { return m_position; }
    Milliseconds duration() const { return m_duration; }
    Milliseconds bufferedDuration() const { return m_bufferedDuration; }
    bool isPositionUpdaterActive() const { return m_updaterActive; }

signals:
    void statusChanged(vemora::PlayerStatus status);
    void positionChanged(std::chrono::milliseconds position);
    void durationChanged(std::chrono::milliseconds duration);
    void bufferedDurationChanged(std::chrono::milliseconds bufferedDuration);
    // Why playback failed after it started (a stream that broke off, audio
    // that cannot be decoded); the status turns error right after.
    void failed(const QString& message);

private:
    void setStatus(PlayerStatus status);
    void setPosition(Milliseconds position);
    void setDuration(Milliseconds duration);
    void setBufferedDuration(Milliseconds duration);

    void onChunk(const QByteArray& chunk);
    void onStreamDone();
    void onFileLoaded(quint32 source);
    void onStreamError(const QString& error);
    void onBuffering(bool isBuffering, quint32 voice, double time);
    void onAllInstancesFinished(quint32 source);
    void onDecodeError(quint32 source, const QString& message);

    void startPositionUpdater();
    void stopPositionUpdater();
    void scheduleFrame();
    void onFrame();

    void cancelStreamSubscription();

    std::shared_ptr<AudioEngine> m_engine;
    std::shared_ptr<FrameTicker> m_ticker;
    std::optional<AudioEngine::SourceId> m_source;
    std::optional<AudioEngine::VoiceHandle> m_handle;
    ByteStreamPtr m_stream;
    bool m_endSubscribed = false;
    bool m_streaming = false;
    bool m_awaitingLoad = false;
    qint64 m_receivedBytes = 0;
    int m_frameCallbackId = 0;
    bool m_updaterActive = false;
    bool m_userPaused = false;
    bool m_disposed = false;

    PlayerStatus m_status = PlayerStatus::idle;
    Milliseconds m_position{0};
    Milliseconds m_duration{0};
    Milliseconds m_bufferedDuration{0};
    // Where a replay starts: the user sought while no voice played (after
    // the end, or after a stop that kept the audio).
    Milliseconds m_replayFrom{0};
    std::uint64_t m_maxBufferBytes = kMaxBufferBytes;
};

// One service for the life of the container.
inline const Provider<AudioPlayerService> audioPlayerServiceProvider{
    "audioPlayerServiceProvider", [](Container& c) {
        return std::make_shared<AudioPlayerService>(c.read(audioEngineProvider), c.read(frameTickerProvider));
    }
};

} // namespace vemora

Q_DECLARE_METATYPE(vemora::PlayerStatus)
