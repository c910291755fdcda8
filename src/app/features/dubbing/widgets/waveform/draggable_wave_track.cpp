/*
 * Draws a waveform strip whose offset the user shifts by mouse, arrow keys or assistive actions,
 * all of them going through dragStart(), dragUpdate() and dragEnd() in that order. A drag changes
 * m_dragOffset, a working copy, and the owner hears of the result once, at the end, if it differs
 * from the configured offset. The owner may then call setConfig(), which replaces the settings and
 * callbacks together. Dragging and painting convert between pixels and milliseconds with the same
 * scale, so the wave keeps up with the pointer.
 */
#include "features/dubbing/widgets/waveform/draggable_wave_track.h"
#include "shared/widgets/accessible_factory.h"

#include "shared/theme/app_theme.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace vemora {

namespace waveform {

double msPerPixel(int peaksPerSecond)
{
    // Without a usable rate a fixed scale avoids a division by zero. Otherwise one peak pitch
    // spans 1000 / peaksPerSecond ms, for example 50 ms at 20 peaks a second.
    if (peaksPerSecond <= 0)
        return 50.0;
    return 1000.0 / (peaksPerSecond * kPeakPitch);
}

// Gives the peaks to draw as a half-open range, where shift is the x of peak 0. Shifted left by 10
// pitches in a width of 50, the range is 10 to 60; with only 40 peaks it is cut to 10 to 40. A
// wave wholly outside the strip gives an empty range.
IndexRange visibleRange(int peakCount, int shift, double width)
{
    int first = shift < 0 ? static_cast<int>(std::floor(-shift / kPeakPitch)) : 0;
    int end = static_cast<int>(std::ceil((width - shift) / kPeakPitch));
    first = std::clamp(first, 0, peakCount);
    end = std::clamp(end, 0, peakCount);
    return {first, std::max(first, end)};
}

int paintWave(QPainter& painter, const QSizeF& size, const QList<int>& peaks, double offsetPx, WaveTrackMode mode,
              const QColor& color)
{
    if (peaks.isEmpty())
        return 0;
    // A growing offset moves a voice wave to the right, as a later start, and a bgm wave to the
    // left, as more of its beginning skipped.
    const double shift = mode == WaveTrackMode::voice ? offsetPx : -offsetPx;
    // Whole pixels only: the lines keep their place on the pixel grid, so antialiasing does not
    // make them flicker during a drag.
    const int s = static_cast<int>(std::floor(shift));
    const IndexRange range = visibleRange(static_cast<int>(peaks.size()), s, size.width());
    const double h = size.height();
    const double scale = h / 32768.0 / 2.0;
    QPainterPath path;
    for (int i = range.first; i < range.end; ++i) {
        const double x = i * kPeakPitch + s + 0.5;
        const double half = scale * peaks.at(i);
        path.moveTo(x, h / 2 - half);
        path.lineTo(x, h / 2 + half);
    }
    QPen pen(color, 1.0);
    pen.setCapStyle(Qt::FlatCap);
    painter.strokePath(path, pen);
    return range.end - range.first;
}

void paintCentreLine(QPainter& painter, const QSizeF& size, const QColor& color)
{
    QPainterPath path;
    const double y = size.height() / 2;
    // Dashes of 1 px with gaps of 1 px; the last one is cut at the width.
    for (double x = 0; x < size.width(); x += 2) {
        path.moveTo(x, y);
        path.lineTo(std::min(x + 1, size.width()), y);
    }
    QPen pen(color, 0.7);
    pen.setCapStyle(Qt::FlatCap);
    painter.strokePath(path, pen);
}

} // namespace waveform

namespace {

// The strip as assistive technology sees it: a slider over the offset,
// moved by its increase and decrease actions.
class WaveTrackAccessible : public QAccessibleWidget {
public:
    explicit WaveTrackAccessible(DraggableWaveTrack* track) : QAccessibleWidget(track, QAccessible::Slider) {}
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return track()->config().hint;
        if (t == QAccessible::Value)
            return track()->offsetText();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override
    {
        return QStringList{increaseAction(), decreaseAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        const double step = 10.0;
        if (action == increaseAction() || action == decreaseAction()) {
            // A complete 10 px drag, so the clamping and the owner's callbacks work as they do for
            // the mouse.
            track()->dragStart();
            track()->dragUpdate(action == increaseAction() ? step : -step);
            track()->dragEnd();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

private:
    DraggableWaveTrack* track() const { return static_cast<DraggableWaveTrack*>(widget()); }
};

QAccessibleInterface* waveTrackAccessible(const QString&, QObject* object)
{
    if (auto* track = objectAs<DraggableWaveTrack>(object))
        return new WaveTrackAccessible(track);
    return nullptr;
}

QLabel* cornerLabel(const char* name, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    // The labels lie over the wave; letting the mouse through allows a drag to begin on them.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setProperty("waveChip", true);
    label->setTextFormat(Qt::PlainText); // the music chip shows the track's name as given
    return label;
}

} // namespace

DraggableWaveTrack::DraggableWaveTrack(Config config, QWidget* parent) : QWidget(parent)
{
    // A static local runs its initialiser once, so the factory is installed once however many
    // strips are made.
    static const bool accessible = [] {
        installAccessibleFactory(&waveTrackAccessible);
        return true;
    }();
    Q_UNUSED(accessible);
    setObjectName(QStringLiteral("DraggableWaveTrack"));
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::StrongFocus);
    m_offset = cornerLabel("waveOffset", this);
    m_hint = cornerLabel("waveHint", this);
    m_name = cornerLabel("waveName", this);
    m_cancelChip = new QPushButton(QStringLiteral("✕ 取消音乐"), this);
    m_cancelChip->setObjectName(QStringLiteral("waveCancel"));
    m_cancelChip->setProperty("buttonStyle", QStringLiteral("waveChip"));
    m_cancelChip->setAccessibleName(QStringLiteral("取消音乐"));
    m_cancelChip->setCursor(Qt::PointingHandCursor);
    connect(m_cancelChip, &QPushButton::clicked, this, [this] {
        // A copy: the owner may hand this strip a new config while the callback runs.
        if (const auto onCancel = m_config.onCancel)
            onCancel();
    });
    // Comes last because it fills the labels and the chip created above.
    setConfig(std::move(config));
}

// The drag state is left alone, so a config that arrives during a drag does not end it.
void DraggableWaveTrack::setConfig(Config config)
{
    m_config = std::move(config);
    setAccessibleName(m_config.hint);
    m_hint->setText(m_config.hint);
    m_offset->setText(offsetText());
    m_name->setVisible(m_config.name.has_value());
    m_cancelChip->setVisible(bool(m_config.onCancel));
    layoutChips();
    update();
}

QString DraggableWaveTrack::offsetText() const
{
    return m_config.formatOffset ? m_config.formatOffset(shownOffsetMs()) : QString::number(shownOffsetMs());
}

QRect DraggableWaveTrack::waveRect() const { return rect().adjusted(kLabelWidth, 0, 0, 0); }

void DraggableWaveTrack::resizeEvent(QResizeEvent*) { layoutChips(); }

void DraggableWaveTrack::layoutChips()
{
    const QRect area = waveRect().adjusted(4, 2, -4, -2);
    m_offset->adjustSize();
    m_offset->move(area.topLeft());
    m_hint->adjustSize();
    // QRect::right() is the last pixel inside, hence the + 1. In an area from 0 to 99, a label 30
    // wide starts at 70 and ends at 99.
    m_hint->move(area.right() - m_hint->width() + 1, area.top());
    m_cancelChip->adjustSize();
    m_cancelChip->move(area.right() - m_cancelChip->width() + 1, area.bottom() - m_cancelChip->height() + 1);
    if (m_config.name) {
        // The name shares the bottom row with the chip. With an area of 180 and a visible chip of
        // 80, it gets 180 - 88 = 92 px, and it is never given more than 200.
        const int room = std::max(0, area.width() - (m_cancelChip->isVisible() ? m_cancelChip->width() + 8 : 0));
        m_name->setText(m_name->fontMetrics().elidedText(*m_config.name, Qt::ElideRight, std::min(room, 200)));
        m_name->adjustSize();
        m_name->move(area.left(), area.bottom() - m_name->height() + 1);
    }
}

void DraggableWaveTrack::dragStart()
{
    m_dragging = true;
    m_dragOffset = m_config.offsetMs;
    // onDragStarted waits for the first dragUpdate().
    m_startedCalled = false;
}

// Takes the movement since the previous call, not since the drag began. At 50 ms a pixel, 3 px to
// the right adds 150 ms in voice mode and takes 150 ms off in bgm mode. Each step starts from the
// clamped offset, so turning back at a limit takes effect at once.
void DraggableWaveTrack::dragUpdate(double dx)
{
    if (!m_dragging)
        return;
    if (!m_startedCalled) {
        m_startedCalled = true;
        if (const auto onDragStarted = m_config.onDragStarted)
            onDragStarted();
    }
    const int delta = static_cast<int>(std::lround(dx * msPerPixel()));
    const int moved = m_config.mode == WaveTrackMode::voice ? m_dragOffset + delta : m_dragOffset - delta;
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    const int next = std::clamp(moved, 0, std::max(0, m_config.maxOffsetMs));
    if (next != m_dragOffset) {
        m_dragOffset = next;
        m_offset->setText(offsetText());
        m_offset->adjustSize();
        update();
    }
}

void DraggableWaveTrack::dragEnd()
{
    if (!m_dragging)
        return;
    // Cleared before the callback, so a setConfig() made from it finds the drag over.
    m_dragging = false;
    const int value = m_dragOffset;
    if (value != m_config.offsetMs) {
        // The page's new value arrives through setConfig; until then the strip stays where it was dropped.
        m_config.offsetMs = value;
        // Called through a copy: the owner usually answers with setConfig, which replaces the
        // callback that is still running.
        QPointer<DraggableWaveTrack> self(this);
        if (const auto onOffsetChanged = m_config.onOffsetChanged)
            onOffsetChanged(value);
        // The callback may have deleted this strip, and then no member may be touched.
        if (!self)
            return;
    }
    m_offset->setText(offsetText());
    update();
}

void DraggableWaveTrack::mousePressEvent(QMouseEvent* event)
{
    // Presses on the label column or with other buttons are left to the parent widget.
    if (event->button() != Qt::LeftButton || event->position().x() < kLabelWidth) {
        event->ignore();
        return;
    }
    m_pressed = true;
    m_pressPos = event->position();
    event->accept();
}

void DraggableWaveTrack::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    const QPointF pos = event->position();
    if (!m_dragging) {
        const QPointF d = pos - m_pressPos;
        // A drag needs at least 2 px sideways and no more vertical than horizontal movement: (5,
        // 3) starts one, (3, 5) does not.
        if (std::abs(d.x()) < 2 || std::abs(d.x()) < std::abs(d.y()))
            return;
        dragStart();
        // Counting from the press point keeps the pixels that were used to recognise the drag.
        m_lastX = m_pressPos.x();
    }
    dragUpdate(pos.x() - m_lastX);
    m_lastX = pos.x();
}

void DraggableWaveTrack::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_pressed) {
        event->ignore();
        return;
    }
    m_pressed = false;
    // Does nothing if no drag began, so a plain click leaves the offset as it is.
    dragEnd();
}

void DraggableWaveTrack::keyPressEvent(QKeyEvent* event)
{
    // The keyboard moves the strip like a short drag.
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        dragStart();
        dragUpdate(event->key() == Qt::Key_Right ? 10.0 : -10.0);
        dragEnd();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DraggableWaveTrack::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme& colors = AppTheme::current().colors;
    QColor background = m_config.color;
    background.setAlphaF(0.12);
    painter.fillRect(rect(), background);

    // The vertical label: one character a line, with air between them, in a
    // tone that reads on the tinted strip (the tint over the page).
    const QColor& page = colors.background;
    // The opaque result of the fill above, which the text colour is measured against. Its 0.12
    // must stay equal to the fill's alpha.
    const QColor strip = QColor::fromRgbF(page.redF() + (m_config.color.redF() - page.redF()) * 0.12,
                                          page.greenF() + (m_config.color.greenF() - page.greenF()) * 0.12,
                                          page.blueF() + (m_config.color.blueF() - page.blueF()) * 0.12);
    painter.setPen(readableOn(m_config.color.darker(130), strip, 4.6));
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    const QStringList lines = m_config.label.split(QLatin1Char('\n'));
    const int lineHeight = QFontMetrics(font).height() + 2;
    // Centres the block of lines: two lines of 18 px in a height of 60 start at 12.
    int y = (height() - lineHeight * int(lines.size())) / 2;
    for (const QString& line : lines) {
        painter.drawText(QRect(0, y, kLabelWidth, lineHeight), Qt::AlignCenter, line);
        y += lineHeight;
    }

    const QRect area = waveRect();
    painter.save();
    painter.translate(area.topLeft());
    // The wave is drawn from x = 0 of its own area, and the clip keeps it off the label column.
    painter.setClipRect(QRect(QPoint(0, 0), area.size()));
    const QSizeF size(area.size());
    waveform::paintCentreLine(painter, size, m_config.color);
    const double offsetPx = shownOffsetMs() / msPerPixel();
    waveform::paintWave(painter, size, m_config.peaks, offsetPx, m_config.mode, m_config.color);
    painter.restore();
}

} // namespace vemora
