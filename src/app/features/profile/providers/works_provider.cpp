#include "features/profile/providers/works_provider.h"

#include "features/auth/providers/auth_provider.h"
#include "features/profile/services/work_api_service.h"

#include <QPointer>

namespace vemora {

using namespace work_list_state;

WorkListNotifier::WorkListNotifier(Container& container, WorkListKind kind)
    : StateNotifier(Initial{}), m_container(container), m_kind(kind)
{
    m_signedIn = container.read(isAuthenticatedProvider);
    connect(m_signedIn.get(), &Notifier::stateChanged, this, &WorkListNotifier::onSignedInChanged);
}

void WorkListNotifier::onSignedInChanged()
{
    if (m_signedIn->state())
        return;
    // The next account must not see this one's list or search.
    ++m_generation;
    m_keyword.clear();
    setState(Initial{});
}

QCoro::Task<ApiResult<WorkListResponse>> WorkListNotifier::request(std::optional<QString> cursor)
{
    const auto api = m_container.read(workApiServiceProvider);
    const QString keyword = m_keyword;
    if (m_kind == WorkListKind::works)
        co_return co_await api->getWorks(keyword, std::move(cursor));
    co_return co_await api->getDrafts(keyword, std::move(cursor));
}

QList<Work> WorkListNotifier::filtered(const QList<Work>& page) const
{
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
    QPointer<WorkListNotifier> self(this);
    if (keyword)
        m_keyword = keyword->trimmed();
    const quint64 generation = ++m_generation;
    if (!std::holds_alternative<Loaded>(state()))
        setState(Loading{});
    const auto result = co_await request(std::nullopt);
    if (!self || generation != m_generation)
        co_return;
    if (result.isErr()) {
        setState(Error{result.error().toString()});
        co_return;
    }
    const WorkListResponse& page = result.value();
    setState(Loaded{filtered(page.data), page.pagination.hasMore(), page.pagination.nextCursor, false, false, {}});
}

QCoro::Task<bool> WorkListNotifier::refresh()
{
    QPointer<WorkListNotifier> self(this);
    const quint64 generation = ++m_generation;
    const auto result = co_await request(std::nullopt);
    if (result.isErr())
        co_return false;
    // A newer load, search, deletion or sign-out decides the list.
    if (!self || generation != m_generation)
        co_return true;
    const WorkListResponse& page = result.value();
    setState(Loaded{filtered(page.data), page.pagination.hasMore(), page.pagination.nextCursor, false, false, {}});
    co_return true;
}

QCoro::Task<> WorkListNotifier::loadMore()
{
    const auto* loaded = std::get_if<Loaded>(&state());
    if (!loaded || !loaded->hasMore || loaded->isLoadingMore)
        co_return;
    QPointer<WorkListNotifier> self(this);
    const quint64 generation = m_generation;
    Loaded busy = *loaded;
    busy.isLoadingMore = true;
    const std::optional<QString> cursor = busy.nextCursor;
    setState(busy);

    const auto result = co_await request(cursor);
    if (!self)
        co_return;
    // Selection changes made meanwhile are kept: the current state is the one
    // this page started from plus those.
    auto* current = std::get_if<Loaded>(&state());
    if (!current)
        co_return;
    Loaded next = *current;
    next.isLoadingMore = false;
    if (generation == m_generation && result.isOk()) {
        const WorkListResponse& page = result.value();
        next.works.append(filtered(page.data));
        next.hasMore = page.pagination.hasMore();
        next.nextCursor = page.pagination.nextCursor;
    } else if (!current->isLoadingMore) {
        co_return;
    }
    setState(std::move(next));
}

QCoro::Task<> WorkListNotifier::search(QString keyword) { co_await loadWorks(std::move(keyword)); }

QCoro::Task<> WorkListNotifier::clearSearch() { co_await loadWorks(QString()); }

void WorkListNotifier::toggleSelectMode(std::optional<QString> initialId)
{
    const auto* loaded = std::get_if<Loaded>(&state());
    if (!loaded)
        return;
    Loaded next = *loaded;
    next.isSelectMode = !next.isSelectMode;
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
    if (!next.selectedIds.removeOne(id))
        next.selectedIds.append(id);
    setState(std::move(next));
}

QCoro::Task<bool> WorkListNotifier::deleteSelected()
{
    const auto* loaded = std::get_if<Loaded>(&state());
    if (!loaded || loaded->selectedIds.isEmpty())
        co_return false;
    QPointer<WorkListNotifier> self(this);
    // Answers of loads started before the deletion would list deleted works again.
    ++m_generation;
    const QStringList ids = loaded->selectedIds;
    const auto api = m_container.read(workApiServiceProvider);
    QStringList deleted;
    const auto result = co_await api->deleteWorks(ids, &deleted);
    if (!self)
        co_return result.isOk();
    const auto* current = std::get_if<Loaded>(&state());
    if (!current)
        co_return result.isOk();
    Loaded next = *current;
    next.works.removeIf([&deleted](const Work& w) { return deleted.contains(w.id); });
    if (result.isOk()) {
        next.isSelectMode = false;
        next.selectedIds.clear();
    } else {
        next.selectedIds.removeIf([&deleted](const QString& id) { return deleted.contains(id); });
    }
    setState(std::move(next));
    co_return result.isOk();
}

const Provider<WorkListNotifier> worksProvider{
    "worksProvider", [](Container& c) { return std::make_shared<WorkListNotifier>(c, WorkListKind::works); }};

const Provider<WorkListNotifier> draftsProvider{
    "draftsProvider", [](Container& c) { return std::make_shared<WorkListNotifier>(c, WorkListKind::drafts); }};

} // namespace vemora
