#include "features/dubbing/providers/editor_flow.h"

#include "features/auth/providers/auth_provider.h"
#include "features/dubbing/providers/audio_player_provider.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/providers/tts_snapshot_provider.h"
#include "features/dubbing/services/draft_service.h"
#include "shared/core/detached_task.h"
#include "shared/services/frame_ticker.h"
#include "shared/services/toast_service.h"
#include "utils/logger.h"
#include "utils/string_utils.h"

#include <QPointer>

namespace vemora {

namespace {

QVariantMap exportResult(const QString& workId)
{
    return QVariantMap{{QStringLiteral("showShareDialog"), true}, {QStringLiteral("workId"), workId}};
}

QString stepName(ExportStep step)
{
    switch (step) {
    case ExportStep::mixing:
        return QStringLiteral("mixing");
    case ExportStep::encoding:
        return QStringLiteral("encoding");
    case ExportStep::uploading:
        return QStringLiteral("uploading");
    case ExportStep::saving:
        return QStringLiteral("saving");
    }
    return QString();
}

} // namespace

DubbingEditorFlow::DubbingEditorFlow(Container& container, DubbingEditorHost& host, Opening opening, QObject* parent)
    : QObject(parent),
      m_container(container),
      m_host(host),
      m_dubbing(container.read(dubbingProvider)),
      m_player(container.read(audioPlayerProvider)),
      m_opening(std::move(opening)),
      m_previousState(m_dubbing->state())
{
    // One listener for the editor's life, keeping the state it saw last.
    connect(m_dubbing.get(), &DubbingNotifier::stateChanged, this, &DubbingEditorFlow::onStateChanged);
}

DubbingEditorFlow::~DubbingEditorFlow()
{
    // Nobody waits for this editor's export any more: a look at the works
    // list for its work ends.
    if (m_exporting)
        m_dubbing->endExportCheck();
}

void DubbingEditorFlow::toast(const QString& text) const { m_container.read(toastServiceProvider)->show(text); }

void DubbingEditorFlow::onStateChanged()
{
    // Copies: the handler may change the state again (and with it the kept one).
    const DubbingState previous = m_previousState;
    const DubbingState next = m_dubbing->state();
    m_previousState = next;
    handleExportStateChange(previous, next);
}

// --- leaving ------------------------------------------------------------------

QCoro::Task<> DubbingEditorFlow::handleBack()
{
    std::shared_ptr<AudioPlayerNotifier> player = m_player;
    detach(player->stop(false, false));
    QPointer<DubbingEditorFlow> self(this);
    // A leave under way is not started again.
    if (!m_host.isMounted() || m_leaving)
        co_return;
    if (m_host.script().trimmed().isEmpty()) {
        m_host.close({});
        co_return;
    }
    const DubbingEditorHost::LeaveChoice choice = co_await m_host.askLeaveChoice();
    if (!self || !self->m_host.isMounted() || self->m_leaving)
        co_return;
    if (choice == DubbingEditorHost::LeaveChoice::saveDraft)
        co_await self->saveAndExit();
    else if (choice == DubbingEditorHost::LeaveChoice::exitDirectly)
        co_await self->saveUnsavedDraftAndExit();
}

QCoro::Task<> DubbingEditorFlow::saveAndExit()
{
    QPointer<DubbingEditorFlow> self(this);
    m_leaving = true;
    QCoro::Task<bool> saving = saveDraft();
    const bool saved = co_await std::move(saving);
    if (!self)
        co_return;
    if (!saved) {
        self->leaveEnded(false);
        co_return;
    }
    self->m_container.read(frameTickerProvider)->scheduleFrameCallback([self] {
        if (self)
            self->leaveEnded(true);
    });
}

void DubbingEditorFlow::leaveEnded(bool left)
{
    m_leaving = false;
    const bool closeWindow = std::exchange(m_closeWhenLeft, false);
    if (!m_host.isMounted())
        return;
    if (!left) {
        // The draft was not saved: the window's close asks now, as it
        // would have without the leave.
        if (closeWindow && !m_askingBeforeClose)
            detach(askBeforeWindowCloses());
        return;
    }
    QPointer<DubbingEditorFlow> self(this);
    if (closeWindow) {
        m_closeAnswered = true;
        m_host.closeWindow(); // asks the other screens, which may keep the window
    }
    if (self && m_host.isMounted())
        m_host.close({});
}

QCoro::Task<bool> DubbingEditorFlow::saveDraft()
{
    QPointer<DubbingEditorFlow> self(this);
    if (!m_container.read(isAuthenticatedProvider)->state()) {
        m_host.startLogin();
        co_return false;
    }
    m_host.showSaving();
    std::shared_ptr<DraftService> drafts = m_container.read(draftServiceProvider);
    const std::optional<DubbingStateEditing> leaving = leavingState();
    // The draft the editor was opened from, or else the one an earlier save
    // of this editor is known to have made.
    std::optional<QString> draftId = m_savedDraftId;
    if (leaving && leaving->draftId)
        draftId = leaving->draftId;
    const QString text = m_host.script();
    // The save says what it knows; it raises nothing.
    QCoro::Task<DraftSaveResult> saving = drafts->saveChecked(text, draftId, leaving, m_unconfirmedDraft);
    const DraftSaveResult saved = co_await std::move(saving);
    if (!self)
        co_return false;
    self->m_unconfirmedDraft = saved.unconfirmed;
    if (saved.draftId)
        self->m_savedDraftId = saved.draftId;
    if (!self->m_host.isMounted())
        co_return false;
    self->m_host.hideSaving();
    switch (saved.outcome) {
    case ChangeOutcome::done: self->toast(QStringLiteral("保存成功")); co_return true;
    case ChangeOutcome::failed: self->toast(QStringLiteral("保存失败")); break;
    case ChangeOutcome::unknown:
        self->toast(QStringLiteral("网络中断，无法确认草稿是否已保存，请稍后在草稿箱中查看"));
        break;
    }
    co_return false;
}

QCoro::Task<> DubbingEditorFlow::saveUnsavedDraftAndExit()
{
    QPointer<DubbingEditorFlow> self(this);
    m_leaving = true;
    QCoro::Task<> saving = saveUnsavedDraft();
    co_await std::move(saving);
    if (self)
        self->leaveEnded(true);
}

QCoro::Task<> DubbingEditorFlow::saveUnsavedDraft()
{
    if (!m_container.read(isAuthenticatedProvider)->state())
        co_return;
    std::shared_ptr<DraftService> drafts = m_container.read(draftServiceProvider);
    QCoro::Task<> saving = drafts->saveUnsaved(m_host.script(), leavingState());
    co_await std::move(saving);
}

std::optional<DubbingStateEditing> DubbingEditorFlow::leavingState() const
{
    const DubbingState& state = m_dubbing->state();
    if (const auto* editing = editingOf(state))
        return *editing;
    if (const auto* error = std::get_if<DubbingStateError>(&state))
        return error->previousState;
    // Exporting or exported: the dubbing as it went into the export (the
    // state no longer holds it).
    return m_exportedFrom;
}

// --- closing the window -----------------------------------------------------

bool DubbingEditorFlow::allowWindowClose()
{
    if (m_closeAnswered || !m_host.isMounted() || m_host.script().trimmed().isEmpty())
        return true;
    if (m_leaving) {
        // The user has chosen already: the window closes when the leave
        // is done (see leaveEnded).
        m_closeWhenLeft = true;
        return false;
    }
    // A second close while the question is open (or its answer is being
    // carried out) changes nothing.
    if (!m_askingBeforeClose)
        detach(askBeforeWindowCloses());
    return false;
}

QCoro::Task<> DubbingEditorFlow::askBeforeWindowCloses()
{
    QPointer<DubbingEditorFlow> self(this);
    m_askingBeforeClose = true;
    std::shared_ptr<AudioPlayerNotifier> player = m_player;
    detach(player->stop(false, false));
    QCoro::Task<DubbingEditorHost::LeaveChoice> asking = m_host.askLeaveChoiceOverWindow();
    const DubbingEditorHost::LeaveChoice choice = co_await std::move(asking);
    if (!self)
        co_return;
    bool leave = false;
    if (self->m_host.isMounted()) {
        if (choice == DubbingEditorHost::LeaveChoice::saveDraft) {
            QCoro::Task<bool> saving = self->saveDraft();
            leave = co_await std::move(saving);
        } else if (choice == DubbingEditorHost::LeaveChoice::exitDirectly) {
            QCoro::Task<> saving = self->saveUnsavedDraft();
            co_await std::move(saving);
            leave = true;
        }
    }
    if (!self)
        co_return;
    self->m_askingBeforeClose = false;
    if (leave && self->m_host.isMounted()) {
        self->m_closeAnswered = true;
        self->m_host.closeWindow();
        co_return;
    }
    // Staying: the close is off for every screen, this one included, which
    // then shows an export's end that waited behind the question.
    self->m_host.cancelWindowClose();
    if (self)
        self->windowCloseCancelled();
}

void DubbingEditorFlow::windowCloseCancelled()
{
    m_closeAnswered = false;
    if (m_askingBeforeClose)
        return; // this screen's own question is still open
    if (std::function<void()> answer = std::exchange(m_heldExportEnd, {}))
        answer();
}

void DubbingEditorFlow::onExportEnd(std::function<void()> answer)
{
    // The user is being asked whether to leave, or has chosen to: the
    // window closes over the export's end, or it is shown once they stay.
    if (m_askingBeforeClose || m_closeAnswered)
        m_heldExportEnd = std::move(answer);
    else
        answer();
}

// --- export -------------------------------------------------------------------

std::optional<QString> DubbingEditorFlow::exportRefusal() const
{
    const auto* editing = editingOf(m_dubbing->state());
    if (!editing)
        return QStringLiteral("无法导出");
    if (!editing->ttsResult)
        return QStringLiteral("请先合成语音");
    // Only what the user has heard is exported: a script, speaker or sample
    // rate changed since the synthesis, or a chosen music not analysed yet
    // (the work would be made without it), asks for a preview first.
    if (needNewTts(m_container) || hasPendingBgm(m_dubbing->state()))
        return QStringLiteral("请播放试听最新效果");
    return std::nullopt;
}

QCoro::Task<> DubbingEditorFlow::handleExport(std::optional<QString> retryTitle)
{
    if (const std::optional<QString> refusal = exportRefusal()) {
        toast(*refusal);
        co_return;
    }
    QPointer<DubbingEditorFlow> self(this);
    std::shared_ptr<DubbingNotifier> dubbing = m_dubbing;
    std::shared_ptr<AudioPlayerNotifier> player = m_player;
    co_await player->stop();
    if (!self || self->m_host.isDisposed())
        co_return;

    QString title;
    if (retryTitle) {
        title = *retryTitle;
    } else {
        const QString defaultTitle = StringUtils::getDubbingName(self->m_host.script().trimmed());
        QCoro::Task<std::optional<QString>> asking = self->m_host.askTitle(defaultTitle);
        const std::optional<QString> asked = co_await std::move(asking);
        if (!self || self->m_host.isDisposed() || !asked || asked->isEmpty())
            co_return;
        title = *asked;
        if (!self->m_opening.freeRevision) {
            // A free revision costs no dubbing use: no warning then.
            if (!self->m_host.isMounted())
                co_return;
            QCoro::Task<bool> hint = self->m_host.confirmDownloadHint();
            const bool ok = co_await std::move(hint);
            if (!ok || !self || self->m_host.isDisposed())
                co_return;
        }
    }
    self->m_retryTitle = title;
    if (!self->m_host.isMounted())
        co_return;

    self->m_exporting = true;
    if (const auto* editing = editingOf(dubbing->state()))
        self->m_exportedFrom = *editing;
    detach(self->runProgressDialog());
    std::optional<QString> sourceWorkId;
    if (self->m_opening.freeRevision && !self->m_opening.workId.isEmpty())
        sourceWorkId = self->m_opening.workId;
    QCoro::Task<> exporting = dubbing->exportDubbing(sourceWorkId, title);
    co_await std::move(exporting);
    if (!self)
        co_return;
    self->m_exporting = false;
    self->m_host.refreshExportProgress();
}

QCoro::Task<> DubbingEditorFlow::runProgressDialog()
{
    QPointer<DubbingEditorFlow> self(this);
    ++m_openProgressDialogs;
    std::function<bool()> running = [self] { return self && self->m_exporting; };
    QCoro::Task<> shown = m_host.showExportProgress(running);
    co_await std::move(shown);
    if (!self || --self->m_openProgressDialogs > 0)
        co_return;
    if (std::function<void()> step = std::exchange(self->m_afterProgress, {}))
        step();
}

void DubbingEditorFlow::afterProgressCloses(std::function<void()> step)
{
    if (m_openProgressDialogs == 0)
        step();
    else
        m_afterProgress = std::move(step);
}

void DubbingEditorFlow::handleExportStateChange(const DubbingState& previous, const DubbingState& next)
{
    if (const auto* exporting = std::get_if<DubbingStateExporting>(&next)) {
        log.d(QStringLiteral("[DubbingPage] Exporting: ") + stepName(exporting->step) + QLatin1Char(' ')
              + QString::number(exporting->percent) + QLatin1Char('%'));
        return;
    }
    if (const auto* completed = std::get_if<DubbingStateExportCompleted>(&next)) {
        if (std::holds_alternative<DubbingStateExportCompleted>(previous))
            return;
        log.d(QStringLiteral("[DubbingPage] Export completed, workId: ") + completed->workId);
        if (m_host.isDisposed())
            return;
        const QVariantMap result = exportResult(completed->workId);
        QPointer<DubbingEditorFlow> self(this);
        onExportEnd([self, result] {
            if (!self || !self->m_host.isMounted())
                return;
            if (self->m_opening.finishedWork) {
                // Popped with the result once the progress dialog has closed.
                self->afterProgressCloses([self, result] {
                    if (self && self->m_host.isMounted())
                        self->m_host.close(result);
                });
            } else {
                self->m_host.replaceWithWorks(result);
            }
        });
        return;
    }
    const auto* error = std::get_if<DubbingStateError>(&next);
    if (!error || !std::holds_alternative<DubbingStateExporting>(previous) || m_host.isDisposed())
        return;
    if (error->errorType == QLatin1String("quota_exceeded")) {
        // No toast: the purchase opens once the progress dialog has closed.
        m_dubbing->clearError();
        QPointer<DubbingEditorFlow> self(this);
        onExportEnd([self] {
            if (self)
                self->afterProgressCloses([self] {
                    if (self)
                        detach(self->buyAndExportAgain());
                });
        });
        return;
    }
    log.d(QStringLiteral("[DubbingPage] Export error: ") + error->message);
    // Told as soon as no leave question stands in front of it.
    QPointer<DubbingEditorFlow> self(this);
    onExportEnd([self, message = error->message] {
        if (self && !self->m_host.isDisposed())
            self->toast(message);
    });
    m_dubbing->clearError();
}

QCoro::Task<> DubbingEditorFlow::buyAndExportAgain()
{
    QPointer<DubbingEditorFlow> self(this);
    if (!m_host.isMounted())
        co_return;
    QCoro::Task<bool> buying = m_host.buyPackage();
    const bool bought = co_await std::move(buying);
    if (!self || !self->m_host.isMounted() || !bought)
        co_return;
    QCoro::Task<> again = self->handleExport(self->m_retryTitle);
    co_await std::move(again);
}

} // namespace vemora
