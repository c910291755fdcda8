#pragma once

#include "features/home/models/banner_models.h"
#include "features/template/models/template_models.h"
#include "shared/providers/container.h"
#include "shared/providers/loaded_value.h"
#include "shared/providers/notifier.h"
#include "shared/providers/paged_list.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <variant>

namespace vemora {

struct HomeBannerLoading {
    bool operator==(const HomeBannerLoading&) const = default;
};
struct HomeBannerError {
    QString message;
    bool operator==(const HomeBannerError&) const = default;
};
struct HomeBannerLoaded {
    QList<HomeBanner> banners;
    bool operator==(const HomeBannerLoaded&) const = default;
};
using HomeBannerState = std::variant<HomeBannerLoading, HomeBannerError, HomeBannerLoaded>;
QString toString(const HomeBannerState& state);

struct HomeCategoryLoading {
    bool operator==(const HomeCategoryLoading&) const = default;
};
struct HomeCategoryError {
    QString message;
    bool operator==(const HomeCategoryError&) const = default;
};
struct HomeCategoryLoaded {
    QList<TemplateCategory> categories;
    bool operator==(const HomeCategoryLoaded&) const = default;
};
using HomeCategoryState = std::variant<HomeCategoryLoading, HomeCategoryError, HomeCategoryLoaded>;
QString toString(const HomeCategoryState& state);

struct HomeFeaturedLoading {
    bool operator==(const HomeFeaturedLoading&) const = default;
};
struct HomeFeaturedError {
    QString message;
    bool operator==(const HomeFeaturedError&) const = default;
};
struct HomeFeaturedLoaded {
    QList<Template> templates;
    bool isLoadingMore = false;
    bool hasMore = false;
    std::optional<QString> nextCursor;
    bool operator==(const HomeFeaturedLoaded&) const = default;
};
using HomeFeaturedState = std::variant<HomeFeaturedLoading, HomeFeaturedError, HomeFeaturedLoaded>;
QString toString(const HomeFeaturedState& state);

// The carousel's banners. Starts loading at once; a refresh goes straight from
// the shown state to the answer's (no loading state in between).
class HomeBanners
    : public LoadedValue<HomeBannerState, HomeBannerLoading, HomeBannerError, HomeBannerLoaded, &HomeBannerLoaded::banners> {
    Q_OBJECT
public:
    explicit HomeBanners(Container& container);
    QCoro::Task<> refresh();

protected:
    QCoro::Task<ApiResult<QList<HomeBanner>>> fetch() override;

private:
    Container& m_container;
};

// The category grid; like HomeBanners.
class HomeCategories : public LoadedValue<HomeCategoryState, HomeCategoryLoading, HomeCategoryError, HomeCategoryLoaded,
                                          &HomeCategoryLoaded::categories> {
    Q_OBJECT
public:
    explicit HomeCategories(Container& container);
    QCoro::Task<> refresh();

protected:
    QCoro::Task<ApiResult<QList<TemplateCategory>>> fetch() override;

private:
    Container& m_container;
};

using HomeFeaturedBase =
    PagedList<HomeFeaturedState, HomeFeaturedLoading, HomeFeaturedError, HomeFeaturedLoaded, &HomeFeaturedLoaded::templates>;

// The featured templates: the first category's templates. Follows the
// category list and starts over when it changes in value; an empty category
// list gives an empty loaded list. A change of category and an empty
// category list drop the answers asked for before; a refresh of the same
// category drops nothing unless its page arrives.
class HomeFeatured : public HomeFeaturedBase {
    Q_OBJECT
public:
    explicit HomeFeatured(Container& container);
    QCoro::Task<> loadMore();
    QCoro::Task<> refresh();
    const std::optional<QString>& categoryId() const { return m_categoryId; }

protected:
    QCoro::Task<ApiResult<Page>> fetchPage(std::optional<QString> cursor) override;
    void onFirstPageShown() override;

private:
    void onCategories(const HomeCategoryState& state);

    Container& m_container;
    std::optional<QString> m_categoryId;
    std::optional<HomeCategoryState> m_seenCategories;
};

extern const Provider<HomeBanners> homeBannersProvider;
extern const Provider<HomeCategories> homeCategoriesProvider;
extern const Provider<HomeFeatured> homeFeaturedProvider;

} // namespace vemora
