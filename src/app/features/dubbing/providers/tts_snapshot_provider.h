#pragma once

#include "features/dubbing/models/dubbing_state.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <optional>

namespace vemora {

// What the synthesis the preview last used was made from.
struct TtsSnapshot {
    QString ttsId;
    QString text;
    std::optional<qint64> speakerId;
    int sampleRate = 24000;

    bool operator==(const TtsSnapshot&) const = default;
};

size_t qHash(const TtsSnapshot& s, size_t seed = 0);

class TtsSnapshotNotifier : public StateNotifier<std::optional<TtsSnapshot>> {
    Q_OBJECT
public:
    explicit TtsSnapshotNotifier(Container& container) : m_container(container) {}

    // Records the editing state's script, speaker and rate with `ttsId`; does
    // nothing outside an editing state.
    void save(const QString& ttsId);
    void clear() { setState(std::nullopt); }

private:
    Container& m_container;
};

extern const Provider<TtsSnapshotNotifier> ttsSnapshotProvider;

// Whether the speech must be synthesised again for this state.
bool needNewTts(const DubbingState& state, const std::optional<TtsSnapshot>& snapshot);
bool needNewTts(Container& container);

} // namespace vemora
