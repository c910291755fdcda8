#include "features/dubbing/providers/tts_snapshot_provider.h"

#include "features/dubbing/providers/dubbing_provider.h"

#include <QHashFunctions>

namespace vemora {

size_t qHash(const TtsSnapshot& s, size_t seed)
{
    return qHashMulti(seed, s.ttsId, s.text, s.speakerId.has_value(), s.speakerId.value_or(0), s.sampleRate);
}

void TtsSnapshotNotifier::save(const QString& ttsId)
{
    const auto dubbing = m_container.read(dubbingProvider);
    const auto* editing = editingOf(dubbing->state());
    if (!editing)
        return;
    TtsSnapshot snapshot;
    snapshot.ttsId = ttsId;
    snapshot.text = editing->text;
    if (editing->speaker) {
        snapshot.speakerId = editing->speaker->id;
        snapshot.sampleRate = editing->speaker->maxSampleRate;
    }
    setState(snapshot);
}

const Provider<TtsSnapshotNotifier> ttsSnapshotProvider{
    "ttsSnapshotProvider", [](Container& c) { return std::make_shared<TtsSnapshotNotifier>(c); }};

bool needNewTts(const DubbingState& state, const std::optional<TtsSnapshot>& snapshot)
{
    const auto* editing = editingOf(state);
    if (!editing || !snapshot)
        return true;
    // Without a stored synthesis (a speaker change cleared it, and the one
    // started for another speaker was cancelled) there is nothing to mix or
    // export, even when script and speaker match the snapshot again.
    if (!editing->ttsResult)
        return true;
    if (snapshot->text != editing->text)
        return true;
    const std::optional<qint64> speakerId =
        editing->speaker ? std::optional<qint64>(editing->speaker->id) : std::nullopt;
    if (snapshot->speakerId != speakerId)
        return true;
    const int rate = editing->speaker ? editing->speaker->maxSampleRate : 24000;
    return snapshot->sampleRate != rate;
}

bool needNewTts(Container& container)
{
    return needNewTts(container.read(dubbingProvider)->state(), container.read(ttsSnapshotProvider)->state());
}

} // namespace vemora
