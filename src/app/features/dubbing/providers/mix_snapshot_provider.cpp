#include "features/dubbing/providers/mix_snapshot_provider.h"

#include "features/dubbing/providers/dubbing_provider.h"

#include <QHashFunctions>

#include <cmath>

namespace vemora {

size_t qHash(const MixSnapshot& s, size_t seed)
{
    return qHashMulti(seed, s.voiceDelayMs, s.bgmStartMs, s.voiceVolume, s.bgmVolume, s.voiceLoopMode, s.voiceGapMs,
                      s.bgmVolumeDown, s.voiceSpeed, s.bgmId.value_or(QString()));
}

void MixSnapshotNotifier::save()
{
    const auto dubbing = m_container.read(dubbingProvider);
    const auto* editing = editingOf(dubbing->state());
    if (!editing)
        return;
    const MixParams& p = editing->mixParams;
    MixSnapshot s{p.voiceDelayMs, p.bgmStartMs,    p.voiceVolume,   p.bgmVolume, p.voiceLoopMode,
                  p.voiceGapMs,   p.bgmVolumeDown, p.voiceSpeed,    std::nullopt};
    if (editing->bgmResult)
        s.bgmId = editing->bgmResult->bgmId;
    setState(s);
}

const Provider<MixSnapshotNotifier> mixSnapshotProvider{
    "mixSnapshotProvider", [](Container& c) { return std::make_shared<MixSnapshotNotifier>(c); }};

namespace {
// A value that is not a number never equals anything.
bool differs(double a, double b) { return std::isnan(a) || std::isnan(b) || a != b; }
} // namespace

bool needNewMix(const DubbingState& state, const std::optional<TtsSnapshot>& ttsSnapshot, bool playerHasCachedAudio,
                const std::optional<MixSnapshot>& snapshot)
{
    if (needNewTts(state, ttsSnapshot))
        return true;
    if (!playerHasCachedAudio)
        return true;
    const auto* editing = editingOf(state);
    if (!editing || !snapshot)
        return true;
    const MixParams& p = editing->mixParams;
    if (p.voiceDelayMs != snapshot->voiceDelayMs || p.bgmStartMs != snapshot->bgmStartMs
        || differs(p.voiceVolume, snapshot->voiceVolume) || differs(p.bgmVolume, snapshot->bgmVolume)
        || p.voiceLoopMode != snapshot->voiceLoopMode || p.voiceGapMs != snapshot->voiceGapMs
        || p.bgmVolumeDown != snapshot->bgmVolumeDown || differs(p.voiceSpeed, snapshot->voiceSpeed))
        return true;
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
