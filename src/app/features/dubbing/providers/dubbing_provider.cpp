#include "features/dubbing/providers/dubbing_provider.h"

#include "features/auth/providers/auth_provider.h"
#include "features/dubbing/providers/bgm_service_provider.h"
#include "features/dubbing/providers/mix_snapshot_provider.h"
#include "features/dubbing/providers/tts_service_provider.h"
#include "features/dubbing/providers/tts_snapshot_provider.h"
#include "features/dubbing/services/dubbing_api_service.h"
#include "features/profile/services/work_api_service.h"
#include "shared/core/cancel_token.h"
#include "shared/core/detached_task.h"
#include "shared/services/toast_service.h"
#include "shared/services/ui_clock.h"
#include "utils/logger.h"
#include "utils/next_signal.h"

#include <QPointer>

#include <iterator>

namespace vemora {

DubbingNotifier::DubbingNotifier(Container& container)
    : StateNotifier<DubbingState>(DubbingStateInitial{}), m_container(container),
      m_api(container.read(dubbingApiServiceProvider))
{
}

template<typename Edit>
void DubbingNotifier::edit(Edit&& change)
{
    const auto* editing = editingOf(state());
    if (!editing)
        return;
    DubbingStateEditing next = *editing;
    change(next);
    setState(std::move(next));
}

void DubbingNotifier::updateText(const QString& text)
{
    edit([&](DubbingStateEditing& e) { e.text = text; });
}

void DubbingNotifier::updateSpeaker(const Speaker& speaker)
{
    edit([&](DubbingStateEditing& e) {
        e.speaker = speaker;
        e.ttsResult.reset();
    });
}

void DubbingNotifier::updateSpeed(double speed)
{
    edit([&](DubbingStateEditing& e) { e.mixParams.voiceSpeed = speed; });
}

void DubbingNotifier::updateMixParams(const MixParams& params)
{
    edit([&](DubbingStateEditing& e) { e.mixParams = params; });
}

void DubbingNotifier::setProcessing(bool processing, const QString& message)
{
    edit([&](DubbingStateEditing& e) {
        e.isProcessing = processing;
        e.progress = 0;
        e.progressMessage = message;
    });
}

void DubbingNotifier::updateProgress(int progress, const QString& message)
{
    edit([&](DubbingStateEditing& e) {
        e.progress = progress;
        e.progressMessage = message;
    });
}

void DubbingNotifier::setTtsResult(const TtsResult& result)
{
    edit([&](DubbingStateEditing& e) {
        e.ttsResult = result;
        e.isProcessing = false;
        e.progress = 100;
        e.progressMessage.clear();
    });
}

void DubbingNotifier::setPendingBgm(const QString& url, const QString& name)
{
    edit([&](DubbingStateEditing& e) {
        e.pendingBgmUrl = url;
        e.pendingBgmName = name;
    });
}

void DubbingNotifier::clearPendingBgm()
{
    edit([&](DubbingStateEditing& e) {
        e.pendingBgmUrl.reset();
        e.pendingBgmName.reset();
    });
}

void DubbingNotifier::setBgmResult(const BgmResult& result)
{
    edit([&](DubbingStateEditing& e) {
        e.bgmResult = result;
        e.isProcessing = false;
        e.progress = 100;
        e.progressMessage.clear();
    });
}

void DubbingNotifier::removeBgm()
{
    edit([&](DubbingStateEditing& e) {
        e.bgmResult.reset();
        e.pendingBgmUrl.reset();
        e.pendingBgmName.reset();
    });
}

void DubbingNotifier::initEditing(std::optional<Speaker> speaker, const QString& text,
                                  std::optional<QString> draftId, double speed)
{
    ++m_generation;
    DubbingStateEditing e;
    e.draftId = std::move(draftId);
    e.text = text;
    e.speaker = std::move(speaker);
    e.mixParams = MixParams::initial(speed);
    setState(std::move(e));
}

void DubbingNotifier::reset()
{
    ++m_generation;
    m_container.read(ttsSnapshotProvider)->clear();
    m_container.read(mixSnapshotProvider)->clear();
    setState(DubbingStateInitial{});
}

void DubbingNotifier::clearError()
{
    if (const auto* error = std::get_if<DubbingStateError>(&state()))
        setState(DubbingStateEditing(error->previousState));
}

QCoro::Task<> DubbingNotifier::exportDubbing(std::optional<QString> sourceWorkId, QString title)
{
    if (const auto* error = std::get_if<DubbingStateError>(&state()))
        setState(DubbingStateEditing(error->previousState));
    const auto* editing = editingOf(state());
    if (!editing)
        co_return; // not open, or an export is running or done
    if (!editing->ttsResult) {
        setState(DubbingStateError{QStringLiteral("请先合成语音"), *editing, std::nullopt});
        co_return;
    }
    co_await doExport(*editing, 2, std::move(sourceWorkId), std::move(title));
}

QCoro::Task<> DubbingNotifier::doExport(DubbingStateEditing editing, int retriesLeft,
                                        std::optional<QString> sourceWorkId, QString title)
{
    QPointer<DubbingNotifier> self(this);
    const quint64 generation = m_generation;
    // The export's task may hold this notifier past the container (the window
    // closed meanwhile): nothing reads the container once it has ended.
    const std::weak_ptr<const void> containerAlive = m_container.lifetime();
    const auto api = m_api;
    const auto toast = m_container.read(toastServiceProvider);
    const auto profile = m_container.read(profileRefreshProvider);

    setState(DubbingStateExporting{ExportStep::mixing, 0,
                                   retriesLeft >= 2 ? QStringLiteral("准备中...") : QStringLiteral("重新准备中..."),
                                   std::nullopt});
    // The works there are before the export: should its answer break off,
    // only a work that is new or changed after this can be its result.
    const std::optional<WorkStamps> before = co_await readWorkStamps();
    if (!self || m_generation != generation || containerAlive.expired())
        co_return;

    const std::optional<QString> bgmId =
        editing.bgmResult ? std::optional<QString>(editing.bgmResult->bgmId) : std::nullopt;
    // Lambdas are bound to locals before they cross a co_await.
    DubbingApiService::ExportProgressCallback onProgress = [self, generation](const ExportProgressEvent& e) {
        if (self && self->m_generation == generation && std::holds_alternative<DubbingStateExporting>(self->state()))
            self->setState(DubbingStateExporting{e.step, e.percent, e.message, e.detail});
    };
    const QString ttsId = editing.ttsResult ? editing.ttsResult->ttsId : QString();
    auto result = co_await api->exportDubbing(ttsId, bgmId, editing.mixParams, title, editing.draftId, sourceWorkId,
                                              std::move(onProgress));
    // The dubbing was closed (and maybe another one opened) meanwhile: this
    // export's outcome belongs to no state that is shown any more.
    if (!self || m_generation != generation || containerAlive.expired())
        co_return;

    if (result.isOk()) {
        setState(DubbingStateExportCompleted{result.value().workId});
        if (profile->refreshProfile)
            profile->refreshProfile();
        co_return;
    }

    const ApiError error = result.error();
    if (retriesLeft > 0) {
        const bool ttsExpired = error.type() == ApiErrorType::ttsCacheExpired;
        const bool bgmExpired = error.type() == ApiErrorType::bgmCacheExpired && editing.bgmResult.has_value();
        if (ttsExpired || bgmExpired) {
            setState(DubbingStateEditing(editing));
            bool renewed = false;
            if (ttsExpired) {
                const auto tts = m_container.read(ttsServiceProvider);
                renewed = (co_await tts->synthesize()).has_value();
            } else {
                const auto bgm = m_container.read(bgmServiceProvider);
                renewed = (co_await bgm->parse(editing.bgmResult->bgmName, editing.bgmResult->bgmUrl)).has_value();
            }
            if (!self || m_generation != generation || containerAlive.expired())
                co_return;
            if (const auto* now = editingOf(state())) {
                if (renewed) {
                    co_await doExport(*now, retriesLeft - 1, std::move(sourceWorkId), std::move(title));
                    co_return;
                }
                // The renewal gave nothing: the user stays in the editing
                // state, where further edits and a new export work, and is
                // told why. A failed synthesis has shown its own toast.
                if (!ttsExpired)
                    toast->show(error.toString(), std::chrono::milliseconds(ttsFailureToastMs(error.toString())));
                log.w(QStringLiteral("[DubbingNotifier] export stopped: renewal failed after ") + error.toString());
                co_return;
            }
        }
    }
    if (error.type() == ApiErrorType::networkError || error.type() == ApiErrorType::connectionTimeout) {
        // The answer broke off (or was given up), but the backend may have
        // finished and saved the work (and taken a use), or may still do so:
        // exporting again would pay twice. The works list tells when it can;
        // meanwhile the export shows that it is looking.
        ExportLook look;
        if (before) {
            const auto* exporting = std::get_if<DubbingStateExporting>(&state());
            setState(DubbingStateExporting{exporting ? exporting->step : ExportStep::saving, 0,
                                           QStringLiteral("正在确认作品是否已保存..."), std::nullopt, true});
            QCoro::Task<ExportLook> confirming = confirmExportedWork(title, *before);
            look = co_await std::move(confirming);
        }
        if (!self || m_generation != generation || containerAlive.expired())
            co_return;
        if (look.workId) {
            log.i(QStringLiteral("[DubbingNotifier] export answer broke off; the work was saved: ") + *look.workId);
            toast->show(QStringLiteral("网络连接中断，作品已保存"));
            setState(DubbingStateExportCompleted{*look.workId});
            if (profile->refreshProfile)
                profile->refreshProfile();
            co_return;
        }
        if (look.sessionEnded || !m_container.read(isAuthenticatedProvider)->state()) {
            // The session has ended (signed out, or its sign-in refused): the
            // works list cannot be read, and the network is no reason to
            // give. The sign-in page says what there is to do.
            log.i(QStringLiteral("[DubbingNotifier] export answer broke off and the session ended; its outcome "
                                 "is not looked for: ")
                  + error.toString());
            setState(DubbingStateEditing(editing));
            co_return;
        }
        // Not found in time (or the list could not be read): nothing proves
        // the work was saved, nor that it was not.
        const QString message = DubbingApiService::isOverallLimit(error)
                                    ? QStringLiteral("导出超时，无法确认作品是否已保存，请稍后在作品列表中查看")
                                    : QStringLiteral("网络中断，无法确认作品是否已保存，请稍后在作品列表中查看");
        setState(DubbingStateError{message, editing, api_error_type::type(error.type())});
        co_return;
    }
    setState(DubbingStateError{error.toString(), editing, api_error_type::type(error.type())});
}

namespace {

QString workStamp(const Work& work) { return work.updatedAt.value_or(work.createdAt.value_or(QString())); }

} // namespace

QCoro::Task<std::optional<DubbingNotifier::WorkStamps>> DubbingNotifier::readWorkStamps()
{
    const auto works = m_container.read(workApiServiceProvider);
    const auto page = co_await works->getWorks(QString());
    if (page.isErr()) {
        log.w(QStringLiteral("[DubbingNotifier] works list before an export: ") + page.error().toString());
        co_return std::nullopt;
    }
    WorkStamps stamps;
    for (const Work& work : page.value().data)
        stamps.insert(work.id, workStamp(work));
    co_return stamps;
}

namespace {

using std::chrono::milliseconds;

// The times of the looks, counted from the start of the looking: at once,
// then after each pause in turn.
constexpr std::array<milliseconds, DubbingNotifier::kExportLookPauses.size() + 1> exportLookTimes()
{
    std::array<milliseconds, DubbingNotifier::kExportLookPauses.size() + 1> times{};
    for (std::size_t i = 0; i < DubbingNotifier::kExportLookPauses.size(); ++i)
        times[i + 1] = times[i] + DubbingNotifier::kExportLookPauses[i];
    return times;
}
constexpr auto kExportLookTimes = exportLookTimes();
static_assert(kExportLookTimes.back() == DubbingNotifier::kExportLookBound,
              "the last look is due at the bound");

QCoro::Task<> sleepThenEnd(std::shared_ptr<UiClock> clock, milliseconds pause, std::shared_ptr<CancelToken> over)
{
    QCoro::Task<> sleeping = clock->sleep(pause);
    co_await std::move(sleeping);
    over->cancel();
}

// Sleeps `pause` on `clock`, or ends on the next turn of the event loop once
// `early` is cancelled (at once when it already is).
QCoro::Task<> sleepUnless(std::shared_ptr<UiClock> clock, milliseconds pause, std::shared_ptr<CancelToken> early)
{
    if (early->isCancelled())
        co_return;
    const auto over = CancelToken::create();
    QObject::connect(
        early.get(), &CancelToken::cancelled, over.get(), [end = over.get()] { end->cancel(); },
        Qt::QueuedConnection);
    detach(sleepThenEnd(std::move(clock), pause, over), QStringLiteral("pause between looks at the works list"));
    if (!over->isCancelled())
        co_await nextSignal(over.get(), &CancelToken::cancelled);
}

} // namespace

QCoro::Task<DubbingNotifier::ExportLook> DubbingNotifier::confirmExportedWork(QString title, WorkStamps before)
{
    QPointer<DubbingNotifier> self(this);
    const quint64 generation = m_generation;
    const std::weak_ptr<const void> containerAlive = m_container.lifetime();
    // A newer look (or none) ends this one.
    const std::shared_ptr<bool> ended = std::make_shared<bool>(false);
    if (m_exportCheckEnded)
        *m_exportCheckEnded = true;
    m_exportCheckEnded = ended;
    // Cancelled as the session ends: no further look is made, and a pause
    // under way ends.
    const auto sessionEnded = CancelToken::create();
    const auto signedIn = m_container.read(isAuthenticatedProvider);
    QObject::connect(signedIn.get(), &Notifier::stateChanged, sessionEnded.get(),
                     [signedIn = signedIn.get(), sessionEnded = sessionEnded.get()] {
                         if (!signedIn->state())
                             sessionEnded->cancel(QStringLiteral("signed out"));
                     });
    const auto stillLooking = [&] {
        if (!signedIn->state())
            sessionEnded->cancel(QStringLiteral("signed out"));
        return self && self->m_generation == generation && !containerAlive.expired() && !*ended
               && !sessionEnded->isCancelled();
    };
    const auto works = m_container.read(workApiServiceProvider);
    const auto clock = m_container.read(uiClockProvider);
    const qint64 started = clock->nowMs();
    const auto elapsed = [&] { return milliseconds(clock->nowMs() - started); };
    const std::size_t last = kExportLookTimes.size() - 1;
    ExportLook look;
    // `due`: the scheduled time the coming look is made for.
    for (std::size_t due = 0; stillLooking();) {
        QCoro::Task<std::optional<QString>> finding = findExportedWork(works, title, before);
        look.workId = co_await std::move(finding);
        if (look.workId || !stillLooking() || due == last)
            break;
        // The first time still ahead; when a slow read has overrun them
        // all, the last look goes at once.
        std::size_t next = due + 1;
        while (next < last && kExportLookTimes[next] < elapsed())
            ++next;
        due = next;
        // A timer may end a little early: the rest is slept as well, as long
        // as the clock moves at all.
        for (milliseconds left = kExportLookTimes[due] - elapsed(); left > milliseconds(0) && stillLooking();
             left = kExportLookTimes[due] - elapsed()) {
            const qint64 sleptFrom = clock->nowMs();
            QCoro::Task<> sleeping = sleepUnless(clock, left, sessionEnded);
            co_await std::move(sleeping);
            if (clock->nowMs() == sleptFrom)
                break;
        }
    }
    look.sessionEnded = sessionEnded->isCancelled() && !look.workId;
    if (look.sessionEnded)
        log.i(QStringLiteral("[DubbingNotifier] the session ended: no further look at the works list"));
    if (self && self->m_exportCheckEnded == ended)
        self->m_exportCheckEnded.reset();
    co_return look;
}

void DubbingNotifier::endExportCheck()
{
    if (m_exportCheckEnded)
        *m_exportCheckEnded = true;
    m_exportCheckEnded.reset();
}

QCoro::Task<std::optional<QString>> DubbingNotifier::findExportedWork(std::shared_ptr<WorkApiService> works,
                                                                      QString title, WorkStamps before)
{
    QCoro::Task<ApiResult<WorkListResponse>> reading = works->getWorks(QString());
    const ApiResult<WorkListResponse> page = co_await std::move(reading);
    if (page.isErr()) {
        log.w(QStringLiteral("[DubbingNotifier] works list after a broken export: ") + page.error().toString());
        co_return std::nullopt;
    }
    for (const Work& work : page.value().data) {
        if (!work.isCompleted() || work.name() != title)
            continue;
        const auto was = before.constFind(work.id);
        if (was == before.constEnd() || *was != workStamp(work))
            co_return work.id;
    }
    co_return std::nullopt;
}

const Provider<DubbingNotifier> dubbingProvider{
    "dubbingProvider", [](Container& c) { return std::make_shared<DubbingNotifier>(c); }};

std::optional<TtsResult> ttsResultOf(const DubbingState& state)
{
    const auto* e = editingOf(state);
    return e ? e->ttsResult : std::nullopt;
}

std::optional<BgmResult> bgmResultOf(const DubbingState& state)
{
    const auto* e = editingOf(state);
    return e ? e->bgmResult : std::nullopt;
}

std::optional<Speaker> currentSpeakerOf(const DubbingState& state)
{
    const auto* e = editingOf(state);
    return e ? e->speaker : std::nullopt;
}

bool hasPendingBgm(const DubbingState& state)
{
    const auto* e = editingOf(state);
    return e && e->pendingBgmUrl && !e->pendingBgmUrl->isEmpty();
}

bool isDubbingProcessing(const DubbingState& state)
{
    if (const auto* e = editingOf(state))
        return e->isProcessing;
    return std::holds_alternative<DubbingStateExporting>(state);
}

bool isAppBusy(const DubbingState& state, bool previewPlayerLoading, bool previewPreparing)
{
    return isDubbingProcessing(state) || previewPlayerLoading || previewPreparing;
}

QList<Speaker> topBarSpeakers(const SpeakerState& speakers, const std::optional<Speaker>& current)
{
    if (speakers.categories.isEmpty())
        return current ? QList<Speaker>{*current} : QList<Speaker>{};
    QList<Speaker> list = speakers.getSpeakersForCategory(speakers.categories.first().id);
    if (!current)
        return list;
    for (const Speaker& s : list) {
        if (s.id == current->id)
            return list;
    }
    list.prepend(*current);
    return list;
}

} // namespace vemora
