#pragma once

#include <QColor>
#include <QList>
#include <QPainter>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace vemora {

enum class WaveTrackMode { voice, bgm };

namespace waveform {

// Each peak takes 1.5 logical pixels.
inline constexpr double kPeakPitch = 1.5;

// Milliseconds one pixel stands for: 1000 / (peaks per second x 1.5), 50 without a rate.
double msPerPixel(int peaksPerSecond);

// The peaks a canvas of width `width` shows with the waveform shifted by `shift`
// whole pixels: [first, end).
struct IndexRange {
    int first = 0;
    int end = 0;
};
IndexRange visibleRange(int peakCount, int shift, double width);

// Draws the visible peaks as one path of vertical lines (a peak of 32768 spans
// the full height); returns how many peaks were drawn.
int paintWave(QPainter& painter, const QSizeF& size, const QList<int>& peaks, double offsetPx, WaveTrackMode mode,
              const QColor& color);
// The dashed centre line: 1 px dashes every 2 px, 0.7 px wide.
void paintCentreLine(QPainter& painter, const QSizeF& size, const QColor& color);

} // namespace waveform

// A waveform strip that the user drags horizontally to change an offset: to
// the right for the voice (a delay), to the left for the music (a skipped start).
class DraggableWaveTrack : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QList<int> peaks;
        int peaksPerSecond = 0;
        int offsetMs = 0;
        int maxOffsetMs = 0;
        QColor color;
        WaveTrackMode mode = WaveTrackMode::voice;
        QString label; // two characters, written vertically
        QString hint;
        std::function<QString(int)> formatOffset;
        std::function<void()> onDragStarted;
        std::function<void(int)> onOffsetChanged;
        std::function<void()> onCancel;  // shows the cancel chip
        std::optional<QString> name;     // shows the name chip
    };

    static constexpr int kHeight = 50;
    static constexpr int kLabelWidth = 22;

    explicit DraggableWaveTrack(Config config, QWidget* parent = nullptr);

    // New values from the page (peaks, offset, rate...); a drag in progress keeps its own offset.
    void setConfig(Config config);
    const Config& config() const { return m_config; }

    double msPerPixel() const { return waveform::msPerPixel(m_config.peaksPerSecond); }
    // The offset shown: the dragging offset during a drag, the given one otherwise.
    int shownOffsetMs() const { return m_dragging ? m_dragOffset : m_config.offsetMs; }
    bool isDragging() const { return m_dragging; }
    QString offsetText() const;
    // The waveform's area inside the strip.
    QRect waveRect() const;
    QPushButton* cancelChip() const { return m_cancelChip; }

    // The drag steps (the mouse and the keyboard use them).
    void dragStart();
    void dragUpdate(double dx);
    void dragEnd();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void layoutChips();

    Config m_config;
    bool m_dragging = false;
    int m_dragOffset = 0;
    bool m_startedCalled = false;
    bool m_pressed = false;
    QPointF m_pressPos;
    double m_lastX = 0;
    QLabel* m_hint = nullptr;
    QLabel* m_offset = nullptr;
    QLabel* m_name = nullptr;
    QPushButton* m_cancelChip = nullptr;
};

} // namespace vemora
