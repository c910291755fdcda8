#include "features/home/providers/home_provider.h"

#include "features/home/services/home_api_service.h"
#include "features/template/services/template_api_service.h"
#include "features/template/services/template_speaker_lookup.h"

#include <QPointer>
#include <QStringList>

namespace vemora {

namespace {
QString flag(bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); }
template<typename T>
QString listText(const QList<T>& list)
{
    QStringList items;
    for (const T& v : list)
        items << v.toString();
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}
} // namespace

QString toString(const HomeBannerState& state)
{
    if (std::holds_alternative<HomeBannerLoading>(state))
        return QStringLiteral("HomeBannerState.loading()");
    if (const auto* e = std::get_if<HomeBannerError>(&state))
        return QStringLiteral("HomeBannerState.error(message: %1)").arg(e->message);
    return QStringLiteral("HomeBannerState.loaded(banners: %1)").arg(listText(std::get<HomeBannerLoaded>(state).banners));
}

QString toString(const HomeCategoryState& state)
{
    if (std::holds_alternative<HomeCategoryLoading>(state))
        return QStringLiteral("HomeCategoryState.loading()");
    if (const auto* e = std::get_if<HomeCategoryError>(&state))
        return QStringLiteral("HomeCategoryState.error(message: %1)").arg(e->message);
    return QStringLiteral("HomeCategoryState.loaded(categories: %1)")
        .arg(listText(std::get<HomeCategoryLoaded>(state).categories));
}

QString toString(const HomeFeaturedState& state)
{
    if (std::holds_alternative<HomeFeaturedLoading>(state))
        return QStringLiteral("HomeFeaturedState.loading()");
    if (const auto* e = std::get_if<HomeFeaturedError>(&state))
        return QStringLiteral("HomeFeaturedState.error(message: %1)").arg(e->message);
    const auto& l = std::get<HomeFeaturedLoaded>(state);
    return QStringLiteral("HomeFeaturedState.loaded(templates: %1, isLoadingMore: %2, hasMore: %3, nextCursor: %4)")
        .arg(listText(l.templates), flag(l.isLoadingMore), flag(l.hasMore), l.nextCursor.value_or(QStringLiteral("null")));
}

// --- HomeBanners --------------------------------------------------------------

HomeBanners::HomeBanners(Container& container) : StateNotifier(HomeBannerLoading{}), m_container(container)
{
    loadBanners(); // not awaited
}

QCoro::Task<> HomeBanners::loadBanners()
{
    QPointer<HomeBanners> self(this);
    const quint64 generation = ++m_generation;
    auto api = m_container.read(homeApiServiceProvider);
    const auto result = co_await api->getBanners();
    if (!self || generation != m_generation)
        co_return;
    if (result.isOk())
        setState(HomeBannerLoaded{result.value()});
    else
        setState(HomeBannerError{result.error().toString()});
}

QCoro::Task<> HomeBanners::refresh() { co_await loadBanners(); }

// --- HomeCategories -------------------------------------------------------------

HomeCategories::HomeCategories(Container& container) : StateNotifier(HomeCategoryLoading{}), m_container(container)
{
    loadCategories(); // not awaited
}

QCoro::Task<> HomeCategories::loadCategories()
{
    QPointer<HomeCategories> self(this);
    const quint64 generation = ++m_generation;
    auto api = m_container.read(templateApiServiceProvider);
    const auto result = co_await api->getCategories();
    if (!self || generation != m_generation)
        co_return;
    if (result.isOk())
        setState(HomeCategoryLoaded{result.value()});
    else
        setState(HomeCategoryError{result.error().toString()});
}

QCoro::Task<> HomeCategories::refresh() { co_await loadCategories(); }

// --- HomeFeatured -----------------------------------------------------------------

HomeFeatured::HomeFeatured(Container& container)
    : HomeFeaturedBase(HomeFeaturedLoading{}, {StalePageRule::firstPageAsked}), m_container(container)
{
    auto categories = m_container.read(homeCategoriesProvider);
    QPointer<HomeCategories> source(categories.get());
    connect(categories.get(), &Notifier::stateChanged, this, [this, source] {
        if (source)
            onCategories(source->state());
    });
    onCategories(categories->state());
}

void HomeFeatured::onCategories(const HomeCategoryState& state)
{
    // The container notifies every assignment; only a change in value counts.
    if (m_seenCategories && *m_seenCategories == state)
        return;
    m_seenCategories = state;
    const auto* loaded = std::get_if<HomeCategoryLoaded>(&state);
    if (!loaded)
        return;
    if (loaded->categories.isEmpty()) {
        // Nothing to feature: an empty list, not a skeleton that never ends.
        dropAnswers();
        m_categoryId.reset();
        setState(HomeFeaturedLoaded{});
        return;
    }
    m_categoryId = loaded->categories.first().id;
    readFirstPage(FirstPageLoading::none, FirstPageError::show); // not awaited
}

QCoro::Task<ApiResult<HomeFeatured::Page>> HomeFeatured::fetchPage(std::optional<QString> cursor)
{
    auto api = m_container.read(templateApiServiceProvider);
    const auto result = co_await api->getTemplates(m_categoryId, std::nullopt, cursor);
    co_return toListPage<Template>(result);
}

void HomeFeatured::onFirstPageShown() { m_container.read(templateSpeakerLookupProvider)->forgetFailures(); }

QCoro::Task<> HomeFeatured::loadMore()
{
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
const Provider<HomeFeatured> homeFeaturedProvider{
    "homeFeaturedProvider", [](Container& c) { return std::make_shared<HomeFeatured>(c); }};

} // namespace vemora
