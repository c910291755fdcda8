#pragma once

#include "features/profile/models/work.h"
#include "shared/core/router/app_router.h"

#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QSlider;

namespace vemora {

class KeyText;
class MusicPlayer;

// Plays one finished work on the shared preview player: looping from the
// start, play and pause, loop on and off, mute, a progress bar with seeking
// and "下载MP3". Every way out stops the player and sets its volume back to 1.0.
class WorkPlayerPage : public QWidget, public BackRequestHandler {
    Q_OBJECT
public:
    WorkPlayerPage(AppRouter& router, Work work, QWidget* parent = nullptr);
    ~WorkPlayerPage() override;

    bool onBackRequest() override;

    const Work& work() const { return m_work; }
    bool isMuted() const { return m_muted; }
    std::optional<double> dragValue() const { return m_dragValue; }
    QAbstractButton* loopButton() const { return m_loop; }
    QAbstractButton* playButton() const { return m_play; }
    QAbstractButton* volumeButton() const { return m_volume; }
    QAbstractButton* downloadButton() const { return m_download; }
    QSlider* slider() const { return m_slider; }
    QString positionText() const;
    QString totalText() const;
    QString titleText() const;
    // Whether the play button shows the pause symbol.
    bool showsPause() const;

    void toggleMute();
    void stopAndPop();

private:
    void render();
    void onPlayTapped();
    void downloadMp3();
    double sliderValue() const;
    QCoro::Task<> seekTo(double value);
    QString audioAddress() const;

    AppRouter* m_router;
    Work m_work;
    std::shared_ptr<MusicPlayer> m_player;
    bool m_muted = false;
    double m_savedVolume = 1.0;
    std::optional<double> m_dragValue;
    bool m_left = false;

    QAbstractButton* m_loop = nullptr;
    QAbstractButton* m_play = nullptr;
    QAbstractButton* m_volume = nullptr;
    QAbstractButton* m_download = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_position = nullptr;
    QLabel* m_total = nullptr;
    KeyText* m_name = nullptr;
};

} // namespace vemora
