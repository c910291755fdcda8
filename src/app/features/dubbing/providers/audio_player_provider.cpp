/*
 * Keeps an AudioPlayerState in step with an AudioPlayerService and passes playback commands on to
 * it. Changes arrive from two sides: the service's signals, and the commands, which often show the
 * expected state before the service has acted. Each change copies the whole state, alters some
 * fields and hands it to setState(). Commands that wait hold their own shared pointer to the
 * service, as the notifier may be destroyed meanwhile.
 */
#include "features/dubbing/providers/audio_player_provider.h"

#include "utils/logger.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace vemora {

namespace {
// The casts come before the division because the counts are integers: 250 of 1000 ms would
// otherwise give 0 instead of 0.25. The clamp covers a position past the end: 1500 of 1000 ms
// gives 1.0.
double ratio(std::chrono::milliseconds part, std::chrono::milliseconds whole)
{
    if (whole.count() < 1)
        return 0.0;
    return std::clamp(static_cast<double>(part.count()) / static_cast<double>(whole.count()), 0.0, 1.0);
}
} // namespace

double AudioPlayerState::progress() const { return ratio(position, duration); }

double AudioPlayerState::bufferedProgress() const { return ratio(bufferedDuration, duration); }

QString AudioPlayerState::toString() const
{
    return QStringLiteral("AudioPlayerState(status: %1, position: %2ms, duration: %3ms, bufferedDuration: %4ms, "
                          "volume: %5, error: %6)")
        .arg(playerStatusName(status))
        .arg(position.count())
        .arg(duration.count())
        .arg(bufferedDuration.count())
        .arg(volume, 0, 'f', 1)
        .arg(error ? *error : QStringLiteral("null"));
}

AudioPlayerNotifier::AudioPlayerNotifier(std::shared_ptr<AudioPlayerService> service, QObject* parent)
    : StateNotifier<AudioPlayerState>(AudioPlayerState{}, parent), m_service(std::move(service))
{
    auto* s = m_service.get();
    // A field that follows the service: the state changes when its value does.
    auto follow = [this](auto field) {
        return [this, field](auto value) {
            if (value != state().*field) {
                auto next = state();
                next.*field = value;
                setState(next);
            }
        };
    };
    m_statusConnection = connect(s, &AudioPlayerService::statusChanged, this, &AudioPlayerNotifier::onStatus);
    m_positionConnection =
        connect(s, &AudioPlayerService::positionChanged, this, follow(&AudioPlayerState::position));
    m_durationConnection =
        connect(s, &AudioPlayerService::durationChanged, this, follow(&AudioPlayerState::duration));
    // Records only the text; the status is not changed here.
    m_failedConnection = connect(s, &AudioPlayerService::failed, this, [this](const QString& message) {
        auto next = state();
        next.error = message;
        setState(next);
    });
    m_bufferedConnection = connect(s, &AudioPlayerService::bufferedDurationChanged, this,
                                   follow(&AudioPlayerState::bufferedDuration));
}

// The service is shared and may outlive this notifier. Cutting the connections here stops its
// signals before the members are destroyed; QObject would do so only afterwards.
AudioPlayerNotifier::~AudioPlayerNotifier()
{
    disconnect(m_statusConnection);
    disconnect(m_positionConnection);
    disconnect(m_durationConnection);
    disconnect(m_bufferedConnection);
    disconnect(m_failedConnection);
}

// A copy of the current state with another status; position, duration and error are carried over.
AudioPlayerState AudioPlayerNotifier::with(PlayerStatus status) const
{
    auto next = state();
    next.status = status;
    return next;
}

void AudioPlayerNotifier::onStatus(PlayerStatus status)
{
    setState(with(status));
    // Logs the time from playStream() to the first playing status. The flag is cleared so that a
    // later resume is not measured.
    if (status == PlayerStatus::playing && m_awaitingFirstPlay) {
        m_awaitingFirstPlay = false;
        log.d(QStringLiteral("[AudioPlayerNotifier] TTFB: ") + QString::number(m_requestedAt.elapsed())
              + QStringLiteral("ms"));
    }
}

QCoro::Task<> AudioPlayerNotifier::loadAndRun(std::function<QCoro::Task<>(AudioPlayerService&)> start)
{
    auto next = with(PlayerStatus::loading);
    // Removes the text of an earlier failure, which with() would carry over.
    next.error.reset();
    setState(next);
    // Turns null if the notifier is destroyed during the wait; the failure is then dropped. On
    // success nothing is set here, as the service's signals report the progress.
    QPointer<AudioPlayerNotifier> self(this);
    std::shared_ptr<AudioPlayerService> service = m_service;
    try {
        co_await start(*service);
    } catch (const std::exception& e) {
        if (self) {
            // Built from the state as it is now, so what the signals changed during the wait is
            // kept.
            auto failed = self->with(PlayerStatus::error);
            if (const auto* engineError = dynamic_cast<const AudioEngineError*>(&e))
                failed.error = engineError->toString();
            else
                failed.error = QString::fromUtf8(e.what());
            self->setState(failed);
        }
    }
}

QCoro::Task<> AudioPlayerNotifier::playStream(ByteStreamPtr stream, int durationMs)
{
    m_requestedAt.start();
    m_awaitingFirstPlay = true;
    // The stream is moved out when the callable runs, which is why the lambda is mutable and good
    // for one call only.
    return loadAndRun([stream = std::move(stream), durationMs](AudioPlayerService& service) mutable {
        return service.playStream(std::move(stream), durationMs);
    });
}

// Without a source it returns before loadAndRun(), so the state does not flicker to loading.
QCoro::Task<> AudioPlayerNotifier::replay()
{
    if (!m_service->hasSource())
        co_return;
    // A local, not a lambda inside the co_await (see tryApiCall).
    std::function<QCoro::Task<>(AudioPlayerService&)> start = [](AudioPlayerService& service) {
        return service.replay();
    };
    co_await loadAndRun(std::move(start));
}

QCoro::Task<> AudioPlayerNotifier::switchStatus(PlayerStatus from, PlayerStatus to,
                                                QCoro::Task<> (AudioPlayerService::*call)())
{
    // Makes a repeated call harmless: a second pause() finds the status paused and does not reach
    // the service.
    if (state().status != from)
        co_return;
    setState(with(to));
    std::shared_ptr<AudioPlayerService> service = m_service;
    co_await (service.get()->*call)();
}

QCoro::Task<> AudioPlayerNotifier::pause()
{
    return switchStatus(PlayerStatus::playing, PlayerStatus::paused, &AudioPlayerService::pause);
}

QCoro::Task<> AudioPlayerNotifier::resume()
{
    return switchStatus(PlayerStatus::paused, PlayerStatus::playing, &AudioPlayerService::resume);
}

// The position always returns to zero when notify is set, but the lengths only when the source is
// disposed of, since a kept source can be replayed. With notify off, the state is not touched
// here.
QCoro::Task<> AudioPlayerNotifier::stop(bool disposeSource, bool notify)
{
    if (notify) {
        auto next = with(PlayerStatus::stopped);
        next.position = std::chrono::milliseconds{0};
        if (disposeSource) {
            next.duration = std::chrono::milliseconds{0};
            next.bufferedDuration = std::chrono::milliseconds{0};
        }
        setState(next);
    }
    std::shared_ptr<AudioPlayerService> service = m_service;
    co_await service->stop(disposeSource);
}

QCoro::Task<> AudioPlayerNotifier::seekToProgress(double fraction)
{
    auto next = state();
    // The new position is shown before the service has moved: with a duration of 8000 ms, 0.25
    // gives 2000 ms. While the duration is still zero, the position becomes zero. The fraction is
    // not limited here.
    next.position = std::chrono::milliseconds{std::llround(static_cast<double>(state().duration.count()) * fraction)};
    setState(next);
    std::shared_ptr<AudioPlayerService> service = m_service;
    co_await service->seekToProgress(fraction);
}

// Changes only what is shown; the service is not told, and its next bufferedDurationChanged with
// another value replaces the zero.
void AudioPlayerNotifier::resetBufferedProgress()
{
    auto next = state();
    next.bufferedDuration = std::chrono::milliseconds{0};
    setState(next);
}

} // namespace vemora
