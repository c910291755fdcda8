/*
 * Turns a piece of music and its start offset into the config of a draggable strip in bgm mode.
 * The owner's callbacks are stored once in the constructor, and setValues() puts them into every
 * new config, because setConfig() replaces the old one whole.
 */
#include "features/dubbing/widgets/waveform/bgm_wave_track.h"

#include "utils/string_utils.h"

namespace vemora {

DraggableWaveTrack::Config BgmWaveTrack::configFor(const BgmResult& bgm, int bgmStartMs)
{
    Config c;
    c.peaks = bgm.peaks;
    c.peaksPerSecond = bgm.peaksPerSecond;
    c.offsetMs = bgmStartMs;
    // The start can be dragged up to the music's full length.
    c.maxOffsetMs = static_cast<int>(bgm.durationMs);
    c.color = QColor::fromRgba(0xFF94C9F3);
    c.mode = WaveTrackMode::bgm;
    c.label = QStringLiteral("音\n乐");
    c.hint = QStringLiteral("向左拖动设定音乐起点");
    c.formatOffset = [](int ms) {
        return QStringLiteral("跳过") + StringUtils::durationToText(std::chrono::milliseconds(ms));
    };
    c.name = bgm.bgmName;
    return c;
}

BgmWaveTrack::BgmWaveTrack(const BgmResult& bgm, int bgmStartMs, std::function<void()> onDragStarted,
                           std::function<void(int)> onOffsetChanged, std::function<void()> onCancel, QWidget* parent)
    : DraggableWaveTrack(Config{}, parent),
      m_onDragStarted(std::move(onDragStarted)),
      m_onOffsetChanged(std::move(onOffsetChanged)),
      m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("BgmWaveTrack"));
    setValues(bgm, bgmStartMs);
}

void BgmWaveTrack::setValues(const BgmResult& bgm, int bgmStartMs)
{
    Config c = configFor(bgm, bgmStartMs);
    c.onDragStarted = m_onDragStarted;
    c.onOffsetChanged = m_onOffsetChanged;
    // The base class hides the chip when onCancel is empty, so a do-nothing callback keeps it
    // visible.
    c.onCancel = m_onCancel ? m_onCancel : [] {};
    setConfig(std::move(c));
}

} // namespace vemora
