#include "features/dubbing/providers/featured_music_provider.h"

#include "features/dubbing/services/bgm_api_service.h"
#include "shared/services/ui_clock.h"

#include "shared/providers/state_text.h"

#include <QPointer>

namespace vemora {

QString errorText(const ApiError& error) { return error.toString(); }

bool isSignInFailure(const ApiError& error)
{
    const ApiErrorType t = error.type();
    return t == ApiErrorType::authentication || t == ApiErrorType::authRefreshTokenExpired
        || t == ApiErrorType::authRefreshTokenInvalid;
}

QString toString(const BgmCategoriesState& state)
{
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
    : BgmListBase(BgmListLoading{}, {StalePageRule::firstPageLanded}), m_container(container),
      m_categoryId(std::move(categoryId))
{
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
    : m_container(container), m_clock(container.read(uiClockProvider))
{
}

FeaturedMusicUi::~FeaturedMusicUi() = default;

void FeaturedMusicUi::initializeWithFirstCategory(const QList<BgmCategory>& categories)
{
    if (state().selectedCategoryId || categories.isEmpty())
        return;
    update([&](auto& s) { s.selectedCategoryId = categories.first().id; });
}

void FeaturedMusicUi::selectCategory(const QString& categoryId)
{
    if (state().selectedCategoryId == categoryId)
        return;
    ++m_typingPause;
    ++m_searchGeneration;
    update([&](auto& s) {
        s.selectedCategoryId = categoryId;
        s.isSearching = false;
        s.searchKeyword.clear();
        s.searchResults.clear();
    });
}

void FeaturedMusicUi::setSearchKeyword(const QString& keyword)
{
    const quint64 pause = ++m_typingPause;
    if (keyword.isEmpty()) {
        clearSearch();
        return;
    }
    update([&](auto& s) { s.searchKeyword = keyword; });
    auto task = searchAfterPause(keyword, pause);
    Q_UNUSED(task);
}

QCoro::Task<> FeaturedMusicUi::searchAfterPause(QString keyword, quint64 pause)
{
    QPointer<FeaturedMusicUi> self(this);
    const std::shared_ptr<UiClock> clock = m_clock;
    co_await clock->sleep(std::chrono::milliseconds(kDebounceMs));
    if (!self || pause != self->m_typingPause)
        co_return;
    co_await self->performSearch(keyword);
}

QCoro::Task<> FeaturedMusicUi::performSearch(QString keyword)
{
    if (keyword.isEmpty())
        co_return;
    QPointer<FeaturedMusicUi> self(this);
    const quint64 generation = ++m_searchGeneration;
    update([](auto& s) {
        s.isSearching = true;
        s.isSearchLoading = true;
        s.searchResults.clear();
        s.searchNextCursor.reset();
    });
    auto api = m_container.read(bgmApiServiceProvider);
    const auto result = co_await api->search(keyword);
    if (!self || generation != m_searchGeneration)
        co_return;
    update([&](auto& s) {
        if (result.isOk()) {
            s.searchResults = result.value().data;
            s.searchNextCursor = result.value().pagination.nextCursor;
        }
        s.isSearchLoading = false;
    });
}

QCoro::Task<> FeaturedMusicUi::loadMoreSearch()
{
    if (!state().isSearching || state().isSearchLoadingMore || !state().searchNextCursor)
        co_return;
    QPointer<FeaturedMusicUi> self(this);
    const quint64 generation = m_searchGeneration;
    const QString keyword = state().searchKeyword;
    const auto cursor = state().searchNextCursor;
    update([](auto& s) { s.isSearchLoadingMore = true; });
    auto api = m_container.read(bgmApiServiceProvider);
    const auto result = co_await api->search(keyword, cursor);
    if (!self)
        co_return;
    update([&](auto& s) {
        // A page of an older search is not added to a newer one.
        if (result.isOk() && generation == m_searchGeneration) {
            s.searchResults += result.value().data;
            s.searchNextCursor = result.value().pagination.nextCursor;
        }
        s.isSearchLoadingMore = false;
    });
}

void FeaturedMusicUi::clearSearch()
{
    ++m_typingPause;
    ++m_searchGeneration;
    update([](auto& s) {
        s.isSearching = false;
        s.searchKeyword.clear();
        s.searchResults.clear();
        s.searchNextCursor.reset();
        s.isSearchLoading = false;
        s.isSearchLoadingMore = false;
    });
}

const Provider<BgmCategories> bgmCategoriesProvider{
    "bgmCategoriesProvider", [](Container& c) { return std::make_shared<BgmCategories>(c); }};

const ProviderFamily<BgmForCategory, QString> bgmForCategoryProvider{
    "bgmForCategoryProvider",
    [](Container& c, const QString& categoryId) { return std::make_shared<BgmForCategory>(c, categoryId); }};

const Provider<FeaturedMusicUi> featuredMusicUiProvider{
    "featuredMusicUiProvider", [](Container& c) { return std::make_shared<FeaturedMusicUi>(c); }};

} // namespace vemora
