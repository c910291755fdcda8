/*
 * Decides whether the dubbing must be mixed again, by comparing the current mix parameters and
 * music id with those kept by the last save(). The container overload gathers the current states
 * for the comparison.
 */
#include "features/dubbing/providers/mix_snapshot_provider.h"

#include "features/dubbing/providers/dubbing_provider.h"

#include <QHashFunctions>

namespace vemora {

size_t qHash(const MixSnapshot& s, size_t seed)
{
    // No music hashes like an empty id; that is only a collision, as equal snapshots still hash
    // alike.
    return qHashMulti(seed, s.params, s.bgmId.value_or(QString()));
}

void MixSnapshotNotifier::save()
{
    const auto dubbing = m_container.read(dubbingProvider);
    const auto* editing = editingOf(dubbing->state());
    // Outside editing the earlier snapshot stays as it was.
    if (!editing)
        return;
    MixSnapshot s{editing->mixParams, std::nullopt};
    if (editing->bgmResult)
        s.bgmId = editing->bgmResult->bgmId;
    setState(s);
}

const Provider<MixSnapshotNotifier> mixSnapshotProvider{
    "mixSnapshotProvider", [](Container& c) { return std::make_shared<MixSnapshotNotifier>(c); }};

bool needNewMix(const DubbingState& state, const std::optional<TtsSnapshot>& ttsSnapshot, bool playerHasCachedAudio,
                const std::optional<MixSnapshot>& snapshot)
{
    // New speech needs a new mix even when parameters and music are unchanged.
    if (needNewTts(state, ttsSnapshot))
        return true;
    if (!playerHasCachedAudio)
        return true;
    const auto* editing = editingOf(state);
    if (!editing || !snapshot)
        return true;
    // Compared member by member: a volume or speed that is not a number never
    // equals anything, so it always asks for a new mix.
    if (!(editing->mixParams == snapshot->params))
        return true;
    // Having no music is a value of its own: none against none needs no mix, but removing music
    // saved as "a" compares none with "a" and does.
    const std::optional<QString> bgmId =
        editing->bgmResult ? std::optional<QString>(editing->bgmResult->bgmId) : std::nullopt;
    return bgmId != snapshot->bgmId;
}

bool needNewMix(Container& container, bool playerHasCachedAudio)
{
    return needNewMix(container.read(dubbingProvider)->state(), container.read(ttsSnapshotProvider)->state(),
                      playerHasCachedAudio, container.read(mixSnapshotProvider)->state());
}

} // namespace vemora
