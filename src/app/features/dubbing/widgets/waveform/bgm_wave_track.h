#pragma once

#include "features/dubbing/models/dubbing_state.h"
#include "features/dubbing/widgets/waveform/draggable_wave_track.h"

namespace vemora {

// The background music's strip: dragged to the left to skip the music's
// beginning; it carries the music's name and a chip that removes the music.
class BgmWaveTrack : public DraggableWaveTrack {
    Q_OBJECT
public:
    BgmWaveTrack(const BgmResult& bgm, int bgmStartMs, std::function<void()> onDragStarted,
                 std::function<void(int)> onOffsetChanged, std::function<void()> onCancel, QWidget* parent = nullptr);
    void setValues(const BgmResult& bgm, int bgmStartMs);

    static Config configFor(const BgmResult& bgm, int bgmStartMs);

private:
    std::function<void()> m_onDragStarted;
    std::function<void(int)> m_onOffsetChanged;
    std::function<void()> m_onCancel;
};

} // namespace vemora
