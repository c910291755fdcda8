/*
 * Holds the state behind the template screens: the categories, the paged list of each category,
 * and the selected category with the search. Loading, paging and search pausing come from the base
 * classes LoadedValue, PagedList and DebouncedSearch; the overrides here supply the backend call
 * and what to do once a first page shows. Services are read from the container at the time of each
 * call.
 */
#include "features/template/providers/template_provider.h"

#include "features/template/services/template_api_service.h"
#include "features/template/services/template_speaker_lookup.h"
#include "shared/services/ui_clock.h"

#include "shared/providers/state_text.h"

#include <QPointer>

namespace vemora {

namespace {
using state_text::flag;
using state_text::optionalText;
} // namespace

QString toString(const TemplateCategoriesState& state)
{
    return state_text::loadState<TemplateCategoriesLoading, TemplateCategoriesError, TemplateCategoriesLoaded>(
        QStringLiteral("TemplateCategoriesState"), state,
        [](const TemplateCategoriesLoaded& l) { return QStringLiteral("categories: ") + state_text::list(l.categories); });
}

QString toString(const TemplateListState& state)
{
    return state_text::loadState<TemplateListLoading, TemplateListError, TemplateListLoaded>(
        QStringLiteral("TemplateListState"), state, [](const TemplateListLoaded& l) {
            return state_text::pagedFields(QStringLiteral("templates"), l.templates, l);
        });
}

QString TemplateListUiState::toString() const
{
    // One arg call with all eight values fills the places in a single pass. Chained calls would
    // scan text already inserted, so a keyword such as "%4" would be replaced by the results.
    return QStringLiteral("TemplateListUiState(selectedCategoryId: %1, isSearching: %2, searchKeyword: %3, "
                          "searchResults: %4, searchNextCursor: %5, isSearchLoading: %6, isSearchLoadingMore: %7, "
                          "searchHasMore: %8)")
        .arg(optionalText(selectedCategoryId), flag(isSearching), searchKeyword, state_text::list(searchResults),
             optionalText(searchNextCursor), flag(isSearchLoading), flag(isSearchLoadingMore), flag(searchHasMore));
}

// --- TemplateCategories -------------------------------------------------------

TemplateCategories::TemplateCategories(Container& container) : m_container(container)
{
    // The load starts here and not in the base constructor because fetch is virtual: only from
    // this constructor on does the call reach this class's version, with m_container already set.
    read(); // not awaited
}

QCoro::Task<ApiResult<QList<TemplateCategory>>> TemplateCategories::fetch()
{
    // The local shared pointer keeps the service alive while the answer is awaited.
    auto api = m_container.read(templateApiServiceProvider);
    co_return co_await api->getCategories();
}

QCoro::Task<> TemplateCategories::refresh() { co_await read(true); }

// --- TemplateForCategory --------------------------------------------------------

TemplateForCategory::TemplateForCategory(Container& container, QString categoryId)
    : TemplateListBase(TemplateListLoading{}), m_container(container), m_categoryId(std::move(categoryId))
{
    // The state already starts as loading, so none has to be set. With no list to keep yet, a
    // failure is shown.
    readFirstPage(FirstPageLoading::none, FirstPageError::show); // not awaited
}

// An empty cursor asks for the first page. The keyword stays unset, so the category alone selects
// the templates.
QCoro::Task<ApiResult<TemplateForCategory::Page>> TemplateForCategory::fetchPage(std::optional<QString> cursor)
{
    auto api = m_container.read(templateApiServiceProvider);
    const auto result = co_await api->getTemplates(m_categoryId, std::nullopt, cursor);
    co_return toListPage<Template>(result);
}

// Gives speakers that failed before another try with each new first page; later pages do not reset
// them.
void TemplateForCategory::onFirstPageShown() { m_container.read(templateSpeakerLookupProvider)->forgetFailures(); }

QCoro::Task<> TemplateForCategory::refresh()
{
    co_await readFirstPage(FirstPageLoading::none, FirstPageError::unlessLoaded);
}

QCoro::Task<> TemplateForCategory::loadMore() { co_await readNextPage(); }

// --- TemplateListUi -------------------------------------------------------------

TemplateListUi::TemplateListUi(Container& container)
    : DebouncedSearch(container.read(uiClockProvider)), m_container(container)
{
}

TemplateListUi::~TemplateListUi() = default;

// With nothing selected yet, the comparison is false for every id, an empty one included, so the
// first selection always goes through.
void TemplateListUi::selectCategory(const QString& categoryId)
{
    if (state().selectedCategoryId == categoryId)
        return;
    leaveSearch(false, [&](auto& s) { s.selectedCategoryId = categoryId; });
}

// The keyword is taken by value because the coroutine can outlive the caller's string. No category
// is passed, so the search covers them all.
QCoro::Task<ApiResult<ListPage<Template>>> TemplateListUi::fetchSearch(QString keyword, std::optional<QString> cursor)
{
    auto api = m_container.read(templateApiServiceProvider);
    const auto result = co_await api->getTemplates(std::nullopt, keyword, cursor);
    co_return toListPage<Template>(result);
}

void TemplateListUi::onSearchShown() { m_container.read(templateSpeakerLookupProvider)->forgetFailures(); }

const Provider<TemplateCategories> templateCategoriesProvider{
    "templateCategoriesProvider", [](Container& c) { return std::make_shared<TemplateCategories>(c); }};

// Each category id has its own list object. Its constructor loads, so the first read of an id
// already sends a request.
const ProviderFamily<TemplateForCategory, QString> templateForCategoryProvider{
    "templateForCategoryProvider",
    [](Container& c, const QString& categoryId) { return std::make_shared<TemplateForCategory>(c, categoryId); }};

const Provider<TemplateListUi> templateListUiProvider{
    "templateListUiProvider", [](Container& c) { return std::make_shared<TemplateListUi>(c); }};

} // namespace vemora
