/*
 * Turns a play tap or a settings change into a call on the playback orchestrator, with the script
 * text read afresh through the page's callback. startPlayback is the common path: it settles the
 * focus, shows the processing dialog when a preparation looks likely, then awaits togglePlay. An
 * automatic replay goes through it with force set, while a remix skips it and speaks to the
 * orchestrator directly.
 */
#include "features/dubbing/pages/editor_controllers/playback_control_mixin.h"

#include "features/dubbing/providers/audio_player_provider.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/providers/mix_snapshot_provider.h"
#include "features/dubbing/providers/playback_orchestrator.h"
#include "features/dubbing/widgets/processing_dialog.h"
#include "shared/core/detached_task.h"
#include "shared/services/toast_service.h"

#include "utils/logger.h"

#include <QApplication>

namespace vemora {

PlaybackControlMixin::PlaybackControlMixin(Container& container, QWidget* page, std::function<QString()> scriptText)
    : QObject(page),
      m_container(container),
      m_page(page),
      m_scriptText(std::move(scriptText)),
      m_orchestrator(container.read(playbackOrchestratorProvider)),
      m_player(container.read(audioPlayerProvider))
{
}

// An unset routeRemoved property reads as false, so a page counts as mounted until it is marked
// removed or deleted.
bool PlaybackControlMixin::isMounted() const { return m_page && !m_page->property("routeRemoved").toBool(); }

QCoro::Task<> PlaybackControlMixin::startPlayback(bool force)
{
    if (!isMounted())
        co_return;
    // The script field gives up the focus (and with it the text input) to the
    // page; a button pressed from the keyboard keeps it.
    if (QWidget* focused = QApplication::focusWidget(); focused && m_page->isAncestorOf(focused)
        && focused->testAttribute(Qt::WA_InputMethodEnabled))
        m_page->setFocus();

    // The coroutine frame holds its own reference, so the orchestrator outlives the await below
    // even if this object goes with its page.
    std::shared_ptr<PlaybackOrchestrator> orchestrator = m_orchestrator;
    const PlayerStatus status = m_player->state().status;
    const QString text = m_scriptText ? m_scriptText() : QString();
    // The editor opens with its speaker still loading: there is nothing to
    // synthesise with yet, which the user is told instead of a silent tap.
    if (std::holds_alternative<DubbingStateInitial>(m_container.read(dubbingProvider)->state())
        && !text.trimmed().isEmpty()) {
        m_container.read(toastServiceProvider)->show(QStringLiteral("发音人加载中，请稍候再试听"));
        co_return;
    }
    if (force || status != PlayerStatus::playing) {
        // A paused preview is the one case that may need no dialog: it must have neither a new mix
        // to make nor music pending. A forced start always counts as a preparation.
        const bool likelyPreparation = force || status != PlayerStatus::paused
                                       || needNewMix(m_container, m_player->hasCachedAudio())
                                       || hasPendingBgm(m_container.read(dubbingProvider)->state());
        if (!text.trimmed().isEmpty() && likelyPreparation && isMounted()) {
            // The dialog holds the orchestrator weakly, so a cancel that comes after it is gone
            // does nothing.
            std::weak_ptr<PlaybackOrchestrator> weak = orchestrator;
            std::function<void()> onCancel = [weak] {
                if (auto o = weak.lock())
                    o->cancel();
            };
            // Detached, not awaited: togglePlay has to run while the dialog is open.
            detach(ProcessingDialog::show(m_page, m_container, onCancel));
        }
    }
    co_await orchestrator->togglePlay(force, text);
}

QCoro::Task<> PlaybackControlMixin::autoPlayAfterSettingsChange()
{
    const QString text = m_scriptText ? m_scriptText() : QString();
    if (text.trimmed().isEmpty())
        co_return;
    co_await startPlayback(true);
}

QCoro::Task<> PlaybackControlMixin::remixAfterSettingsChange()
{
    const QString text = m_scriptText ? m_scriptText() : QString();
    if (text.trimmed().isEmpty() || !ttsResultOf(m_container.read(dubbingProvider)->state()))
        co_return;
    std::shared_ptr<PlaybackOrchestrator> orchestrator = m_orchestrator;
    // The cached preview is dropped first; then comes the same call that ends a waveform drag.
    co_await orchestrator->invalidateCache();
    try {
        co_await orchestrator->onWaveformScrollEnd();
    } catch (const std::exception& e) {
        log.w(QStringLiteral("[WaveformScrollMixin] Error on drag end: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vemora
