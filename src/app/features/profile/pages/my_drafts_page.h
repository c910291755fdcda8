#pragma once

#include "features/profile/pages/work_list_page.h"

namespace vemora {

// The drafts box ("myDrafts"): the drafts saved from the editor, each
// reopened in the editor by "分享" or "去制作".
class MyDraftsPage : public WorkListPage {
    Q_OBJECT
public:
    explicit MyDraftsPage(AppRouter& router, QWidget* parent = nullptr);

    // Opens the draft in the editor and refreshes the drafts once it closes.
    QCoro::Task<> editDraft(Work draft);

protected:
    void addActions(WorkItemConfig& config, const Work& work) override;
    QWidget* buildEmptyView() override;
};

} // namespace vemora
