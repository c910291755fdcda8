#pragma once

#include "features/dubbing/models/dubbing_edit_entry.h"
#include "shared/widgets/overlay_dialog.h"
#include "features/profile/pages/work_list_page.h"
#include "shared/features/share/models/shareable_dubbing.h"

#include <optional>

namespace vemora {

// The signed-in user's finished works: the works tab ("works") and the
// pushed page ("myWorks", with batch deletion). Plays, sends, downloads and
// reopens works, and opens the share dialog of a work just exported (once
// the toast on screen has been read).
class MyWorksPage : public WorkListPage {
    Q_OBJECT
public:
    struct Inputs {
        bool showShareDialog = false;
        std::optional<QString> workId;
        bool enableBatchDelete = false;
    };

    MyWorksPage(AppRouter& router, Inputs inputs, QWidget* parent = nullptr);

    const Inputs& inputs() const { return m_inputs; }
    bool isEditing() const { return m_editing; }
    bool hasPendingShare() const { return m_pendingShare; }
    const std::optional<QString>& shareWorkId() const { return m_shareWorkId; }
    // The edit-mode choice while it is open.
    OverlayDialog* editModeDialog() const { return m_editModeDialog; }

    // The action buttons' handlers.
    void playWork(const Work& work);
    void downloadWork(const Work& work);
    void sendToDevice(const Work& work);
    QCoro::Task<> editWork(Work work);

protected:
    void addActions(WorkItemConfig& config, const Work& work) override;
    QWidget* buildEmptyView() override;

private:
    // Opens the share dialog once a loaded list with works arrives while one is pending.
    void shareIfPending();
    // Opens the share dialog of an exported work once the toast on screen
    // (the export's outcome) has had its reading time.
    QCoro::Task<> shareWhenRead(ShareableDubbing dubbing);
    QCoro::Task<std::optional<DubbingEditMode>> showEditModeSheet();

    Inputs m_inputs;
    bool m_pendingShare = false;
    quint64 m_ownDownloads = 0; // the user's own downloads: one ends a share still waiting
    std::optional<QString> m_shareWorkId;
    bool m_editing = false;
    QPointer<OverlayDialog> m_editModeDialog;
};

} // namespace vemora
