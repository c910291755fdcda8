/*
 * Shows a card with a message, a progress bar and a cancel button, and follows the dubbing and
 * orchestrator states until neither has work left. Their signals do not touch the card directly:
 * scheduleRebuild() gathers them into one rebuild() on the next turn of the event loop, which
 * updates the card or closes it. show() wraps the card in a blur dialog and waits for that to end.
 */
#include "features/dubbing/widgets/processing_dialog.h"

#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/providers/playback_orchestrator.h"
#include "features/dubbing/widgets/progress_card_layout.h"
#include "shared/services/frame_ticker.h"
#include "shared/widgets/blur_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace vemora {

ProcessingDialog::ProcessingDialog(Container& container, BlurDialog* dialog, std::function<void()> onCancel)
    : SelfClosingDialogCard(dialog, container.read(frameTickerProvider)),
      m_container(container),
      m_onCancel(std::move(onCancel)),
      m_dubbing(container.read(dubbingProvider)),
      m_orchestrator(container.read(playbackOrchestratorProvider))
{
    const ProgressCardParts parts =
        layOutProgressCard(this, 240, QStringLiteral("processing"), QStringLiteral("处理中..."));
    m_message = parts.message;
    m_bar = parts.bar;
    m_cancel = parts.cancel;
    // The button closes the card itself after the callback, while a back request calls the
    // callback alone and waits for the state to change.
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
        scheduleClose();
    });

    if (dialog) {
        dialog->setBackDismissible(false);
        // A back request cancels; the cancelled phase then closes the dialog.
        dialog->setBlockedBackHandler([this] {
            if (m_onCancel)
                m_onCancel();
        });
    }
    // Changes are looked at once per turn of the event loop, like a frame, so
    // passing states (an error turning idle before a new preparation) do not
    // close it; the opener starts the preparation right after opening.
    connect(m_dubbing.get(), &DubbingNotifier::stateChanged, this, &ProcessingDialog::scheduleRebuild);
    connect(m_orchestrator.get(), &PlaybackOrchestrator::stateChanged, this, &ProcessingDialog::scheduleRebuild);
    scheduleRebuild();
}

void ProcessingDialog::scheduleRebuild()
{
    if (m_rebuildDue)
        return;
    m_rebuildDue = true;
    QPointer<ProcessingDialog> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // Lowered before rebuild(), so that a change raised during it gets a turn of its own and
        // is not lost.
        self->m_rebuildDue = false;
        self->rebuild();
    });
}

QString ProcessingDialog::message() const { return m_message->text(); }

void ProcessingDialog::rebuild()
{
    const DubbingState& dubbing = m_dubbing->state();
    const auto* editing = editingOf(dubbing);
    const bool processing = editing && editing->isProcessing;
    const PlaybackPhase phase = m_orchestrator->state().phase;
    const bool preparing = phase == PlaybackPhase::preparing;

    // Tested before the processing flag, so an error or a cancel closes the card even if the
    // editing state still says that it is processing.
    if (!isClosing()
        && (std::holds_alternative<DubbingStateError>(dubbing) || phase == PlaybackPhase::error
            || phase == PlaybackPhase::cancelled)) {
        scheduleClose();
        m_progress = 0;
    } else if (!processing && !preparing) {
        scheduleClose();
        m_progress = 0;
    } else if (processing) {
        // An empty message keeps the last text on the card, so the label does not go blank between
        // steps.
        if (!editing->progressMessage.isEmpty())
            m_message->setText(editing->progressMessage);
        m_progress = editing->progress;
    } else {
        m_message->setText(QStringLiteral("混音中..."));
        m_progress = 0;
    }
    // A progress of 40 fills 40 of 100, and values above 100 are held at the end. With 0 the range
    // is empty, which QProgressBar shows as a busy bar.
    if (m_progress >= 1) {
        m_bar->setRange(0, 100);
        m_bar->setValue(std::min(m_progress, 100));
    } else {
        m_bar->setRange(0, 0);
    }
}

ProcessingDialog* ProcessingDialog::find(QWidget* host)
{
    if (!host)
        return nullptr;
    return host->findChild<ProcessingDialog*>();
}

QCoro::Task<> ProcessingDialog::show(QWidget* anchor, Container& container, std::function<void()> onCancel)
{
    // Kept by address here and by reference in the card, so the container has to outlive the
    // dialog.
    Container* c = &container;
    std::function<QWidget*(BlurDialog*)> builder = [c, onCancel](BlurDialog* dialog) -> QWidget* {
        return new ProcessingDialog(*c, dialog, onCancel);
    };
    co_await showBlurDialog<bool>(anchor, builder);
}

} // namespace vemora
