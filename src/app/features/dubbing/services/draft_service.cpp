#include "features/dubbing/services/draft_service.h"

#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/services/script_conversion.h"
#include "features/profile/services/work_api_service.h"
#include "utils/logger.h"

namespace vemora {

namespace {
// The speaker a draft names when the dubbing has none.
constexpr qint64 kDefaultDraftSpeakerId = 1;
} // namespace

DraftParam DraftService::buildDraftParam(const QString& text, const DubbingStateEditing* from) const
{
    const auto dubbing = m_container.read(dubbingProvider);
    const DubbingState state = dubbing->state();
    const auto* editing = from ? from : editingOf(state);

    DraftParam p;
    p.dubbingName = script_conversion::dubbingName(text);
    // Without a speaker the draft names speaker 1, as stored drafts and the
    // backend expect.
    p.speakerId = editing && editing->speaker ? editing->speaker->id : kDefaultDraftSpeakerId;
    p.text = text;
    p.textLen = script_conversion::dubbingLength(text);
    p.mix = editing ? editing->mixParams : MixParams::initial();
    if (editing && editing->pendingBgmUrl) {
        p.bgmName = editing->pendingBgmName.value_or(QString());
        p.bgmUrl = *editing->pendingBgmUrl;
    } else if (editing && editing->bgmResult) {
        p.bgmName = editing->bgmResult->bgmName;
        p.bgmUrl = editing->bgmResult->bgmUrl;
    }
    p.sampleRate = editing && editing->speaker ? editing->speaker->maxSampleRate : 24000;
    return p;
}

namespace {

// Whether `work` holds the draft body `param` (as the backend gives it back).
bool holds(const Work& work, const DraftParam& param)
{
    if (!work.param)
        return false;
    TemplateParam sent = TemplateParam::fromJson(param.toJson());
    // Keys a draft does not send, whatever the backend adds.
    sent.audioUrl = work.param->audioUrl;
    sent.audioLen = work.param->audioLen;
    sent.codec = work.param->codec;
    return sent == *work.param;
}

} // namespace

QCoro::Task<bool> DraftService::save(QString text, std::optional<QString> draftId,
                                     std::optional<DubbingStateEditing> from)
{
    QCoro::Task<DraftSaveResult> saving = saveChecked(std::move(text), std::move(draftId), std::move(from));
    const DraftSaveResult result = co_await std::move(saving);
    co_return result.outcome == ChangeOutcome::done;
}

QCoro::Task<DraftSaveResult> DraftService::saveChecked(QString text, std::optional<QString> draftId,
                                                       std::optional<DubbingStateEditing> from,
                                                       std::optional<DraftParam> unconfirmed)
{
    DraftSaveResult result;
    if (text.isEmpty())
        co_return result;
    DraftParam param;
    try {
        param = buildDraftParam(text, from ? &*from : nullptr);
    } catch (const std::exception& e) {
        log.d(QStringLiteral("[DraftService] Save draft failed: ") + QString::fromUtf8(e.what()));
        co_return result;
    }
    const auto api = m_container.read(workApiServiceProvider);
    // Lambdas and calls are bound to locals before they cross a co_await.
    if (!draftId && unconfirmed) {
        // An earlier save may have made the draft: update that one.
        const DraftParam earlier = *unconfirmed;
        std::function<bool(const Work&)> isEarlier = [earlier](const Work& w) {
            return w.isDraft() && holds(w, earlier);
        };
        QCoro::Task<WorkLookup> looking = api->findWork(true, std::move(isEarlier));
        const WorkLookup lookup = co_await std::move(looking);
        if (lookup.item) {
            draftId = lookup.item->id;
        } else if (!lookup.complete) {
            log.w(QStringLiteral("[DraftService] an earlier draft may exist; the drafts list cannot tell"));
            result.outcome = ChangeOutcome::unknown;
            result.unconfirmed = earlier;
            co_return result;
        }
    }
    if (draftId) {
        const QString id = *draftId;
        result.draftId = id;
        QCoro::Task<ApiResult<ApiVoid>> updating = api->updateDraft(id, param);
        const ApiResult<ApiVoid> updated = co_await std::move(updating);
        if (updated.isOk()) {
            result.outcome = ChangeOutcome::done;
            co_return result;
        }
        if (!leavesOutcomeOpen(updated.error())) {
            log.d(QStringLiteral("[DraftService] Save draft failed: ") + updated.error().toString());
            co_return result;
        }
        // The answer was lost: the draft in the list shows whether it changed.
        std::function<bool(const Work&)> isThisDraft = [id](const Work& w) {
            return w.id == id;
        };
        QCoro::Task<WorkLookup> looking = api->findWork(true, std::move(isThisDraft));
        const WorkLookup lookup = co_await std::move(looking);
        if (lookup.item)
            result.outcome = holds(*lookup.item, param) ? ChangeOutcome::done : ChangeOutcome::failed;
        else
            result.outcome = lookup.complete ? ChangeOutcome::failed : ChangeOutcome::unknown;
        co_return result;
    }
    QCoro::Task<ApiResult<QString>> creating = api->createDraft(param, QStringLiteral("draft"));
    const ApiResult<QString> created = co_await std::move(creating);
    if (created.isOk()) {
        result.outcome = ChangeOutcome::done;
        result.draftId = created.value();
        co_return result;
    }
    if (!leavesOutcomeOpen(created.error())) {
        log.d(QStringLiteral("[DraftService] Save draft failed: ") + created.error().toString());
        co_return result;
    }
    // The answer was lost: a draft with this body that the list has is this
    // save's (or one just like it, which keeps the same dubbing).
    std::function<bool(const Work&)> isThisBody = [param](const Work& w) {
        return w.isDraft() && holds(w, param);
    };
    QCoro::Task<WorkLookup> looking = api->findWork(true, std::move(isThisBody));
    const WorkLookup lookup = co_await std::move(looking);
    if (lookup.item) {
        result.outcome = ChangeOutcome::done;
        result.draftId = lookup.item->id;
    } else {
        // Not listed (yet), or the list cannot tell: the next save looks again first.
        result.outcome = lookup.complete ? ChangeOutcome::failed : ChangeOutcome::unknown;
        result.unconfirmed = param;
    }
    co_return result;
}

QCoro::Task<> DraftService::saveUnsaved(QString text, std::optional<DubbingStateEditing> from)
{
    if (text.isEmpty())
        co_return;
    try {
        const DraftParam param = buildDraftParam(text, from ? &*from : nullptr);
        const auto api = m_container.read(workApiServiceProvider);
        co_await api->createDraft(param, QStringLiteral("unsaved"));
    } catch (const std::exception& e) {
        log.d(QStringLiteral("[DraftService] Save unsaved draft failed: ") + QString::fromUtf8(e.what()));
    }
}

const Provider<DraftService> draftServiceProvider{
    "draftServiceProvider", [](Container& c) { return std::make_shared<DraftService>(c); },
    ProviderLifetime::autoDispose};

} // namespace vemora
