#pragma once

#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace vemora {

class AudioPlayerNotifier;
class CancelToken;

enum class PlaybackPhase { idle, preparing, playing, cancelled, error };

QString playbackPhaseName(PlaybackPhase phase);

// What the preview is doing, with the text of its last failure.
struct PlaybackState {
    PlaybackPhase phase = PlaybackPhase::idle;
    std::optional<QString> errorMessage;

    bool operator==(const PlaybackState&) const = default;
    // Replaces the phase, and the message when one is given.
    PlaybackState copyWith(PlaybackPhase nextPhase, std::optional<QString> message = std::nullopt) const;
};

// Decides what a tap on the preview button means (pause, resume, replay, a
// new mix, or nothing for an empty script), runs the preparation with
// cancellation and bounded retries, and publishes the preview's phase.
class PlaybackOrchestrator : public StateNotifier<PlaybackState> {
    Q_OBJECT
public:
    static constexpr int kMixRetries = 2;

    explicit PlaybackOrchestrator(Container& container);
    ~PlaybackOrchestrator() override;

    // Completes once the tap has been handled (the stream handed to the player,
    // not the end of playback). Only the emptiness of the trimmed `text` counts.
    QCoro::Task<> togglePlay(bool forceRestart, QString text);
    // The processing dialog's cancel.
    void cancel();
    // Drops whatever runs and the player's audio, back to idle.
    QCoro::Task<> invalidateCache();
    // Mixes again with the kept synthesis after a drag or a settings change.
    QCoro::Task<> onWaveformScrollEnd();

    // The tokens of the running preparation and mix request (tests).
    std::shared_ptr<CancelToken> processingToken() const { return m_processingToken; }
    std::shared_ptr<CancelToken> mixToken() const { return m_mixToken; }

private:
    // Every preparation, remix, cancel and invalidation starts a new chain; a
    // chain that is no longer the current one, was cancelled, or whose token
    // was cancelled changes nothing once it wakes up. Nor does any chain once
    // the container has ended: a task still running (the page's tap) may keep
    // this holder past it, and everything it would read is gone.
    bool isStale(quint64 chain, const std::shared_ptr<CancelToken>& token) const;
    QCoro::Task<> prepare(quint64 chain, std::shared_ptr<CancelToken> processing);
    QCoro::Task<> startStreamingPreview(quint64 chain, QString ttsId);
    QCoro::Task<> streamAttempt(quint64 chain, QString ttsId, std::shared_ptr<CancelToken> token, int retriesLeft);
    void cancelProcessingToken();
    void cancelMixToken();
    void setPhase(PlaybackPhase phase, std::optional<QString> message = std::nullopt);
    void onPlayerState();
    void toast(const QString& text);

    Container& m_container;
    std::weak_ptr<const void> m_containerAlive;
    std::shared_ptr<AudioPlayerNotifier> m_player;
    std::shared_ptr<CancelToken> m_processingToken;
    std::shared_ptr<CancelToken> m_mixToken;
    quint64 m_chain = 0;
    // The chain whose stream the player is playing, while it may still fail.
    std::optional<quint64> m_playingChain;
};

// Disposed when nothing watches it; a new one starts at the initial state.
extern const Provider<PlaybackOrchestrator> playbackOrchestratorProvider;

} // namespace vemora
