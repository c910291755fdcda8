/*
 * Declares the voice's form of the draggable strip, which takes plain values and builds the base
 * class's Config from them.
 */
#pragma once

#include "features/dubbing/models/dubbing_state.h"
#include "features/dubbing/widgets/waveform/draggable_wave_track.h"

namespace vemora {

// The synthesised voice's strip: dragged to the right to delay the voice.
class VoiceWaveTrack : public DraggableWaveTrack {
    Q_OBJECT
public:
    // In milliseconds; becomes maxOffsetMs in every Config built here.
    static constexpr int kMaxDelayMs = 10000;

    VoiceWaveTrack(const TtsResult& tts, int voiceDelayMs, double voiceSpeed, std::function<void()> onDragStarted,
                   std::function<void(int)> onOffsetChanged, QWidget* parent = nullptr);
    void setValues(const TtsResult& tts, int voiceDelayMs, double voiceSpeed);

    static Config configFor(const TtsResult& tts, int voiceDelayMs, double voiceSpeed);

private:
    // Kept as members because each setValues starts from a Config without callbacks.
    std::function<void()> m_onDragStarted;
    std::function<void(int)> m_onOffsetChanged;
};

} // namespace vemora
