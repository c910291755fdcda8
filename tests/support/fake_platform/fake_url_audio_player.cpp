/*
 * Imitates an audio player without any sound. Each command notes its call, updates the public
 * fields at once and completes without suspending, while any signals it causes wait for the next
 * turn of the event loop. advanceTo(), finish() and fail() instead emit before they return, so a
 * test sees their effect straight away.
 */
#include "fake_platform/fake_url_audio_player.h"

#include <QPointer>
#include <QTimer>

namespace vemora::test {

using std::chrono::milliseconds;

void FakeUrlAudioPlayer::later(std::function<void()> event)
{
    // With the player as context object, events still queued when it is destroyed are dropped.
    QTimer::singleShot(0, this, std::move(event));
}

void FakeUrlAudioPlayer::setPlayerState(UrlPlayerState state)
{
    playerState = state;
    later([this, state] { emit stateChanged(state); });
}

QCoro::Task<> FakeUrlAudioPlayer::play(QString source, bool isLocal, double volume)
{
    calls << QStringLiteral("play %1 local=%2 volume=%3")
                 .arg(source, isLocal ? QStringLiteral("true") : QStringLiteral("false"))
                 .arg(volume);
    lastSource = source;
    lastVolume = volume;
    position = milliseconds{0};
    setPlayerState(UrlPlayerState::playing);
    later([this] {
        // Read when the event runs, so a length set just after play() is still reported.
        if (length)
            emit durationChanged(*length);
        emit seekCompleted();
    });
    co_return;
}

QCoro::Task<> FakeUrlAudioPlayer::resume()
{
    calls << QStringLiteral("resume");
    setPlayerState(UrlPlayerState::playing);
    co_return;
}

QCoro::Task<> FakeUrlAudioPlayer::pause()
{
    calls << QStringLiteral("pause");
    setPlayerState(UrlPlayerState::paused);
    co_return;
}

QCoro::Task<> FakeUrlAudioPlayer::stop()
{
    calls << QStringLiteral("stop");
    position = milliseconds{0};
    setPlayerState(UrlPlayerState::stopped);
    co_return;
}

QCoro::Task<> FakeUrlAudioPlayer::seek(milliseconds to)
{
    calls << QStringLiteral("seek %1").arg(to.count());
    position = to;
    later([this, to] {
        emit positionChanged(to);
        emit seekCompleted();
    });
    co_return;
}

QCoro::Task<> FakeUrlAudioPlayer::setVolume(double volume)
{
    calls << QStringLiteral("volume %1").arg(volume);
    lastVolume = volume;
    co_return;
}

QCoro::Task<> FakeUrlAudioPlayer::setReleaseMode(UrlPlayerReleaseMode mode)
{
    calls << (mode == UrlPlayerReleaseMode::loop ? QStringLiteral("release loop") : QStringLiteral("release stop"));
    releaseMode = mode;
    co_return;
}

QCoro::Task<std::optional<milliseconds>> FakeUrlAudioPlayer::duration() { co_return length; }

void FakeUrlAudioPlayer::advanceTo(milliseconds at)
{
    position = at;
    emit positionChanged(at);
}

void FakeUrlAudioPlayer::finish()
{
    // The field changes before the signals, so a handler reading playerState finds it completed;
    // position stays where it was.
    playerState = UrlPlayerState::completed;
    emit stateChanged(UrlPlayerState::completed);
    emit completed();
}

void FakeUrlAudioPlayer::fail(const QString& message)
{
    playerState = UrlPlayerState::stopped;
    // The error goes out before the stopped state, so listeners know the reason when the state
    // changes.
    emit errorOccurred(message);
    emit stateChanged(UrlPlayerState::stopped);
}

} // namespace vemora::test
