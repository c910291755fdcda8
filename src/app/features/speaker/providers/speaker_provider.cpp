/*
 * Fills the shared speaker cache from the backend and answers lookups from it. A change is made on
 * a copy of the current state and handed over in one setState(), so listeners see whole states.
 * Other operations can run during an await, so the state is read afresh afterwards and never
 * written back from a copy taken before. The notifier itself can be destroyed in that time, which
 * is why a QPointer is checked before members are touched again.
 */
#include "features/speaker/providers/speaker_provider.h"

#include "features/speaker/services/speaker_api_service.h"
#include "utils/logger.h"

#include <QPointer>

namespace vemora {

namespace {
const QString kTag = QStringLiteral("[SpeakerNotifier] ");
}

// Stores the whole list in one state change. Each speaker gets a new shared object, so earlier
// states keep the ones they hold.
void SpeakerNotifier::putSpeakers(const QList<Speaker>& speakers)
{
    SpeakerState next = state();
    for (const Speaker& s : speakers)
        next.speakers.insert(s.id, std::make_shared<const Speaker>(s));
    setState(std::move(next));
}

QCoro::Task<> SpeakerNotifier::loadCategories()
{
    // Failed, empty and still running loads do not count as loaded, so each of these leads to a
    // new request.
    if (state().isCategoriesLoaded()) {
        log.d(kTag + QStringLiteral("Categories already loaded, skipping"));
        co_return;
    }
    log.d(kTag + QStringLiteral("loadCategories() - calling API..."));
    co_await fetchCategories(true);
}

QCoro::Task<> SpeakerNotifier::refreshCategories() { co_await fetchCategories(false); }

// Numbers each request so that the latest decides. If requests 1 and 2 overlap, answer 1 finds the
// counter at 2 and is dropped, and isCategoriesLoading stays true until answer 2 arrives.
QCoro::Task<> SpeakerNotifier::fetchCategories(bool logged)
{
    QPointer<SpeakerNotifier> self(this);
    const auto api = m_container.read(speakerApiServiceProvider);
    const quint64 request = ++m_categoryRequest;
    {
        SpeakerState next = state();
        next.isCategoriesLoading = true;
        next.categoriesError.reset();
        setState(std::move(next));
    }
    const auto result = co_await api->getCategories();
    // An answer to an older request than the last one started is dropped:
    // the newer answer decides.
    if (!self || request != m_categoryRequest)
        co_return;
    SpeakerState next = state();
    next.isCategoriesLoading = false;
    // On failure the earlier categories stay in the state next to the error message.
    if (result.isErr()) {
        const QString message = result.error().toString();
        if (logged)
            log.e(kTag + QStringLiteral("loadCategories() - failed: ") + message);
        next.categoriesError = message;
    } else {
        if (logged)
            log.d(kTag + QStringLiteral("loadCategories() - got %1 categories").arg(result.value().size()));
        next.categories = result.value();
    }
    setState(std::move(next));
}

QCoro::Task<> SpeakerNotifier::loadSpeakers(QString categoryId, bool refresh)
{
    QPointer<SpeakerNotifier> self(this);
    const std::optional<CategoryLoadState> before = state().getCategoryState(categoryId);
    // One request per category at a time; a refresh asked for during a load is dropped too.
    if (before && before->isLoading)
        co_return;
    std::optional<QString> cursor;
    QList<qint64> baseIds;
    // For a refresh or an unknown category the cursor stays empty, which asks for the first page.
    // Otherwise the stored cursor continues the list, unless its last page has been reached.
    if (before && !refresh) {
        if (!before->hasMore)
            co_return;
        cursor = before->nextCursor;
        baseIds = before->speakerIds;
    }
    // Kept so that a failure can put back the same ids, cursor and hasMore, after which the same
    // call can be made again.
    const CategoryLoadState previous = before.value_or(CategoryLoadState{});
    {
        SpeakerState next = state();
        CategoryLoadState loading = previous;
        loading.isLoading = true;
        next.categoryStates.insert(categoryId, loading);
        setState(std::move(next));
    }

    const auto api = m_container.read(speakerApiServiceProvider);
    const auto result = co_await api->getSpeakers(categoryId, {}, cursor);
    if (!self)
        co_return;
    SpeakerState next = state();
    if (result.isErr()) {
        // The error itself is not stored; the entry just returns to its earlier position with the
        // loading flag off.
        CategoryLoadState restored = previous;
        restored.isLoading = false;
        next.categoryStates.insert(categoryId, restored);
        setState(std::move(next));
        co_return;
    }
    const SpeakerListResponse& page = result.value();
    // With a cursor the page is added to the known ids, so 20 ids and a page of 20 give 40.
    // Without one the page replaces them, and the old ids stay visible until that answer arrives.
    QList<qint64> ids = cursor ? baseIds : QList<qint64>{};
    for (const Speaker& s : page.data) {
        next.speakers.insert(s.id, std::make_shared<const Speaker>(s));
        ids.append(s.id);
    }
    CategoryLoadState loaded;
    loaded.speakerIds = ids;
    loaded.nextCursor = page.pagination.nextCursor;
    // The cursor alone decides: a page that brings none is the last.
    loaded.hasMore = page.pagination.nextCursor.has_value();
    loaded.isLoading = false;
    next.categoryStates.insert(categoryId, loaded);
    setState(std::move(next));
}

QCoro::Task<> SpeakerNotifier::preloadSpeakers(QList<qint64> ids)
{
    QPointer<SpeakerNotifier> self(this);
    QList<qint64> missing;
    for (qint64 id : std::as_const(ids)) {
        // Drops ids below 1, cached ids and repeats. For 0, 5, 5, 7 with 7 cached, just 5 is
        // requested.
        if (id >= 1 && !state().speakers.contains(id) && !missing.contains(id))
            missing.append(id);
    }
    if (missing.isEmpty())
        co_return;
    const auto api = m_container.read(speakerApiServiceProvider);
    // The page size equals the number of ids, so that one page has room for all of them.
    const auto result = co_await api->getSpeakers(std::nullopt, missing, std::nullopt, int(missing.size()));
    if (!self || result.isErr())
        co_return;
    putSpeakers(result.value().data);
}

QCoro::Task<std::optional<Speaker>> SpeakerNotifier::getSpeaker(qint64 id)
{
    if (id < 1)
        co_return std::nullopt;
    if (auto cached = state().speaker(id))
        co_return cached;
    QPointer<SpeakerNotifier> self(this);
    const auto api = m_container.read(speakerApiServiceProvider);
    const auto result = co_await api->getSpeakerDetail(id);
    // The reason for a failure is not passed on; the caller sees an empty result, as for an
    // invalid id.
    if (result.isErr())
        co_return std::nullopt;
    // If the notifier is gone, just the caching is skipped and the caller still gets the speaker.
    if (self) {
        SpeakerState next = state();
        next.speakers.insert(id, std::make_shared<const Speaker>(result.value()));
        setState(std::move(next));
    }
    co_return result.value();
}

// Loads what is missing in two steps, categories and then the first category's speakers, and reads
// the state again after each. The result is empty when either step leaves nothing to choose from.
QCoro::Task<std::optional<Speaker>> SpeakerNotifier::getDefaultSpeaker()
{
    QPointer<SpeakerNotifier> self(this);
    log.d(kTag + QStringLiteral("getDefaultSpeaker() called"));
    if (!state().isCategoriesLoaded()) {
        log.d(kTag + QStringLiteral("Loading categories..."));
        co_await loadCategories();
        if (!self)
            co_return std::nullopt;
    }
    if (state().categories.isEmpty()) {
        log.w(kTag + QStringLiteral("No categories found"));
        co_return std::nullopt;
    }
    // A copy, because the state can be replaced during the await below.
    const SpeakerCategory first = state().categories.first();
    log.d(kTag + QStringLiteral("First category: %1 (%2)").arg(first.name, first.id));
    const auto entry = state().getCategoryState(first.id);
    if (!entry || entry->speakerIds.isEmpty()) {
        log.d(kTag + QStringLiteral("Loading speakers for category %1...").arg(first.id));
        co_await loadSpeakers(first.id);
        if (!self)
            co_return std::nullopt;
    }
    const auto loaded = state().getCategoryState(first.id);
    if (loaded && !loaded->speakerIds.isEmpty()) {
        if (auto speaker = state().speaker(loaded->speakerIds.first())) {
            log.d(kTag + QStringLiteral("Default speaker: %1 (%2)").arg(speaker->name).arg(speaker->id));
            co_return speaker;
        }
    }
    log.w(kTag + QStringLiteral("No speakers found in category ") + first.id);
    co_return std::nullopt;
}

const Provider<SpeakerNotifier> speakerProvider{
    "speakerProvider", [](Container& c) { return std::make_shared<SpeakerNotifier>(c); }};

} // namespace vemora
