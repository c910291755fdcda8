#pragma once

#include "features/dubbing/models/bgm_models.h"
#include "shared/core/api_error.h"
#include "shared/providers/container.h"
#include "shared/providers/debounced_search.h"
#include "shared/providers/loaded_value.h"
#include "shared/providers/notifier.h"
#include "shared/providers/paged_list.h"

#include <QCoro/QCoroTask>

#include <memory>

#include <optional>
#include <variant>

namespace vemora {

class UiClock;

// The error text a state keeps: the message, else the kind's default message.
QString errorText(const ApiError& error);
// Whether a failure means the sign-in is gone.
bool isSignInFailure(const ApiError& error);

// --- The category list ------------------------------------------------------

struct BgmCategoriesLoading {
    bool operator==(const BgmCategoriesLoading&) const = default;
};
struct BgmCategoriesError {
    QString message;
    bool isAuthError = false;
    bool operator==(const BgmCategoriesError&) const = default;
};
struct BgmCategoriesLoaded {
    QList<BgmCategory> categories;
    bool operator==(const BgmCategoriesLoaded&) const = default;
};
using BgmCategoriesState = std::variant<BgmCategoriesLoading, BgmCategoriesError, BgmCategoriesLoaded>;
QString toString(const BgmCategoriesState& state);

class BgmCategories
    : public LoadedValue<BgmCategoriesState, BgmCategoriesLoading, BgmCategoriesError, BgmCategoriesLoaded,
                         &BgmCategoriesLoaded::categories> {
    Q_OBJECT
public:
    // Starts loading at once.
    explicit BgmCategories(Container& container);
    // Shows loading, then the categories again (the newest refresh wins).
    QCoro::Task<> refresh();

protected:
    QCoro::Task<ApiResult<QList<BgmCategory>>> fetch() override;
    BgmCategoriesError errorOf(const ApiError& error) const override;

private:
    Container& m_container;
};

// --- One category's tracks --------------------------------------------------

struct BgmListLoading {
    bool operator==(const BgmListLoading&) const = default;
};
struct BgmListError {
    QString message;
    bool operator==(const BgmListError&) const = default;
};
struct BgmListLoaded {
    QList<FeaturedBgm> bgmList;
    bool isLoadingMore = false;
    bool hasMore = false; // exactly when nextCursor is present
    std::optional<QString> nextCursor;
    bool operator==(const BgmListLoaded&) const = default;
};
using BgmListState = std::variant<BgmListLoading, BgmListError, BgmListLoaded>;
QString toString(const BgmListState& state);

using BgmListBase = PagedList<BgmListState, BgmListLoading, BgmListError, BgmListLoaded, &BgmListLoaded::bgmList>;

class BgmForCategory : public BgmListBase {
    Q_OBJECT
public:
    // Starts loading the first page at once.
    BgmForCategory(Container& container, QString categoryId);
    const QString& categoryId() const { return m_categoryId; }

    // The first page again; a failure keeps a loaded list as it is.
    QCoro::Task<> refresh();
    // The next page, when one exists and none is being fetched. A first page
    // that replaced the list meanwhile wins over it.
    QCoro::Task<> loadMore();

protected:
    QCoro::Task<ApiResult<Page>> fetchPage(std::optional<QString> cursor) override;

private:
    Container& m_container;
    QString m_categoryId;
};

// --- The library tab's selection and search ---------------------------------

struct FeaturedMusicUiState {
    std::optional<QString> selectedCategoryId;
    bool isSearching = false;
    QString searchKeyword;
    QList<FeaturedBgm> searchResults;
    std::optional<QString> searchNextCursor;
    bool isSearchLoading = false;
    bool isSearchLoadingMore = false;

    bool operator==(const FeaturedMusicUiState&) const = default;
};

class FeaturedMusicUi : public DebouncedSearch<FeaturedMusicUiState, FeaturedBgm> {
    Q_OBJECT
public:
    explicit FeaturedMusicUi(Container& container);
    ~FeaturedMusicUi() override;

    // Selects the first category once, while none is selected.
    void initializeWithFirstCategory(const QList<BgmCategory>& categories);
    // Leaves search mode (and drops a search still waiting to run).
    void selectCategory(const QString& categoryId);

protected:
    QCoro::Task<ApiResult<ListPage<FeaturedBgm>>> fetchSearch(QString keyword, std::optional<QString> cursor) override;

private:
    Container& m_container;
};

extern const Provider<BgmCategories> bgmCategoriesProvider;
extern const ProviderFamily<BgmForCategory, QString> bgmForCategoryProvider;
extern const Provider<FeaturedMusicUi> featuredMusicUiProvider;

} // namespace vemora
