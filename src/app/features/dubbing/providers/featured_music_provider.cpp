/*
 * Loads the background music library: its categories, the tracks of one category page by page, and
 * keyword search results kept beside the selected category. The notifiers supply the fetches,
 * which read the API service from the container for each request, while their base classes drive
 * loading, paging and debouncing. The category and track notifiers start loading as soon as they
 * are constructed.
 */
#include "features/dubbing/providers/featured_music_provider.h"

#include "features/dubbing/services/bgm_api_service.h"
#include "shared/services/ui_clock.h"

#include "shared/providers/state_text.h"

#include <QPointer>

namespace vemora {

QString errorText(const ApiError& error) { return error.toString(); }

// Counts failed authentication and an expired or invalid refresh token. Every other kind gives
// false, so the category error state then has isAuthError false.
bool isSignInFailure(const ApiError& error)
{
    const ApiErrorType t = error.type();
    return t == ApiErrorType::authentication || t == ApiErrorType::authRefreshTokenExpired
        || t == ApiErrorType::authRefreshTokenInvalid;
}

QString toString(const BgmCategoriesState& state)
{
    // The error state returns here with its isAuthError flag, so loadState below only meets
    // loading or loaded.
    if (const auto* e = std::get_if<BgmCategoriesError>(&state))
        return QStringLiteral("BgmCategoriesState.error(message: %1, isAuthError: %2)")
            .arg(e->message, state_text::flag(e->isAuthError));
    return state_text::loadState<BgmCategoriesLoading, BgmCategoriesError, BgmCategoriesLoaded>(
        QStringLiteral("BgmCategoriesState"), state,
        [](const BgmCategoriesLoaded& l) { return QStringLiteral("categories: ") + state_text::list(l.categories); });
}

QString toString(const BgmListState& state)
{
    return state_text::loadState<BgmListLoading, BgmListError, BgmListLoaded>(
        QStringLiteral("BgmListState"), state,
        [](const BgmListLoaded& l) { return state_text::pagedFields(QStringLiteral("bgmList"), l.bgmList, l); });
}

// --- BgmCategories ----------------------------------------------------------

BgmCategories::BgmCategories(Container& container) : m_container(container)
{
    read(); // not awaited
}

QCoro::Task<ApiResult<QList<BgmCategory>>> BgmCategories::fetch()
{
    auto api = m_container.read(bgmApiServiceProvider);
    co_return co_await api->getCategories();
}

BgmCategoriesError BgmCategories::errorOf(const ApiError& error) const
{
    return {errorText(error), isSignInFailure(error)};
}

QCoro::Task<> BgmCategories::refresh() { co_await read(true); }

// --- BgmForCategory ---------------------------------------------------------

BgmForCategory::BgmForCategory(Container& container, QString categoryId)
    : BgmListBase(BgmListLoading{}), m_container(container), m_categoryId(std::move(categoryId))
{
    // The base already starts in BgmListLoading, so no loading state has to be set again. With no
    // list to keep yet, a failure is shown.
    readFirstPage(FirstPageLoading::none, FirstPageError::show); // not awaited
}

QCoro::Task<ApiResult<BgmForCategory::Page>> BgmForCategory::fetchPage(std::optional<QString> cursor)
{
    auto api = m_container.read(bgmApiServiceProvider);
    const auto result = co_await api->getList(m_categoryId, cursor);
    co_return toListPage<FeaturedBgm>(result);
}

QCoro::Task<> BgmForCategory::refresh() { co_await readFirstPage(FirstPageLoading::none, FirstPageError::unlessLoaded); }

QCoro::Task<> BgmForCategory::loadMore() { co_await readNextPage(); }

// --- FeaturedMusicUi --------------------------------------------------------

FeaturedMusicUi::FeaturedMusicUi(Container& container)
    : DebouncedSearch(container.read(uiClockProvider)), m_container(container)
{
}

FeaturedMusicUi::~FeaturedMusicUi() = default;

void FeaturedMusicUi::initializeWithFirstCategory(const QList<BgmCategory>& categories)
{
    // An existing selection wins: with "b" selected, a reloaded list of "a" and "b" leaves "b".
    // The empty check must come before first(), which needs at least one element.
    if (state().selectedCategoryId || categories.isEmpty())
        return;
    update([&](auto& s) { s.selectedCategoryId = categories.first().id; });
}

void FeaturedMusicUi::selectCategory(const QString& categoryId)
{
    // Choosing the selected category again changes nothing, so an open search stays open. While
    // none is selected the comparison is false for every id, even an empty one.
    if (state().selectedCategoryId == categoryId)
        return;
    leaveSearch(true, [&](auto& s) { s.selectedCategoryId = categoryId; });
}

QCoro::Task<ApiResult<ListPage<FeaturedBgm>>> FeaturedMusicUi::fetchSearch(QString keyword, std::optional<QString> cursor)
{
    // The selected category is not sent, so the keyword alone decides what is searched.
    auto api = m_container.read(bgmApiServiceProvider);
    const auto result = co_await api->search(keyword, cursor);
    co_return toListPage<FeaturedBgm>(result);
}

const Provider<BgmCategories> bgmCategoriesProvider{
    "bgmCategoriesProvider", [](Container& c) { return std::make_shared<BgmCategories>(c); }};

// The id is the family's key and stays fixed in the notifier, so each category keeps its own list
// and cursor.
const ProviderFamily<BgmForCategory, QString> bgmForCategoryProvider{
    "bgmForCategoryProvider",
    [](Container& c, const QString& categoryId) { return std::make_shared<BgmForCategory>(c, categoryId); }};

const Provider<FeaturedMusicUi> featuredMusicUiProvider{
    "featuredMusicUiProvider", [](Container& c) { return std::make_shared<FeaturedMusicUi>(c); }};

} // namespace vemora
