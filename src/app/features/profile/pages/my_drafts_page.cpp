/*
 * Fills the shared work list page with drafts and gives their buttons one meaning: open the draft
 * in the editor. editDraft() waits for the editor to close and then refreshes the list, if this
 * page is shown again.
 */
#include "features/profile/pages/my_drafts_page.h"

#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/page_guard.h"
#include "shared/widgets/paginator.h"

namespace vemora {

MyDraftsPage::MyDraftsPage(AppRouter& router, QWidget* parent)
    : WorkListPage(router, optionsFor(WorkListKind::drafts, true), parent)
{
    setObjectName(QStringLiteral("MyDraftsPage"));
    if (isSignedIn())
        scheduleFirstLoad();
    // Called from this constructor because the overrides below cannot be reached while the base
    // constructor runs.
    render();
}

void MyDraftsPage::addActions(WorkItemConfig& config, const Work& work)
{
    PageGuard self(this, router());
    // Both buttons share this callback, which keeps its own copy of the draft.
    auto edit = [self, work] {
        if (self)
            detach(self->editDraft(work));
    };
    config.onShare = edit;
    config.onMake = edit;
}

QWidget* MyDraftsPage::buildEmptyView()
{
    PageGuard self(this, router());
    auto* view = new DefaultEmptyIndicator(
        QStringLiteral("暂无草稿"),
        [self] {
            if (!self)
                return;
            auto drafts = self->list();
            detach(drafts->loadDrafts()); // the keyword stays
        },
        QStringLiteral("刷新"), QStringLiteral(":/assets/svgs/ic_draft_empty.svg"));
    view->setObjectName(QStringLiteral("draftsEmptyView"));
    return view;
}

// The draft is taken by value so that it stays valid in the coroutine across the wait.
QCoro::Task<> MyDraftsPage::editDraft(Work draft)
{
    PageGuard self(this, router());
    RouteArgs args;
    args.extra = draft;
    // Needs the explicit this, as the local variable hides the method of the same name.
    AppRouter* router = &this->router();
    co_await router->push(QStringLiteral("dubbing"), args); // closed, or replaced after an export
    if (!self.shown())
        co_return;
    auto drafts = self->list();
    detach(drafts->refresh()); // a failure changes nothing and shows nothing
}

} // namespace vemora
