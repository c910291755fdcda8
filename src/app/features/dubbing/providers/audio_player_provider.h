#pragma once

#include "features/dubbing/services/audio_player_service.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QMetaObject>

#include <chrono>
#include <functional>
#include <optional>

namespace vemora {

// What the views show of the preview player.
struct AudioPlayerState {
    PlayerStatus status = PlayerStatus::idle;
    std::chrono::milliseconds position{0};
    std::chrono::milliseconds duration{0};
    std::chrono::milliseconds bufferedDuration{0};
    double volume = 1.0;
    std::optional<QString> error;

    bool operator==(const AudioPlayerState&) const = default;

    // Position over duration, 0.0 while the duration is below 1 ms, at most 1.0.
    double progress() const;
    double bufferedProgress() const;
    QString toString() const;
};

// Mirrors the service's signals into an AudioPlayerState and offers the
// operations the editor and the preview orchestration call.
class AudioPlayerNotifier : public StateNotifier<AudioPlayerState> {
    Q_OBJECT
public:
    explicit AudioPlayerNotifier(std::shared_ptr<AudioPlayerService> service, QObject* parent = nullptr);
    ~AudioPlayerNotifier() override;

    // Never raises: a refusal becomes status error with its text.
    QCoro::Task<> playStream(ByteStreamPtr stream, int durationMs);
    QCoro::Task<> replay();
    QCoro::Task<> pause();
    QCoro::Task<> resume();
    QCoro::Task<> stop(bool disposeSource = false, bool notify = true);
    QCoro::Task<> seekToProgress(double fraction);
    void resetBufferedProgress();
    bool hasCachedAudio() const { return m_service->hasSource(); }

private:
    void onStatus(PlayerStatus status);
    AudioPlayerState with(PlayerStatus status) const;
    // Shows loading, then awaits `start` on the service; a refusal becomes
    // status error with its text.
    QCoro::Task<> loadAndRun(std::function<QCoro::Task<>(AudioPlayerService&)> start);
    // From `from` only: shows `to` at once, then awaits `call` on the service.
    QCoro::Task<> switchStatus(PlayerStatus from, PlayerStatus to, QCoro::Task<> (AudioPlayerService::*call)());

    std::shared_ptr<AudioPlayerService> m_service;
    QMetaObject::Connection m_statusConnection;
    QMetaObject::Connection m_positionConnection;
    QMetaObject::Connection m_durationConnection;
    QMetaObject::Connection m_bufferedConnection;
    QMetaObject::Connection m_failedConnection;
    QElapsedTimer m_requestedAt;
    bool m_awaitingFirstPlay = false;
};

// Disposed when nothing watches it; a new one starts from the initial state
// and subscribes to the same service.
inline const Provider<AudioPlayerNotifier> audioPlayerProvider{
    "audioPlayerProvider",
    [](Container& c) { return std::make_shared<AudioPlayerNotifier>(c.read(audioPlayerServiceProvider)); },
    ProviderLifetime::autoDispose};

} // namespace vemora
