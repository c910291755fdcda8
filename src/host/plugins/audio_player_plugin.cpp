#include "audio_player_plugin.h"

#include "utils/next_signal.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

#include <cstdlib>

namespace vemora::host {

using std::chrono::milliseconds;

namespace {
// How close the position must come to a seek's target to count as settled,
// and how long a seek may take before it counts as settled wherever it is.
constexpr qint64 kSettleToleranceMs = 250;
constexpr int kSeekFallbackMs = 2000;
} // namespace

AudioPlayerPlugin::AudioPlayerPlugin(QObject* parent) : UrlAudioPlayer(parent)
{
    m_seekFallback.setSingleShot(true);
    m_seekFallback.setInterval(kSeekFallbackMs);
    connect(&m_seekFallback, &QTimer::timeout, this, &AudioPlayerPlugin::settleSeek);
}

// The media framework starts with the first player; nothing of it is paid
// before something is played.
QMediaPlayer* AudioPlayerPlugin::player()
{
    if (m_player)
        return m_player;
    // The ffmpeg backend needs a working audio device at start; GStreamer
    // plays MP3 and Opus and copes without one.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    m_output->setVolume(m_volume);
    m_player->setAudioOutput(m_output);

    connect(m_player, &QMediaPlayer::positionChanged, this, &AudioPlayerPlugin::onPosition);
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        if (ms > 0)
            emit durationChanged(milliseconds{ms});
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        switch (state) {
        case QMediaPlayer::PlayingState:
            emit stateChanged(UrlPlayerState::playing);
            break;
        case QMediaPlayer::PausedState:
            emit stateChanged(UrlPlayerState::paused);
            break;
        case QMediaPlayer::StoppedState:
            // At the end of an item the stop comes before the end-of-media
            // status: decide once both have arrived.
            QTimer::singleShot(0, this, [this] {
                if (m_player->mediaStatus() != QMediaPlayer::EndOfMedia
                    && m_player->playbackState() == QMediaPlayer::StoppedState)
                    emit stateChanged(UrlPlayerState::stopped);
            });
            break;
        }
    });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (m_freshSource && (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)) {
            m_freshSource = false;
            emit seekCompleted();
        } else if (status == QMediaPlayer::EndOfMedia) {
            emit stateChanged(UrlPlayerState::completed);
            emit completed();
        }
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& message) {
        m_freshSource = false;
        emit errorOccurred(message.isEmpty() ? QStringLiteral("the source cannot be played") : message);
        emit stateChanged(UrlPlayerState::stopped);
    });
    return m_player;
}

AudioPlayerPlugin::~AudioPlayerPlugin()
{
    if (!m_player)
        return;
    m_player->disconnect(this);
    m_player->stop();
}

void AudioPlayerPlugin::onPosition(qint64 ms)
{
    emit positionChanged(milliseconds{ms});
    if (m_seekTarget && std::llabs(ms - *m_seekTarget) <= kSettleToleranceMs)
        settleSeek();
}

void AudioPlayerPlugin::settleSeek()
{
    m_seekFallback.stop();
    if (!m_seekTarget)
        return;
    m_seekTarget.reset();
    emit seekCompleted();
}

QCoro::Task<> AudioPlayerPlugin::play(QString source, bool isLocal, double volume)
{
    m_seekTarget.reset();
    m_seekFallback.stop();
    QMediaPlayer* const mediaPlayer = player();
    m_volume = float(volume);
    m_output->setVolume(m_volume);
    const QUrl url = isLocal ? QUrl::fromLocalFile(source) : QUrl::fromEncoded(source.toUtf8(), QUrl::StrictMode);
    m_freshSource = true;
    ++m_playGeneration;
    mediaPlayer->setSource(url);
    mediaPlayer->play();
    co_return;
}

QCoro::Task<> AudioPlayerPlugin::resume()
{
    player()->play();
    co_return;
}

QCoro::Task<> AudioPlayerPlugin::pause()
{
    if (m_player)
        m_player->pause();
    co_return;
}

QCoro::Task<> AudioPlayerPlugin::stop()
{
    if (!m_player || m_player->playbackState() == QMediaPlayer::StoppedState) {
        // Nothing for the media player to do, but callers wait for the event.
        // A play asked for meanwhile starts a new item, which this report must not stop.
        const quint64 generation = m_playGeneration;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == m_playGeneration)
                emit stateChanged(UrlPlayerState::stopped);
        });
        co_return;
    }
    m_player->stop();
}

QCoro::Task<> AudioPlayerPlugin::seek(milliseconds position)
{
    QPointer<AudioPlayerPlugin> self(this);
    m_seekTarget = position.count();
    m_seekFallback.start();
    player()->setPosition(position.count());
    if (m_seekTarget && std::llabs(m_player->position() - position.count()) <= kSettleToleranceMs)
        QTimer::singleShot(0, this, &AudioPlayerPlugin::settleSeek);
    if (self && m_seekTarget)
        co_await nextSignal(static_cast<UrlAudioPlayer*>(this), &UrlAudioPlayer::seekCompleted);
}

QCoro::Task<> AudioPlayerPlugin::setVolume(double volume)
{
    m_volume = float(volume);
    if (m_output)
        m_output->setVolume(m_volume);
    co_return;
}

QCoro::Task<> AudioPlayerPlugin::setReleaseMode(UrlPlayerReleaseMode mode)
{
    // The item is never restarted here (no setLoops): the caller's completion
    // handler restarts it, so a change of mode acts on the playing item at once.
    m_releaseMode = mode;
    co_return;
}

QCoro::Task<std::optional<milliseconds>> AudioPlayerPlugin::duration()
{
    const qint64 ms = m_player ? m_player->duration() : 0;
    if (ms > 0)
        co_return milliseconds{ms};
    co_return std::nullopt;
}

} // namespace vemora::host
