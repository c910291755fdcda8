#pragma once

#include "shared/providers/container.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QSlider;

namespace vemora {

class AudioPlayerNotifier;
class CircleImage;
class DubbingNotifier;
class IconTextButton;
class PlaybackOrchestrator;
struct Speaker;

// A time text whose digits each take the same width, so it does not shift while playing.
class TabularTimeLabel : public QWidget {
    Q_OBJECT
public:
    explicit TabularTimeLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    // The x of each character's cell (tests check that digits keep their places).
    QList<int> cellPositions() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int digitCell() const;
    QString m_text;
};

// The avatar and name of the current speaker; a tap asks for another one.
class SpeakerChipButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SpeakerChipButton(QWidget* parent = nullptr);
    void setSpeaker(const std::optional<Speaker>& speaker);
    QString shownName() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<CircleImage> m_avatar;
    QString m_avatarUrl;
    QString m_name;
    bool m_hasSpeaker = false;
};

// The buffered part of the streamed mix under the seek slider.
class BufferedSeekBar : public QWidget {
    Q_OBJECT
public:
    explicit BufferedSeekBar(QWidget* parent = nullptr);
    QSlider* slider() const { return m_slider; }
    void setBuffered(double fraction);
    double buffered() const { return m_buffered; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QSlider* m_slider = nullptr;
    double m_buffered = 0;
};

// The editor's transport bar: time and seek over the buffered mix, the current
// speaker, and the preview, download and (when given) share buttons.
class PlaybackBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSeekScale = 1000;

    struct Callbacks {
        std::function<void()> onPlay;
        std::function<void()> onShare;     // optional
        std::function<void()> onDownload;
        std::function<void()> onSpeakerTap; // optional
    };

    PlaybackBar(Container& container, Callbacks callbacks, QWidget* parent = nullptr);

    // "mm:ss" of whole minutes and seconds; "00:00" below 1 ms.
    static QString formatTime(qint64 ms);

    QString currentTimeText() const;
    QString totalTimeText() const;
    QWidget* timeRow() const { return m_timeRow; }
    BufferedSeekBar* seekBar() const { return m_seek; }
    QSlider* seekSlider() const;
    IconTextButton* playButton() const { return m_play; }
    IconTextButton* downloadButton() const { return m_download; }
    IconTextButton* shareButton() const { return m_share; }
    SpeakerChipButton* speakerChip() const { return m_chip; }
    std::optional<double> dragValue() const { return m_dragValue; }

private:
    void rebuild();
    qint64 totalMs() const;

    Container& m_container;
    Callbacks m_callbacks;
    std::shared_ptr<AudioPlayerNotifier> m_player;
    std::shared_ptr<DubbingNotifier> m_dubbing;
    std::shared_ptr<PlaybackOrchestrator> m_orchestrator;
    QWidget* m_timeRow = nullptr;
    TabularTimeLabel* m_current = nullptr;
    TabularTimeLabel* m_total = nullptr;
    BufferedSeekBar* m_seek = nullptr;
    SpeakerChipButton* m_chip = nullptr;
    IconTextButton* m_share = nullptr;
    IconTextButton* m_download = nullptr;
    IconTextButton* m_play = nullptr;
    bool m_dragging = false;
    std::optional<double> m_dragValue;
    bool m_syncing = false;
};

} // namespace vemora
