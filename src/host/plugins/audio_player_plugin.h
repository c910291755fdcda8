#pragma once

#include "platform/url_audio_player.h"

#include <QTimer>

#include <optional>

class QAudioOutput;
class QMediaPlayer;

namespace vemora::host {

// The URL/file player on Qt Multimedia (GStreamer backend). The media player
// has no completion or seek-done event of its own: the end of an item is its
// end-of-media status, a seek is done when the position has settled on the
// target, and a fresh source is ready when it reaches the loaded status.
// The media player itself is made when first needed.
class AudioPlayerPlugin : public UrlAudioPlayer {
    Q_OBJECT
public:
    explicit AudioPlayerPlugin(QObject* parent = nullptr);
    ~AudioPlayerPlugin() override;

    QCoro::Task<> play(QString source, bool isLocal, double volume) override;
    QCoro::Task<> resume() override;
    QCoro::Task<> pause() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> seek(std::chrono::milliseconds position) override;
    QCoro::Task<> setVolume(double volume) override;
    QCoro::Task<> setReleaseMode(UrlPlayerReleaseMode mode) override;
    QCoro::Task<std::optional<std::chrono::milliseconds>> duration() override;

    UrlPlayerReleaseMode releaseMode() const { return m_releaseMode; }

private:
    QMediaPlayer* player();
    void onPosition(qint64 ms);
    void settleSeek();

    QMediaPlayer* m_player = nullptr; // made on first use
    QAudioOutput* m_output = nullptr;
    float m_volume = 1.0f;
    UrlPlayerReleaseMode m_releaseMode = UrlPlayerReleaseMode::stop;
    bool m_freshSource = false;
    // Bumped by every play: a stop's late "stopped" report for an older item is dropped.
    quint64 m_playGeneration = 0;
    std::optional<qint64> m_seekTarget;
    QTimer m_seekFallback;
};

} // namespace vemora::host
