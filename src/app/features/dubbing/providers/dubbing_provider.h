#pragma once

#include "features/dubbing/models/dubbing_state.h"
#include "features/speaker/models/speaker_state.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>
#include <QHash>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class DubbingApiService;
class WorkApiService;

// How the editor asks for the signed-in user's profile to be fetched again
// after an export (the remaining dubbing uses follow it). The profile state
// provides the real one.
struct ProfileRefresh {
    std::function<void()> refreshProfile;
};

inline const Provider<ProfileRefresh> profileRefreshProvider{
    "profileRefreshProvider", [](Container&) { return std::make_shared<ProfileRefresh>(); }};

// Owns the state of the one dubbing being edited, and exports it.
class DubbingNotifier : public StateNotifier<DubbingState> {
    Q_OBJECT
public:
    explicit DubbingNotifier(Container& container);

    // Editing operations: each acts on an editing state only and does nothing
    // in any other variant.
    void updateText(const QString& text);
    void updateSpeaker(const Speaker& speaker);
    void updateSpeed(double speed);
    void updateMixParams(const MixParams& params);
    void setProcessing(bool processing, const QString& message);
    void updateProgress(int progress, const QString& message);
    void setTtsResult(const TtsResult& result);
    void setPendingBgm(const QString& url, const QString& name);
    void clearPendingBgm();
    void setBgmResult(const BgmResult& result);
    void removeBgm();

    // A new editing state with the default mix settings and the given speed.
    void initEditing(std::optional<Speaker> speaker, const QString& text, std::optional<QString> draftId = {},
                     double speed = 1.0);
    // Clears both snapshots, then goes back to the initial state.
    void reset();

    // Exports the edited dubbing to a work; completes when the export has
    // ended in exportCompleted or error (or was not started). Retries twice
    // when the backend has dropped the synthesis or the analysed music. An
    // export cannot be cancelled: it costs a dubbing use once the backend
    // has saved the work, which it may do before it reports anything.
    QCoro::Task<> exportDubbing(std::optional<QString> sourceWorkId, QString title);
    // Back from the error variant to its previous editing state.
    void clearError();

    // Changes whenever a new dubbing is opened or the dubbing is reset: a
    // reply that arrives for an older dubbing is not stored into the new one.
    quint64 generation() const { return m_generation; }

    // When an export's answer breaks off, the backend may still be saving
    // the work: it finishes one within seconds of its last step. The works
    // list is looked at on a schedule counted from the start of the looking:
    // at once, then at the sums of these pauses (2, 5, 10 and 18 s, the last
    // being kExportLookBound). After a read, the next look waits for the first
    // of those times that has not passed yet; a time that passed during a slow
    // read is skipped (no look is made up for it), so there is at most one look
    // per time. A last look starts at or after kExportLookBound: when a slow
    // read overran it without a look having started at or after it, one more
    // look goes at once. The first look that finds the work ends the looking;
    // so do the end of the dubbing, of its editor or of the session.
    static constexpr std::array<std::chrono::milliseconds, 4> kExportLookPauses{
        std::chrono::milliseconds(2000), std::chrono::milliseconds(3000), std::chrono::milliseconds(5000),
        std::chrono::milliseconds(8000)};
    static constexpr std::chrono::milliseconds kExportLookBound{18000};
    // The editor that waits for the export is going: a look at the works
    // list still running ends at its next step, and the export ends as one
    // whose outcome is unknown.
    void endExportCheck();

private:
    QCoro::Task<> doExport(DubbingStateEditing editing, int retriesLeft, std::optional<QString> sourceWorkId,
                           QString title);
    // Each finished work's id with the time it was last changed, as the
    // works list gives them; none when the list cannot be read.
    using WorkStamps = QHash<QString, QString>;
    QCoro::Task<std::optional<WorkStamps>> readWorkStamps();
    // What looking for a broken export's work came to: the work's id, or
    // none; `sessionEnded` when the session ended (signed out, or its sign-in
    // refused) before the work was found.
    struct ExportLook {
        std::optional<QString> workId;
        bool sessionEnded = false;
    };
    // After an export whose answer broke off: looks at the works list until
    // the export's work is found, the schedule is over, or the looking is
    // ended (the dubbing reset, its editor gone, or the session ended: a
    // pause then ends at once and no further look is made).
    // Without the works from before the export an older work of the same
    // title (it comes from the script) could not be told from this export's,
    // so the caller does not look then.
    QCoro::Task<ExportLook> confirmExportedWork(QString title, WorkStamps before);
    // One look: the id of a finished work with the export's title that is
    // not among `before` or has changed since (a revised work keeps its id);
    // none when there is none or the list cannot be read.
    static QCoro::Task<std::optional<QString>> findExportedWork(std::shared_ptr<WorkApiService> works, QString title,
                                                                WorkStamps before);
    template<typename Edit>
    void edit(Edit&& change);

    Container& m_container;
    std::shared_ptr<DubbingApiService> m_api;
    quint64 m_generation = 0;
    // Set to end the look at the works list that runs (none when none runs).
    std::shared_ptr<bool> m_exportCheckEnded;
};

extern const Provider<DubbingNotifier> dubbingProvider;

// Values derived from the dubbing state.
std::optional<TtsResult> ttsResultOf(const DubbingState& state);
std::optional<BgmResult> bgmResultOf(const DubbingState& state);
std::optional<Speaker> currentSpeakerOf(const DubbingState& state);
bool hasPendingBgm(const DubbingState& state);
// True while a synthesis or analysis runs, and for the whole of an export.
bool isDubbingProcessing(const DubbingState& state);
// The dubbing is processing, the preview player is loading, or a preview is being prepared.
bool isAppBusy(const DubbingState& state, bool previewPlayerLoading, bool previewPreparing);
// The quick-pick speakers: the first category's cached speakers, with the
// current speaker in front when it is not among them.
QList<Speaker> topBarSpeakers(const SpeakerState& speakers, const std::optional<Speaker>& current);

} // namespace vemora
