#pragma once

#include "features/profile/models/work_list_state.h"
#include "shared/core/change_outcome.h"
#include "shared/providers/container.h"
#include "shared/providers/paged_list.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace vemora {

class WorkApiService;
class IsAuthenticated;

enum class WorkListKind {
    works,  // finished works ("completed")
    drafts, // drafts ("draft")
};

// The signed-in user's paged list of finished works or of drafts: first load,
// keyword search (sent to the backend and applied again here), next pages,
// refresh, select mode and deletion of the selection.
//
// Every first-page load, search, deletion and sign-out starts anew: answers
// of requests started before are dropped, so the last of them decides the
// list. A refresh asks the current keyword again and drops nothing unless its
// page arrives: when it fails, a search still under way lands. The list (and
// its keyword) is emptied when the signed-in state ends.
using WorkListBase = PagedList<WorkListState, work_list_state::Loading, work_list_state::Error, work_list_state::Loaded,
                               &work_list_state::Loaded::works>;

class WorkListNotifier : public WorkListBase {
    Q_OBJECT
public:
    WorkListNotifier(Container& container, WorkListKind kind);

    WorkListKind kind() const { return m_kind; }
    const QString& keyword() const { return m_keyword; }

    // First page; a given keyword becomes the current one, trimmed. The
    // loading state shows only when no list is loaded.
    QCoro::Task<> loadWorks(std::optional<QString> keyword = std::nullopt);
    QCoro::Task<> loadDrafts(std::optional<QString> keyword = std::nullopt) { return loadWorks(std::move(keyword)); }
    // First page without a loading state; false when it failed (nothing changed).
    QCoro::Task<bool> refresh();
    QCoro::Task<> loadMore();
    QCoro::Task<> search(QString keyword);
    QCoro::Task<> clearSearch();
    void toggleSelectMode(std::optional<QString> initialId = std::nullopt);
    void toggleSelection(const QString& id);
    // Deletes the selected works one after another: `done` when all are gone.
    // A work the backend no longer has (404) is gone. When a delete's answer
    // is lost, the list tells whether the work is still there; when it cannot
    // tell, the result is `unknown`. On a failure the ones already gone leave
    // the list and the selection, and the rest stay selected.
    QCoro::Task<ChangeOutcome> deleteSelected();

    // The works of `page` matching the current keyword, in order.
    QList<Work> filtered(const QList<Work>& page) const;

protected:
    QCoro::Task<ApiResult<Page>> fetchPage(std::optional<QString> cursor) override;
    QList<Work> rowsOf(const QList<Work>& page) const override { return filtered(page); }

private:
    void onSignedInChanged();

    Container& m_container;
    WorkListKind m_kind;
    QString m_keyword;
    std::shared_ptr<IsAuthenticated> m_signedIn;
};

using WorksNotifier = WorkListNotifier;
using DraftsNotifier = WorkListNotifier;

// Both live as long as the container: a page opened again first shows the
// list the previous one left.
extern const Provider<WorkListNotifier> worksProvider;
extern const Provider<WorkListNotifier> draftsProvider;

} // namespace vemora
