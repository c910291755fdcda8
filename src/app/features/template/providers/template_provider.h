#pragma once

#include "features/template/models/template_models.h"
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

// --- Categories -------------------------------------------------------------

struct TemplateCategoriesLoading {
    bool operator==(const TemplateCategoriesLoading&) const = default;
};
struct TemplateCategoriesError {
    QString message;
    bool operator==(const TemplateCategoriesError&) const = default;
};
struct TemplateCategoriesLoaded {
    QList<TemplateCategory> categories;
    bool operator==(const TemplateCategoriesLoaded&) const = default;
};
using TemplateCategoriesState = std::variant<TemplateCategoriesLoading, TemplateCategoriesError, TemplateCategoriesLoaded>;
QString toString(const TemplateCategoriesState& state);

class TemplateCategories
    : public LoadedValue<TemplateCategoriesState, TemplateCategoriesLoading, TemplateCategoriesError,
                         TemplateCategoriesLoaded, &TemplateCategoriesLoaded::categories> {
    Q_OBJECT
public:
    // Starts loading at once.
    explicit TemplateCategories(Container& container);
    // Shows loading, then the categories again; the newest load wins.
    QCoro::Task<> refresh();

protected:
    QCoro::Task<ApiResult<QList<TemplateCategory>>> fetch() override;

private:
    Container& m_container;
};

// --- One category's templates -------------------------------------------------

struct TemplateListLoading {
    bool operator==(const TemplateListLoading&) const = default;
};
struct TemplateListError {
    QString message;
    bool operator==(const TemplateListError&) const = default;
};
struct TemplateListLoaded {
    QList<Template> templates;
    bool isLoadingMore = false;
    bool hasMore = false; // exactly when nextCursor is present
    std::optional<QString> nextCursor;
    bool operator==(const TemplateListLoaded&) const = default;
};
using TemplateListState = std::variant<TemplateListLoading, TemplateListError, TemplateListLoaded>;
QString toString(const TemplateListState& state);

using TemplateListBase =
    PagedList<TemplateListState, TemplateListLoading, TemplateListError, TemplateListLoaded, &TemplateListLoaded::templates>;

// A first page that arrives drops the next pages asked for before it; a
// failed refresh leaves the list, and a next page under way, as they were.
class TemplateForCategory : public TemplateListBase {
    Q_OBJECT
public:
    // Starts loading the first page at once.
    TemplateForCategory(Container& container, QString categoryId);
    const QString& categoryId() const { return m_categoryId; }

    // The first page again, without a loading state; a failure keeps a loaded list.
    QCoro::Task<> refresh();
    // The next page, when one exists and none is on its way; a failure asks
    // the same cursor at the next call.
    QCoro::Task<> loadMore();

protected:
    QCoro::Task<ApiResult<Page>> fetchPage(std::optional<QString> cursor) override;
    void onFirstPageShown() override;

private:
    Container& m_container;
    QString m_categoryId;
};

// --- Selected category and search -------------------------------------------

struct TemplateListUiState {
    std::optional<QString> selectedCategoryId;
    bool isSearching = false;
    QString searchKeyword;
    QList<Template> searchResults;
    std::optional<QString> searchNextCursor;
    bool isSearchLoading = false;
    bool isSearchLoadingMore = false;
    bool searchHasMore = true;

    bool operator==(const TemplateListUiState&) const = default;
    QString toString() const;
};

class TemplateListUi : public DebouncedSearch<TemplateListUiState, Template> {
    Q_OBJECT
public:
    explicit TemplateListUi(Container& container);
    ~TemplateListUi() override;

    // Nothing when `categoryId` is already selected; otherwise leaves search
    // mode (a keyword still pausing is searched after all).
    void selectCategory(const QString& categoryId);

protected:
    QCoro::Task<ApiResult<ListPage<Template>>> fetchSearch(QString keyword, std::optional<QString> cursor) override;
    void onSearchShown() override;

private:
    Container& m_container;
};

extern const Provider<TemplateCategories> templateCategoriesProvider;
extern const ProviderFamily<TemplateForCategory, QString> templateForCategoryProvider;
extern const Provider<TemplateListUi> templateListUiProvider;

} // namespace vemora
