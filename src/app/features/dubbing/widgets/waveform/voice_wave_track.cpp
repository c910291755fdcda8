/*
 * Turns a synthesised voice, its delay and its speed into the settings of a draggable strip. The
 * constructor stores the two callbacks and then goes through setValues, the same path later
 * updates take. Each pass builds a new Config and puts the stored callbacks back into it.
 */
#include "features/dubbing/widgets/waveform/voice_wave_track.h"

#include "utils/string_utils.h"

#include <cmath>

namespace vemora {

// At 20 peaks per second and speed 1.5 the rate becomes 30, so a pixel stands for about 22 ms
// instead of 33.
DraggableWaveTrack::Config VoiceWaveTrack::configFor(const TtsResult& tts, int voiceDelayMs, double voiceSpeed)
{
    Config c;
    c.peaks = tts.peaks;
    // A faster voice maps each peak to less time.
    c.peaksPerSecond = static_cast<int>(std::lround(tts.peaksPerSecond * voiceSpeed));
    c.offsetMs = voiceDelayMs;
    c.maxOffsetMs = kMaxDelayMs;
    c.color = QColor::fromRgba(0xFF59CE9A);
    c.mode = WaveTrackMode::voice;
    c.label = QStringLiteral("人\n声");
    c.hint = QStringLiteral("向右拖动调整人声起点");
    c.formatOffset = [](int ms) {
        return QStringLiteral("延迟") + StringUtils::durationToText(std::chrono::milliseconds(ms));
    };
    return c;
}

VoiceWaveTrack::VoiceWaveTrack(const TtsResult& tts, int voiceDelayMs, double voiceSpeed,
                               std::function<void()> onDragStarted, std::function<void(int)> onOffsetChanged,
                               QWidget* parent)
    : DraggableWaveTrack(Config{}, parent),
      m_onDragStarted(std::move(onDragStarted)),
      m_onOffsetChanged(std::move(onOffsetChanged))
{
    setObjectName(QStringLiteral("VoiceWaveTrack"));
    setValues(tts, voiceDelayMs, voiceSpeed);
}

void VoiceWaveTrack::setValues(const TtsResult& tts, int voiceDelayMs, double voiceSpeed)
{
    Config c = configFor(tts, voiceDelayMs, voiceSpeed);
    // configFor leaves both callbacks empty, so they must be filled in before the Config is moved
    // away.
    c.onDragStarted = m_onDragStarted;
    c.onOffsetChanged = m_onOffsetChanged;
    setConfig(std::move(c));
}

} // namespace vemora
