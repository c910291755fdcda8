/*
 * Drives the lists of finished works and of drafts with one notifier class, whose kind picks the
 * backend call. The paging itself sits in the PagedList base: fetchPage() supplies it with raw
 * pages and filtered() with the rows to keep, while loading, searching and refreshing differ in
 * the keyword they set and the flags they pass to readFirstPage(). Deletion goes work by work and
 * then edits the list that is loaded by that time. Sign-out and deletion call dropAnswers() first,
 * so that older requests cannot bring rows back.
 */
#include "features/profile/providers/works_provider.h"

#include "features/auth/providers/auth_provider.h"
#include "features/profile/services/work_api_service.h"

#include <QPointer>

namespace vemora {

using namespace work_list_state;

WorkListNotifier::WorkListNotifier(Container& container, WorkListKind kind)
    : WorkListBase(Initial{}), m_container(container), m_kind(kind)
{
    m_signedIn = container.read(isAuthenticatedProvider);
    connect(m_signedIn.get(), &Notifier::stateChanged, this, &WorkListNotifier::onSignedInChanged);
}

void WorkListNotifier::onSignedInChanged()
{
    // Signing in starts no load here; only the end of the signed-in state is acted on.
    if (m_signedIn->state())
        return;
    // The next account must not see this one's list or search.
    dropAnswers();
    m_keyword.clear();
    setState(Initial{});
}

QCoro::Task<ApiResult<WorkListNotifier::Page>> WorkListNotifier::fetchPage(std::optional<QString> cursor)
{
    const auto api = m_container.read(workApiServiceProvider);
    // Read when a page is asked for, so a next page goes out with the keyword that is current
    // then.
    const QString keyword = m_keyword;
    if (m_kind == WorkListKind::works) {
        const auto result = co_await api->getWorks(keyword, std::move(cursor));
        co_return toListPage<Work>(result);
    }
    const auto result = co_await api->getDrafts(keyword, std::move(cursor));
    co_return toListPage<Work>(result);
}

QList<Work> WorkListNotifier::filtered(const QList<Work>& page) const
{
    // Both sides are lowered, so case is ignored: "Jazz" keeps a work whose music is "Smooth
    // Jazz". A work without a param or a music name is compared with an empty text there, which no
    // non-empty keyword matches.
    const QString k = m_keyword.toLower();
    if (k.isEmpty())
        return page;
    QList<Work> kept;
    for (const Work& w : page) {
        const QString music = w.param ? w.param->bgmName.value_or(QString()) : QString();
        if (w.name().toLower().contains(k) || w.textPreview().toLower().contains(k) || music.toLower().contains(k))
            kept.append(w);
    }
    return kept;
}

QCoro::Task<> WorkListNotifier::loadWorks(std::optional<QString> keyword)
{
    // No keyword keeps the current one, while an empty text replaces it; clearSearch() relies on
    // that difference.
    if (keyword)
        m_keyword = keyword->trimmed();
    co_await readFirstPage(FirstPageLoading::unlessLoaded, FirstPageError::show);
}

QCoro::Task<bool> WorkListNotifier::refresh()
{
    const FirstPageAnswer answer = co_await readFirstPage(FirstPageLoading::none, FirstPageError::keep);
    co_return answer != FirstPageAnswer::failed;
}

QCoro::Task<> WorkListNotifier::loadMore() { co_await readNextPage(); }

QCoro::Task<> WorkListNotifier::search(QString keyword) { co_await loadWorks(std::move(keyword)); }

QCoro::Task<> WorkListNotifier::clearSearch() { co_await loadWorks(QString()); }

void WorkListNotifier::toggleSelectMode(std::optional<QString> initialId)
{
    const auto* loaded = std::get_if<Loaded>(&state());
    if (!loaded)
        return;
    Loaded next = *loaded;
    next.isSelectMode = !next.isSelectMode;
    // The old selection goes in both directions of the switch, so afterwards at most `initialId`
    // is selected.
    next.selectedIds.clear();
    if (initialId)
        next.selectedIds.append(*initialId);
    setState(std::move(next));
}

void WorkListNotifier::toggleSelection(const QString& id)
{
    const auto* loaded = std::get_if<Loaded>(&state());
    if (!loaded)
        return;
    Loaded next = *loaded;
    // removeOne() is false when the id was not selected, which makes this the adding case. With
    // "a" and "b" selected, toggling "a" leaves "b"; toggling it again gives "b", "a".
    if (!next.selectedIds.removeOne(id))
        next.selectedIds.append(id);
    setState(std::move(next));
}

QCoro::Task<ChangeOutcome> WorkListNotifier::deleteSelected()
{
    const auto* loaded = std::get_if<Loaded>(&state());
    if (!loaded || loaded->selectedIds.isEmpty())
        co_return ChangeOutcome::failed;
    QPointer<WorkListNotifier> self(this);
    // Answers of loads started before the deletion would list deleted works again.
    dropAnswers();
    // Copied before the first wait, because `loaded` points into a state that may be replaced
    // while the requests run. Kind and service go into locals as well: the loop continues even
    // when the notifier is gone.
    const QStringList ids = loaded->selectedIds;
    const bool drafts = m_kind == WorkListKind::drafts;
    const auto api = m_container.read(workApiServiceProvider);
    QStringList gone;
    ChangeOutcome outcome = ChangeOutcome::done;
    for (const QString& id : ids) {
        // One id per call, so the result concerns exactly this work.
        QCoro::Task<ApiResult<ApiVoid>> deleting = api->deleteWorks(QStringList{id});
        const ApiResult<ApiVoid> result = co_await std::move(deleting);
        // Deleted, or already gone.
        if (result.isOk() || result.error().type() == ApiErrorType::notFound) {
            gone.append(id);
            continue;
        }
        // A definite failure ends the loop; the works after this one are not tried.
        if (!leavesOutcomeOpen(result.error())) {
            outcome = ChangeOutcome::failed;
            break;
        }
        // The answer was lost: the list tells whether the work is still there.
        QCoro::Task<WorkLookup> looking = api->findWork(drafts, [id](const Work& w) { return w.id == id; });
        // The lookup reads the same kind of list without a keyword, so a search in progress cannot
        // make an existing work look deleted.
        const WorkLookup lookup = co_await std::move(looking);
        const ChangeOutcome settled = deletionOutcome(lookup.listed());
        if (settled == ChangeOutcome::done) {
            gone.append(id);
            continue;
        }
        outcome = settled;
        break;
    }
    if (!self)
        co_return outcome;
    // Read again, since the state may have changed during the requests. Without a loaded list
    // there is nothing to edit, but the outcome still counts.
    const auto* current = std::get_if<Loaded>(&state());
    if (!current)
        co_return outcome;
    Loaded next = *current;
    next.works.removeIf([&gone](const Work& w) { return gone.contains(w.id); });
    if (outcome == ChangeOutcome::done) {
        next.isSelectMode = false;
        next.selectedIds.clear();
    } else {
        // With a, b and c selected, a deleted and b failed, the list loses a, while b and c stay
        // selected and select mode stays on.
        next.selectedIds.removeIf([&gone](const QString& id) { return gone.contains(id); });
    }
    setState(std::move(next));
    co_return outcome;
}

// Two separate instances, so works and drafts each have their own keyword, pages and selection.
const Provider<WorkListNotifier> worksProvider{
    "worksProvider", [](Container& c) { return std::make_shared<WorkListNotifier>(c, WorkListKind::works); }};

const Provider<WorkListNotifier> draftsProvider{
    "draftsProvider", [](Container& c) { return std::make_shared<WorkListNotifier>(c, WorkListKind::drafts); }};

} // namespace vemora
