/*
 * Loads the home tab's banners, categories and featured templates, and writes their states as
 * text. Banners and categories are read on construction and again on refresh. The featured list
 * has no starting question of its own: it listens to the categories, takes the first one's id and
 * pages through that category's templates. That id is the state its methods share, and it must be
 * set before a page is fetched.
 */
#include "features/home/providers/home_provider.h"

#include "features/home/services/home_api_service.h"
#include "features/template/services/template_api_service.h"
#include "features/template/services/template_speaker_lookup.h"

#include "shared/providers/state_text.h"

#include <QPointer>

namespace vemora {

QString toString(const HomeBannerState& state)
{
    return state_text::loadState<HomeBannerLoading, HomeBannerError, HomeBannerLoaded>(
        QStringLiteral("HomeBannerState"), state,
        [](const HomeBannerLoaded& l) { return QStringLiteral("banners: ") + state_text::list(l.banners); });
}

QString toString(const HomeCategoryState& state)
{
    return state_text::loadState<HomeCategoryLoading, HomeCategoryError, HomeCategoryLoaded>(
        QStringLiteral("HomeCategoryState"), state,
        [](const HomeCategoryLoaded& l) { return QStringLiteral("categories: ") + state_text::list(l.categories); });
}

QString toString(const HomeFeaturedState& state)
{
    return state_text::loadState<HomeFeaturedLoading, HomeFeaturedError, HomeFeaturedLoaded>(
        QStringLiteral("HomeFeaturedState"), state, [](const HomeFeaturedLoaded& l) {
            // The loaded state goes in whole as well, since it also carries the paging fields.
            return state_text::pagedFields(QStringLiteral("templates"), l.templates, l);
        });
}

// --- HomeBanners --------------------------------------------------------------

HomeBanners::HomeBanners(Container& container) : m_container(container)
{
    read(); // not awaited
}

QCoro::Task<ApiResult<QList<HomeBanner>>> HomeBanners::fetch()
{
    // The local lives in the coroutine frame, so it lasts until the await is over.
    auto api = m_container.read(homeApiServiceProvider);
    co_return co_await api->getBanners();
}

QCoro::Task<> HomeBanners::refresh() { co_await read(); }

// --- HomeCategories -------------------------------------------------------------

HomeCategories::HomeCategories(Container& container) : m_container(container)
{
    read(); // not awaited
}

QCoro::Task<ApiResult<QList<TemplateCategory>>> HomeCategories::fetch()
{
    auto api = m_container.read(templateApiServiceProvider);
    co_return co_await api->getCategories();
}

QCoro::Task<> HomeCategories::refresh() { co_await read(); }

// --- HomeFeatured -----------------------------------------------------------------

HomeFeatured::HomeFeatured(Container& container) : HomeFeaturedBase(HomeFeaturedLoading{}), m_container(container)
{
    auto categories = m_container.read(homeCategoriesProvider);
    // A weak pointer, so the connection does not keep the category notifier alive.
    QPointer<HomeCategories> source(categories.get());
    connect(categories.get(), &Notifier::stateChanged, this, [this, source] {
        if (source)
            onCategories(source->state());
    });
    // The categories may have loaded before this object connected, and the signal tells only of
    // later changes.
    onCategories(categories->state());
}

void HomeFeatured::onCategories(const HomeCategoryState& state)
{
    // The container notifies every assignment; only a change in value counts.
    if (m_seenCategories && *m_seenCategories == state)
        return;
    // Recorded before the test for a loaded state, so loading and errors count as seen too. After
    // loaded, error and the same loaded list again, the last one differs from the error and the
    // first page is read anew.
    m_seenCategories = state;
    const auto* loaded = std::get_if<HomeCategoryLoaded>(&state);
    // While the categories load or fail, the featured list and its category id stay as they were.
    if (!loaded)
        return;
    if (loaded->categories.isEmpty()) {
        // Nothing to feature: an empty list, not a skeleton that never ends.
        dropAnswers();
        // Without an id, loadMore and refresh return at once.
        m_categoryId.reset();
        setState(HomeFeaturedLoaded{});
        return;
    }
    const QString first = loaded->categories.first().id;
    // An unset id differs from any text, so the first loaded list comes through here as well.
    if (m_categoryId != first) {
        // Pages of another category answer another question.
        dropAnswers();
        m_categoryId = first;
    }
    // Also reached when the list changed but its first category did not; earlier answers are then
    // not dropped here. The id is already in place, as fetchPage needs it.
    readFirstPage(FirstPageLoading::none, FirstPageError::show); // not awaited
}

QCoro::Task<ApiResult<HomeFeatured::Page>> HomeFeatured::fetchPage(std::optional<QString> cursor)
{
    auto api = m_container.read(templateApiServiceProvider);
    // The category is taken from the member when the request is made, not passed in by the caller.
    const auto result = co_await api->getTemplates(m_categoryId, std::nullopt, cursor);
    co_return toListPage<Template>(result);
}

void HomeFeatured::onFirstPageShown() { m_container.read(templateSpeakerLookupProvider)->forgetFailures(); }

QCoro::Task<> HomeFeatured::loadMore()
{
    // No category has been chosen yet, or the category list is empty, so there is nothing to page
    // through.
    if (!m_categoryId)
        co_return;
    co_await readNextPage();
}

QCoro::Task<> HomeFeatured::refresh()
{
    if (!m_categoryId)
        co_return;
    co_await readFirstPage(FirstPageLoading::none, FirstPageError::show);
}

const Provider<HomeBanners> homeBannersProvider{
    "homeBannersProvider", [](Container& c) { return std::make_shared<HomeBanners>(c); }};
const Provider<HomeCategories> homeCategoriesProvider{
    "homeCategoriesProvider", [](Container& c) { return std::make_shared<HomeCategories>(c); }};
// Its constructor reads homeCategoriesProvider; HomeCategories does not read this one back, so the
// dependency runs one way.
const Provider<HomeFeatured> homeFeaturedProvider{
    "homeFeaturedProvider", [](Container& c) { return std::make_shared<HomeFeatured>(c); }};

} // namespace vemora
