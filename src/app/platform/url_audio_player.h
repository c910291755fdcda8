#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace vemora {

// What a URL/file player reports about itself.
enum class UrlPlayerState { stopped, playing, paused, completed };

// What happens when an item reaches its end: `loop` keeps the source ready to
// play again, `stop` releases it. The player never restarts an item by itself;
// the caller's completion handler does.
enum class UrlPlayerReleaseMode { stop, loop };

// A failure of the player (a source that cannot be opened or played).
class UrlAudioPlayerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The small player of single audio addresses and local files (previews). Not
// the streamed mix player of the editor, which is the audio engine. Every
// call and signal happens on the UI thread; state events may arrive after the
// call that caused them has returned.
class UrlAudioPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~UrlAudioPlayer() override = default;

    // Opens `source` and starts it at `volume` (0..1). `source` is an encoded
    // http(s) address, or a local file path when `isLocal`. Completes once the
    // player has been started; a failure to play arrives as errorOccurred.
    virtual QCoro::Task<> play(QString source, bool isLocal, double volume) = 0;
    virtual QCoro::Task<> resume() = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> stop() = 0;
    // Completes when the position has settled on the target (seekCompleted).
    virtual QCoro::Task<> seek(std::chrono::milliseconds position) = 0;
    virtual QCoro::Task<> setVolume(double volume) = 0;
    virtual QCoro::Task<> setReleaseMode(UrlPlayerReleaseMode mode) = 0;
    // The length of the current source, none while it is unknown.
    virtual QCoro::Task<std::optional<std::chrono::milliseconds>> duration() = 0;

signals:
    void positionChanged(std::chrono::milliseconds position);
    void durationChanged(std::chrono::milliseconds duration);
    void stateChanged(vemora::UrlPlayerState state);
    // The item reached its end (the state turns completed just before).
    void completed();
    // A seek has settled, or a fresh source is loaded and ready.
    void seekCompleted();
    // The source failed; the player has stopped (a stopped state follows).
    void errorOccurred(const QString& message);
};

} // namespace vemora
