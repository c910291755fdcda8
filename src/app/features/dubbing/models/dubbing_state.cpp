/*
 * Builds the result records kept in the editing state from backend responses, and renders the
 * dubbing state as text. The state is a variant, so its text form picks one branch by the
 * alternative held. The error branch reuses the editing renderer, which in turn calls the records'
 * own text methods.
 */
#include "features/dubbing/models/dubbing_state.h"

namespace vemora {

namespace {

// An absent value prints as null and a present but empty one as nothing, so the two can be told
// apart in the output.
QString opt(const std::optional<QString>& v) { return v ? *v : QStringLiteral("null"); }

template<typename T>
QString optRecord(const std::optional<T>& v)
{
    return v ? v->toString() : QStringLiteral("null");
}

QString boolText(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }

QString editingText(const DubbingStateEditing& e)
{
    // The order of the chained calls matters, since arg fills the lowest-numbered marker still
    // left in the text.
    return QStringLiteral("DubbingState.editing(draftId: %1, text: %2, speaker: %3, ttsResult: %4, bgmResult: %5, "
                          "pendingBgmUrl: %6, pendingBgmName: %7, mixParams: %8, isProcessing: %9, progress: %10, "
                          "progressMessage: %11)")
        .arg(opt(e.draftId), e.text, optRecord(e.speaker), optRecord(e.ttsResult), optRecord(e.bgmResult),
             opt(e.pendingBgmUrl), opt(e.pendingBgmName), e.mixParams.toString(), boolText(e.isProcessing))
        .arg(e.progress)
        .arg(e.progressMessage);
}

} // namespace

TtsResult TtsResult::fromResponse(const TtsResponse& r)
{
    // The values are matched to the fields by position, so this list must follow the declaration
    // order of TtsResult.
    return {r.ttsId, r.peaks, r.peaksPerSecond, r.durationMs, r.expiresAt};
}

QString TtsResult::toString() const
{
    // Only the number of peaks is printed, which keeps the text short however long the audio is.
    return QStringLiteral("TtsResult(ttsId: %1, peaks: %2 values, peaksPerSecond: %3, durationMs: %4, expiresAt: %5)")
        .arg(ttsId)
        .arg(peaks.size())
        .arg(peaksPerSecond)
        .arg(durationMs)
        .arg(expiresAt.toString(Qt::ISODateWithMs));
}

BgmResult BgmResult::fromResponse(const BgmParseResponse& r, const QString& bgmUrl, const QString& bgmName)
{
    // The address and the name come from the caller; the rest is copied from the response, again
    // by position in the struct.
    return {r.bgmId, bgmUrl, bgmName, r.peaks, r.peaksPerSecond, r.durationMs, r.expiresAt};
}

QString BgmResult::toString() const
{
    return QStringLiteral("BgmResult(bgmId: %1, bgmUrl: %2, bgmName: %3, peaks: %4 values, peaksPerSecond: %5, "
                          "durationMs: %6, expiresAt: %7)")
        .arg(bgmId, bgmUrl, bgmName)
        .arg(peaks.size())
        .arg(peaksPerSecond)
        .arg(durationMs)
        .arg(expiresAt.toString(Qt::ISODateWithMs));
}

QString toString(const DubbingState& state)
{
    // The lambda is compiled once for each alternative of the variant. A new alternative without a
    // branch of its own would fall into the last else, and would compile only if it had the fields
    // of the error state.
    return std::visit(
        [](const auto& s) -> QString {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, DubbingStateInitial>) {
                return QStringLiteral("DubbingState.initial()");
            } else if constexpr (std::is_same_v<S, DubbingStateEditing>) {
                return editingText(s);
            } else if constexpr (std::is_same_v<S, DubbingStateExporting>) {
                // The last three texts go in with one arg call, so a marker inside the message is
                // not taken for the place of the detail. The fifth text is empty unless the save
                // is being confirmed, and its marker follows the fourth directly so that no stray
                // comma is left.
                return QStringLiteral("DubbingState.exporting(step: %1, percent: %2, message: %3, detail: %4%5)")
                    .arg(exportStepName(s.step))
                    .arg(s.percent)
                    .arg(s.message,
                         s.detail ? QStringLiteral("ExportProgressDetail(loaded: %1, total: %2)")
                                        .arg(s.detail->loaded)
                                        .arg(s.detail->total)
                                  : QStringLiteral("null"),
                         s.confirmingSave ? QStringLiteral(", confirmingSave: true") : QString());
            } else if constexpr (std::is_same_v<S, DubbingStateExportCompleted>) {
                return QStringLiteral("DubbingState.exportCompleted(workId: %1)").arg(s.workId);
            } else {
                // The text of the earlier editing state is nested whole, so an error still shows
                // the draft and mix settings it arose from.
                return QStringLiteral("DubbingState.error(message: %1, previousState: %2, errorType: %3)")
                    .arg(s.message, editingText(s.previousState), opt(s.errorType));
            }
        },
        state);
}

} // namespace vemora
