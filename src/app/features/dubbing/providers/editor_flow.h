#pragma once

#include "features/dubbing/models/dubbing_state.h"
#include "features/profile/models/draft_param.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <any>
#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class AudioPlayerNotifier;
class DubbingNotifier;

// What the editor's flow asks of the screen it runs on: its dialogs, its
// routes and whether it is still shown. The editor page is one; tests give
// a scripted one.
class DubbingEditorHost {
public:
    enum class LeaveChoice { saveDraft, exitDirectly, stay };

    virtual ~DubbingEditorHost() = default;

    // Not disposed (the page's operations make no further change once it is).
    virtual bool isDisposed() const = 0;
    // Not disposed and still on the router's stack.
    virtual bool isMounted() const = 0;
    // The script as typed.
    virtual QString script() const = 0;

    // Whether to keep the dubbing as a draft on leaving.
    virtual QCoro::Task<LeaveChoice> askLeaveChoice() = 0;
    // The same question when the window is being closed, over the whole
    // window (the editor may lie under another page then).
    virtual QCoro::Task<LeaveChoice> askLeaveChoiceOverWindow() { return askLeaveChoice(); }
    // The work's title, prefilled with `defaultTitle`; none when cancelled.
    virtual QCoro::Task<std::optional<QString>> askTitle(QString defaultTitle) = 0;
    // The warning that an export uses up a dubbing use; true to go on.
    virtual QCoro::Task<bool> confirmDownloadHint() = 0;
    // Shows the export's progress; completes once the dialog has closed.
    // `exportRunning` tells it whether the export call has not returned yet.
    virtual QCoro::Task<> showExportProgress(std::function<bool()> exportRunning) = 0;
    // Has the progress dialog look at the state again.
    virtual void refreshExportProgress() = 0;
    // The "保存中..." dialog the user cannot dismiss.
    virtual void showSaving() = 0;
    virtual void hideSaving() = 0;

    virtual void startLogin() = 0;
    // Opens the package purchase; true when a package was bought.
    virtual QCoro::Task<bool> buyPackage() = 0;
    // Pops the editor with `result`.
    virtual void close(std::any result) = 0;
    // Replaces the editor by the works list with `extra`.
    virtual void replaceWithWorks(QVariantMap extra) = 0;
    // Closes the application's window (which quits it).
    virtual void closeWindow() = 0;
    // The user chose to stay: the window's close is off, for every screen
    // that was asked about it.
    virtual void cancelWindowClose() {}
};

// The editor's leaving and exporting: which export may start, the title and
// hint, the export behind its progress dialog, where a finished export leads,
// the quota road with its repeated export, and saving on the way out. The
// dialogs follow one another on their own close, not on timers.
class DubbingEditorFlow : public QObject {
public:
    // How the editor was opened.
    struct Opening {
        bool finishedWork = false; // on a finished work (not new, a template or a draft)
        bool freeRevision = false; // ...to be revised for free
        QString workId;            // that work's id
    };

    DubbingEditorFlow(Container& container, DubbingEditorHost& host, Opening opening, QObject* parent = nullptr);
    ~DubbingEditorFlow() override;

    // Why an export may not start now (the toast), or none.
    std::optional<QString> exportRefusal() const;
    // The title of the last export started, kept for the repeat after a purchase.
    std::optional<QString> retryTitle() const { return m_retryTitle; }
    // The export call has not returned yet.
    bool isExporting() const { return m_exporting; }

    // The download button; with `retryTitle` neither the title nor the hint is asked.
    QCoro::Task<> handleExport(std::optional<QString> retryTitle = std::nullopt);
    // The back button and every back request.
    QCoro::Task<> handleBack();
    // The window is being closed: true when it may close now. With a script
    // the leave question is asked first (over the window, answered later):
    // a saved draft or "直接退出" closes the window then, anything else keeps
    // it. While the question is open, and after leaving was chosen, the end
    // of an export waits: the window closes over it, or it is shown once the
    // close is off. During a leave the back button started, nothing is
    // asked: the window closes once the leave is done, and the question
    // comes only if its draft could not be saved.
    bool allowWindowClose();
    // The window's close is off: leaving must be chosen again, and an
    // export's end held back meanwhile is shown.
    void windowCloseCancelled();

private:
    void onStateChanged();
    void handleExportStateChange(const DubbingState& previous, const DubbingState& next);
    QCoro::Task<> saveAndExit();
    QCoro::Task<> saveUnsavedDraftAndExit();
    // The leave the back button started has ended: the editor goes when
    // `left`, and a window close that came meanwhile is carried out (or,
    // when the editor stays, asked about).
    void leaveEnded(bool left);
    // Saves the draft behind the saving dialog and says how it went; asks
    // for the sign-in instead when signed out. True when it was saved.
    QCoro::Task<bool> saveDraft();
    // Sends the dubbing as an "unsaved" record when signed in.
    QCoro::Task<> saveUnsavedDraft();
    QCoro::Task<> askBeforeWindowCloses();
    // Runs the editor's answer to an export's end, or holds it while the
    // window is about to close.
    void onExportEnd(std::function<void()> answer);
    // What a draft keeps: the editing state, or the one the export started
    // from while an export runs or has ended.
    std::optional<DubbingStateEditing> leavingState() const;
    QCoro::Task<> buyAndExportAgain();
    // Shows the progress dialog and counts it open until it has closed.
    QCoro::Task<> runProgressDialog();
    // Runs `step` once no progress dialog is open (at once when none is).
    void afterProgressCloses(std::function<void()> step);
    void toast(const QString& text) const;

    Container& m_container;
    DubbingEditorHost& m_host;
    std::shared_ptr<DubbingNotifier> m_dubbing;
    std::shared_ptr<AudioPlayerNotifier> m_player;
    Opening m_opening;

    DubbingState m_previousState;
    std::optional<QString> m_retryTitle;
    bool m_exporting = false;
    bool m_askingBeforeClose = false;
    bool m_closeAnswered = false; // the user chose to leave: the window may close
    bool m_leaving = false;       // the back button's leave (its save) is under way
    bool m_closeWhenLeft = false; // ...and the window was closed meanwhile
    std::function<void()> m_heldExportEnd;
    std::optional<DubbingStateEditing> m_exportedFrom; // the last export's editing state
    // The draft a save of this editor made (or found), and a new draft whose
    // save lost its answer: the next save updates the one or looks for the other.
    std::optional<QString> m_savedDraftId;
    std::optional<DraftParam> m_unconfirmedDraft;
    int m_openProgressDialogs = 0;
    std::function<void()> m_afterProgress;
};

} // namespace vemora
