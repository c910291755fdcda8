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

QCoro::Task<bool> DraftService::save(QString text, std::optional<QString> draftId,
                                     std::optional<DubbingStateEditing> from)
{
    if (text.isEmpty())
        co_return false;
    try {
        const DraftParam param = buildDraftParam(text, from ? &*from : nullptr);
        const auto api = m_container.read(workApiServiceProvider);
        if (draftId)
            co_return (co_await api->updateDraft(*draftId, param)).isOk();
        co_return (co_await api->createDraft(param, QStringLiteral("draft"))).isOk();
    } catch (const std::exception& e) {
        log.d(QStringLiteral("[DraftService] Save draft failed: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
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
