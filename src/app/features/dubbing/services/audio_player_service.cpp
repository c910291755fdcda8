/*
 * Feeds a byte stream into an engine source, plays that source through a voice, and turns engine
 * signals and frame callbacks into status, position and duration signals. Chunks pass through
 * onChunk into the source, onStreamDone marks their end, and onFileLoaded then settles the final
 * length. The source outlives the voice: m_handle goes when playback ends or is stopped, while
 * m_source stays for replay until it is disposed of or replaced. The m_streaming, m_awaitingLoad
 * and m_endSubscribed flags decide which late callbacks still count, so they are set before the
 * calls that can trigger those callbacks.
 */
#include "features/dubbing/services/audio_player_service.h"

#include "utils/logger.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vemora {

namespace {
QString ms(std::chrono::milliseconds d) { return QString::number(d.count()) + QStringLiteral("ms"); }
} // namespace

QString playerStatusName(PlayerStatus status)
{
    switch (status) {
    case PlayerStatus::idle: return QStringLiteral("idle");
    case PlayerStatus::loading: return QStringLiteral("loading");
    case PlayerStatus::playing: return QStringLiteral("playing");
    case PlayerStatus::paused: return QStringLiteral("paused");
    case PlayerStatus::stopped: return QStringLiteral("stopped");
    case PlayerStatus::error: return QStringLiteral("error");
    }
    // Reached only by a value outside the enum; the result is then a null string.
    return {};
}

AudioPlayerService::AudioPlayerService(std::shared_ptr<AudioEngine> engine, std::shared_ptr<FrameTicker> ticker,
                                       QObject* parent)
    : QObject(parent), m_engine(std::move(engine)), m_ticker(std::move(ticker))
{
    // These four signals carry a source or voice id, and each handler ignores an id that is not
    // the one held now.
    connect(m_engine.get(), &AudioEngine::bufferingChanged, this, &AudioPlayerService::onBuffering);
    connect(m_engine.get(), &AudioEngine::allInstancesFinished, this, &AudioPlayerService::onAllInstancesFinished);
    connect(m_engine.get(), &AudioEngine::streamError, this, &AudioPlayerService::onDecodeError);
    connect(m_engine.get(), &AudioEngine::fileLoaded, this, &AudioPlayerService::onFileLoaded);
}

AudioPlayerService::~AudioPlayerService() { dispose(); }

void AudioPlayerService::setStatus(PlayerStatus status)
{
    // The value is stored even after disposal, but the signal is not sent then. There is no
    // comparison with the old value, so setting the same status twice signals twice.
    m_status = status;
    if (!m_disposed)
        emit statusChanged(status);
}

void AudioPlayerService::setPosition(Milliseconds position)
{
    m_position = position;
    if (!m_disposed)
        emit positionChanged(position);
}

void AudioPlayerService::setDuration(Milliseconds duration)
{
    m_duration = duration;
    if (!m_disposed)
        emit durationChanged(duration);
}

void AudioPlayerService::setBufferedDuration(Milliseconds duration)
{
    m_bufferedDuration = duration;
    if (!m_disposed)
        emit bufferedDurationChanged(duration);
}

QCoro::Task<> AudioPlayerService::playStream(ByteStreamPtr stream, int durationMs)
{
    if (m_disposed)
        throw AudioEngineError(VAE_ERR_NOT_INITIALIZED, QStringLiteral("player disposed"));
    QPointer<AudioPlayerService> self(this);
    // Ends the former transfer and voice and clears their flags, but leaves the former source id
    // in m_source until the new source overwrites it.
    co_await stop();
    // stop() emits signals, and a slot may have deleted the player in response.
    if (!self)
        co_return;
    try {
        m_userPaused = false;
        setStatus(PlayerStatus::loading);
        // Has to be true before listen(), because onChunk and onStreamDone ignore what arrives
        // while it is false.
        m_streaming = true;
        m_awaitingLoad = false;
        m_receivedBytes = 0;

        BufferStreamParams params;
        params.maxBufferBytes = m_maxBufferBytes;
        params.bufferingTime = kBufferingTime;
        params.sampleRateHint = kSampleRateHint;
        params.channelHint = kChannelHint;
        // The previous source (if any) is the caller's to free; this one replaces it.
        m_source = m_engine->createBufferStream(params);
        m_endSubscribed = true;

        // The given length is provisional. With 3000 given, a decoded 3200 raises it in onFrame,
        // while a final 2900 lowers it only in onFileLoaded. Zero or less leaves the present
        // duration as it is.
        if (durationMs > 0)
            setDuration(Milliseconds{durationMs});
        setBufferedDuration(Milliseconds{0});

        // The voice starts on an empty source and waits for data; onBuffering later moves the
        // status from loading to playing.
        m_handle = m_engine->play(*m_source);
        setStatus(PlayerStatus::loading);
        log.d(QStringLiteral("[AudioPlayerService] Stream play started, waiting for buffer..."));

        if (!stream)
            throw AudioEngineError(VAE_ERR_INVALID_ARGUMENT, QStringLiteral("no byte stream"));
        // Stored before listen(), so a stop() called from one of the callbacks already has a
        // stream to cancel. The callbacks hold a QPointer because the stream may outlive the
        // player.
        m_stream = stream;
        stream->listen({
            [self](const QByteArray& chunk) {
                if (self)
                    self->onChunk(chunk);
            },
            [self] {
                if (self)
                    self->onStreamDone();
            },
            [self](const QString& error) {
                if (self)
                    self->onStreamError(error);
            },
        });
    } catch (const std::exception& e) {
        // A failed start reaches the caller as the rethrown exception and listeners as the error
        // status; failed() is not emitted for it.
        log.d(QStringLiteral("[AudioPlayerService] Stream playback error: ") + QString::fromUtf8(e.what()));
        m_streaming = false;
        setStatus(PlayerStatus::error);
        throw;
    }
}

void AudioPlayerService::onChunk(const QByteArray& chunk)
{
    // Chunks that arrive after a stop or a failure are dropped here, so they cannot reach a source
    // kept for replay.
    if (!m_streaming || !m_source)
        return;
    m_receivedBytes += chunk.size();
    try {
        m_engine->addData(*m_source, chunk);
        // The length covers what is decoded so far, so a chunk may leave it unchanged, and then no
        // signal is sent.
        const auto length = m_engine->length(*m_source);
        if (length != m_bufferedDuration)
            setBufferedDuration(length);
    } catch (const AudioEngineError& e) {
        if (e.isBufferFull()) {
            // A stream past the cap (one without end, say) is cut off here:
            // the transfer stops and what the source holds plays as a whole.
            log.d(QStringLiteral("[AudioPlayerService] Buffer full or stream ended: ") + e.toString());
            // The order matters: onStreamDone releases m_stream, after which there would be
            // nothing left to cancel.
            cancelStreamSubscription();
            onStreamDone();
        } else if (e.isStreamEnded()) {
            log.d(QStringLiteral("[AudioPlayerService] Buffer full or stream ended: ") + e.toString());
            // The source already counts as ended, so only the transfer stops and no second end
            // mark is set.
            cancelStreamSubscription();
        } else {
            log.d(QStringLiteral("[AudioPlayerService] Error adding audio data: ") + e.toString());
        }
    }
}

void AudioPlayerService::onStreamDone()
{
    // Released before the check, so a late end also lets go of the stream. m_streaming stays true,
    // and a decode error found afterwards is therefore still reported as a failure.
    m_stream.reset();
    if (!m_streaming || !m_source)
        return;
    try {
        m_engine->markDataEnded(*m_source);
    } catch (const AudioEngineError& e) {
        log.d(QStringLiteral("[AudioPlayerService] Error ending audio data: ") + e.toString());
        return;
    }
    // The engine decodes on its own thread: the final length is known once it
    // reports the source loaded.
    m_awaitingLoad = true;
}

void AudioPlayerService::onFileLoaded(quint32 source)
{
    // Accepts one report for each ended stream: the flag is raised only by onStreamDone and is
    // lowered here.
    if (!m_awaitingLoad || !m_source || source != *m_source)
        return;
    m_awaitingLoad = false;
    const auto length = m_engine->length(*m_source);
    log.d(QStringLiteral("[AudioPlayerService] Stream ended, total bytes: ") + QString::number(m_receivedBytes)
          + QStringLiteral(",decoded=") + ms(length));
    // A length of zero says nothing useful, so the provisional duration is kept. Otherwise the
    // decoded length replaces it, even when it is shorter.
    if (length > Milliseconds{0}) {
        if (length != m_duration)
            setDuration(length);
        setBufferedDuration(length);
    }
}

void AudioPlayerService::onStreamError(const QString& error)
{
    m_stream.reset();
    log.d(QStringLiteral("[AudioPlayerService] Stream error: ") + error);
    // Turned off first, so that no further chunk is added to a source about to be ended. The
    // position updater is left running and follows the voice while it plays out the rest.
    m_streaming = false;
    // What arrived stays playable: end the source's data so a voice plays it
    // out instead of waiting for bytes that will never come.
    if (m_source) {
        // A refusal to end the data is ignored, since the failure is reported below in any case.
        try {
            m_engine->markDataEnded(*m_source);
        } catch (const AudioEngineError&) {
        }
    }
    if (!m_disposed)
        emit failed(error);
    setStatus(PlayerStatus::error);
}

void AudioPlayerService::onDecodeError(quint32 source, const QString& message)
{
    if (!m_source || source != *m_source)
        return;
    // The engine's words stay in the log; the user is told in ours.
    log.w(QStringLiteral("[AudioPlayerService] Decode error: ") + message);
    // Copied before the flag is cleared, because the decision below still needs it.
    const bool wasStreaming = m_streaming;
    m_streaming = false;
    cancelStreamSubscription();
    // When nothing is streaming, loading or playing, as with kept audio that is paused or stopped,
    // the error is only logged and the status stays.
    if (wasStreaming || m_status == PlayerStatus::loading || m_status == PlayerStatus::playing) {
        if (!m_disposed)
            emit failed(QStringLiteral("音频数据异常"));
        setStatus(PlayerStatus::error);
    }
}

void AudioPlayerService::onBuffering(bool isBuffering, quint32 voice, double time)
{
    // Reports of a voice that is no longer ours change nothing.
    if (!m_handle || voice != *m_handle)
        return;
    log.d(QStringLiteral("[AudioPlayerService] onBuffering: isBuffering=%1, time=%2, status=%3")
              .arg(isBuffering ? QStringLiteral("true") : QStringLiteral("false"))
              .arg(time)
              .arg(playerStatusName(m_status)));
    // Only loading turns into playing here, so a report that arrives after an error does not hide
    // the failure.
    if (!isBuffering && m_status == PlayerStatus::loading) {
        setStatus(PlayerStatus::playing);
        startPositionUpdater();
        log.d(QStringLiteral("[AudioPlayerService] Playback started/resumed"));
    } else if (!isBuffering && m_userPaused && m_handle) {
        // A voice the user paused has to stay silent when its buffer fills, so the pause is set
        // again.
        m_engine->setPause(*m_handle, true);
        log.d(QStringLiteral("[AudioPlayerService] Buffer ready while user paused, re-enforcing pause"));
    } else if (isBuffering && m_status == PlayerStatus::playing) {
        // The updater keeps running through an underrun; when data is back, startPositionUpdater
        // replaces the pending frame.
        setStatus(PlayerStatus::loading);
        log.d(QStringLiteral("[AudioPlayerService] Loading... (buffer underrun)"));
    }
}

void AudioPlayerService::onAllInstancesFinished(quint32 source)
{
    // stop() clears m_endSubscribed before it stops the voice, so the end it causes itself is not
    // taken for a natural one.
    if (!m_endSubscribed || !m_source || source != *m_source)
        return;
    log.d(QStringLiteral("[AudioPlayerService] Playback ended (allInstancesFinished)"));
    stopPositionUpdater();
    // Dropped before the signals go out: a slot that seeks then sets the start of the next replay,
    // and one that replays finds no old voice to stop.
    m_handle.reset();
    setPosition(Milliseconds{0});
    // A failure stays on show after what was buffered has played out.
    if (m_status != PlayerStatus::error)
        setStatus(PlayerStatus::stopped);
}

void AudioPlayerService::startPositionUpdater()
{
    // Cancels a pending frame first, or two chains of callbacks would run side by side.
    stopPositionUpdater();
    m_updaterActive = true;
    scheduleFrame();
}

void AudioPlayerService::stopPositionUpdater()
{
    m_updaterActive = false;
    if (m_frameCallbackId != 0) {
        m_ticker->cancelFrameCallback(m_frameCallbackId);
        m_frameCallbackId = 0;
    }
}

void AudioPlayerService::scheduleFrame()
{
    // A callback fires once, and onFrame asks for the next one. The ticker is shared and may
    // outlive the player, hence the QPointer.
    QPointer<AudioPlayerService> self(this);
    m_frameCallbackId = m_ticker->scheduleFrameCallback([self] {
        if (self)
            self->onFrame();
    });
}

void AudioPlayerService::onFrame()
{
    // This id has just fired; clearing it keeps stopPositionUpdater from cancelling a used one.
    m_frameCallbackId = 0;
    if (!m_updaterActive || !m_handle)
        return;
    setPosition(m_engine->position(*m_handle));
    if (m_source) {
        const auto length = m_engine->length(*m_source);
        if (length != m_bufferedDuration) {
            if (length < m_bufferedDuration)
                log.w(QStringLiteral("[AudioPlayerService]: bufferedDuration decreased! ") + ms(m_bufferedDuration)
                      + QStringLiteral(" -> ") + ms(length));
            setBufferedDuration(length);
        }
        // Checked on every frame: the chunk handler may already have published
        // this length as buffered, and the duration must still follow it.
        if (length > m_duration) {
            // During playback the duration only grows, so a provisional 3000 ms is not cut to the
            // 800 ms decoded so far.
            setDuration(length);
            log.d(QStringLiteral("[AudioPlayerService] Duration updated: ") + ms(length));
        }
    }
    // Tested again because a slot of the signals above may have paused or stopped playback.
    if (m_updaterActive)
        scheduleFrame();
}

QCoro::Task<> AudioPlayerService::replay()
{
    if (!m_source) {
        log.d(QStringLiteral("[AudioPlayerService] No cached audio to replay"));
        co_return;
    }
    if (m_handle) {
        m_engine->stop(*m_handle);
        m_handle.reset();
    }
    stopPositionUpdater();
    m_userPaused = false;
    m_endSubscribed = true;
    m_handle = m_engine->play(*m_source);
    // The sought place serves once. After a seek to 4000 ms with no voice, this replay starts at
    // 4000 and the following one at 0.
    const Milliseconds from = std::exchange(m_replayFrom, Milliseconds{0});
    if (from > Milliseconds{0})
        m_engine->seek(*m_handle, from);
    setPosition(from);
    // Kept audio goes straight to playing, without waiting for a buffering report.
    setStatus(PlayerStatus::playing);
    startPositionUpdater();
    log.d(QStringLiteral("[AudioPlayerService] Replaying cached audio"));
}

QCoro::Task<> AudioPlayerService::pause()
{
    // Pausing works only while playing; a call during loading is ignored.
    if (!m_handle || m_status != PlayerStatus::playing)
        co_return;
    // Remembered apart from the status, so that onBuffering can hold the pause when more data
    // arrives.
    m_userPaused = true;
    m_engine->setPause(*m_handle, true);
    setStatus(PlayerStatus::paused);
    stopPositionUpdater();
}

QCoro::Task<> AudioPlayerService::resume()
{
    if (!m_handle || m_status != PlayerStatus::paused)
        co_return;
    m_userPaused = false;
    m_engine->setPause(*m_handle, false);
    setStatus(PlayerStatus::playing);
    startPositionUpdater();
}

void AudioPlayerService::cancelStreamSubscription()
{
    // m_stream is emptied before the cancel, so a second call, even one made from within cancel(),
    // does nothing.
    if (auto stream = std::exchange(m_stream, nullptr))
        stream->cancel();
}

QCoro::Task<> AudioPlayerService::stop(bool disposeSource)
{
    stopPositionUpdater();
    // The flags fall before the subscription and the voice are ended, so callbacks set off by
    // either are ignored.
    m_streaming = false;
    m_awaitingLoad = false;
    m_userPaused = false;
    cancelStreamSubscription();
    m_endSubscribed = false;
    if (m_handle) {
        m_engine->stop(*m_handle);
        m_handle.reset();
    }
    // Without disposal the source and its duration stay, which is what lets replay and
    // seekToProgress work after a stop.
    if (disposeSource) {
        if (m_source) {
            m_engine->disposeSource(*m_source);
            m_source.reset();
        }
        m_duration = Milliseconds{0};
        log.d(QStringLiteral("[AudioPlayerService] Audio cache cleared"));
    }
    m_replayFrom = Milliseconds{0};
    setPosition(Milliseconds{0});
    setStatus(PlayerStatus::stopped);
    co_return;
}

QCoro::Task<> AudioPlayerService::seekToProgress(double fraction)
{
    // Without a known duration a fraction has no position to stand for.
    if (m_duration.count() == 0)
        co_return;
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    // With a duration of 3000 ms, 0.25 gives 750 ms, and 1.5 is clamped to the end at 3000 ms.
    co_await seek(Milliseconds{std::llround(static_cast<double>(m_duration.count()) * clamped)});
}

QCoro::Task<> AudioPlayerService::seek(Milliseconds position)
{
    if (!m_handle) {
        // No voice to move: the next replay starts there.
        if (m_source)
            m_replayFrom = position;
        // The published position is unchanged in this case; replay publishes the new one. With no
        // source either, the seek is forgotten.
        co_return;
    }
    m_engine->seek(*m_handle, position);
    setPosition(position);
}

void AudioPlayerService::dispose()
{
    // The destructor calls this too, so an earlier explicit call makes the second one a no-op.
    if (m_disposed)
        return;
    stopPositionUpdater();
    m_streaming = false;
    cancelStreamSubscription();
    m_endSubscribed = false;
    if (m_handle) {
        m_engine->stop(*m_handle);
        m_handle.reset();
    }
    if (m_source) {
        m_engine->disposeSource(*m_source);
        m_source.reset();
    }
    // Set last and without going through the setters: disposal emits no status or position. From
    // here on playStream raises an error.
    m_disposed = true;
    log.d(QStringLiteral("[AudioPlayerService] Disposed"));
}

} // namespace vemora
