#pragma once

#include "features/dubbing/models/dubbing_state.h"
#include "features/dubbing/models/mix_models.h"
#include "features/dubbing/providers/tts_snapshot_provider.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <optional>

namespace vemora {

// The settings and music of the last preview that was mixed and started.
struct MixSnapshot {
    MixParams params;
    std::optional<QString> bgmId;

    bool operator==(const MixSnapshot&) const = default;
};

size_t qHash(const MixSnapshot& s, size_t seed = 0);

class MixSnapshotNotifier : public StateNotifier<std::optional<MixSnapshot>> {
    Q_OBJECT
public:
    explicit MixSnapshotNotifier(Container& container) : m_container(container) {}

    // Records the editing state's mix settings and the current music's id;
    // does nothing outside an editing state.
    void save();
    void clear() { setState(std::nullopt); }

private:
    Container& m_container;
};

extern const Provider<MixSnapshotNotifier> mixSnapshotProvider;

// Whether the audio the preview player holds no longer matches the dubbing.
// `playerHasCachedAudio` is the player's holding at the moment of asking.
bool needNewMix(const DubbingState& state, const std::optional<TtsSnapshot>& ttsSnapshot, bool playerHasCachedAudio,
                const std::optional<MixSnapshot>& mixSnapshot);
bool needNewMix(Container& container, bool playerHasCachedAudio);

} // namespace vemora
