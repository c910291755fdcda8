#pragma once

// A URL/file player that plays nothing: it records every call and reports
// the events a real player would, on the next turn of the event loop (as a
// real player does). Tests drive position, length, the end of an item and
// failures by hand.

#include "platform/url_audio_player.h"

#include <QStringList>

#include <chrono>
#include <optional>

namespace vemora::test {

class FakeUrlAudioPlayer : public UrlAudioPlayer {
    Q_OBJECT
public:
    using UrlAudioPlayer::UrlAudioPlayer;

    QCoro::Task<> play(QString source, bool isLocal, double volume) override;
    QCoro::Task<> resume() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> seek(std::chrono::milliseconds position) override;
    QCoro::Task<> setVolume(double volume) override;
    QCoro::Task<> setReleaseMode(UrlPlayerReleaseMode mode) override;
    QCoro::Task<std::optional<std::chrono::milliseconds>> duration() override;

    // Every call, e.g. "play http://a/x.mp3 local=false volume=1", "resume",
    // "seek 0", "stop".
    QStringList calls;
    QString lastSource;
    double lastVolume = -1;
    UrlPlayerReleaseMode releaseMode = UrlPlayerReleaseMode::stop;
    UrlPlayerState playerState = UrlPlayerState::stopped;
    std::chrono::milliseconds position{0};
    // What duration() answers (and reports with each play when set).
    std::optional<std::chrono::milliseconds> length;

    // The source reaches `at` (a position event).
    void advanceTo(std::chrono::milliseconds at);
    // The item ends: a completed state, then the completion event.
    void finish();
    // The source fails: an error event and a stopped state.
    void fail(const QString& message);

private:
    void later(std::function<void()> event);
    void setPlayerState(UrlPlayerState state);
};

} // namespace vemora::test
