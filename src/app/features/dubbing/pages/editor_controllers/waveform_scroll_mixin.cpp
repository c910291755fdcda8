/*
 * Carries a waveform drag into the dubbing state and then asks the orchestrator for a mix. Storing
 * the offsets and mixing are separate calls and neither triggers the other here, so their order is
 * up to the caller.
 */
#include "features/dubbing/pages/editor_controllers/waveform_scroll_mixin.h"

#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/providers/playback_orchestrator.h"
#include "shared/core/api_error.h"
#include "utils/logger.h"

namespace vemora {

WaveformScrollMixin::WaveformScrollMixin(Container& container, QObject* page)
    : QObject(page), m_container(container), m_orchestrator(container.read(playbackOrchestratorProvider))
{
}

void WaveformScrollMixin::updateDelayToMixParams(std::optional<int> bgmStartMs, std::optional<int> voiceDelayMs)
{
    auto dubbing = m_container.read(dubbingProvider);
    const auto* editing = editingOf(dubbing->state());
    if (!editing)
        return;
    // Works on a copy so that the comparison below can spot a drag that ended where it began: a
    // start of 1200 ms dropped again at 1200 ms sends no update.
    MixParams next = editing->mixParams;
    if (bgmStartMs)
        next.bgmStartMs = *bgmStartMs;
    if (voiceDelayMs)
        next.voiceDelayMs = *voiceDelayMs;
    if (next != editing->mixParams)
        dubbing->updateMixParams(next);
}

QCoro::Task<> WaveformScrollMixin::onWaveformDragEnd()
{
    std::shared_ptr<PlaybackOrchestrator> orchestrator = m_orchestrator;
    try {
        co_await orchestrator->onWaveformScrollEnd();
    } catch (const ApiError& e) {
        log.w(QStringLiteral("[WaveformScrollMixin] Error on drag end: ") + e.toString());
    } catch (const std::exception& e) {
        log.w(QStringLiteral("[WaveformScrollMixin] Error on drag end: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vemora
