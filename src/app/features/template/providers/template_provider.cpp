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
    return QStringLiteral("TemplateListUiState(selectedCategoryId: %1, isSearching: %2, searchKeyword: %3, "
                          "searchResults: %4, searchNextCursor: %5, isSearchLoading: %6, isSearchLoadingMore: %7, "
                          "searchHasMore: %8)")
        .arg(optionalText(selectedCategoryId), flag(isSearching), searchKeyword, state_text::list(searchResults),
             optionalText(searchNextCursor), flag(isSearchLoading), flag(isSearchLoadingMore), flag(searchHasMore));
}

// --- TemplateCategories -------------------------------------------------------

TemplateCategories::TemplateCategories(Container& container) : m_container(container)
{
    read(); // not awaited
}

QCoro::Task<ApiResult<QList<TemplateCategory>>> TemplateCategories::fetch()
{
    auto api = m_container.read(templateApiServiceProvider);
    co_return co_await api->getCategories();
}

QCoro::Task<> TemplateCategories::refresh() { co_await read(true); }

// --- TemplateForCategory --------------------------------------------------------

TemplateForCategory::TemplateForCategory(Container& container, QString categoryId)
    : TemplateListBase(TemplateListLoading{}, {StalePageRule::firstPageAsked}), m_container(container),
      m_categoryId(std::move(categoryId))
{
    readFirstPage(FirstPageLoading::none, FirstPageError::show); // not awaited
}

QCoro::Task<ApiResult<TemplateForCategory::Page>> TemplateForCategory::fetchPage(std::optional<QString> cursor)
{
    auto api = m_container.read(templateApiServiceProvider);
    const auto result = co_await api->getTemplates(m_categoryId, std::nullopt, cursor);
    co_return toListPage<Template>(result);
}

void TemplateForCategory::onFirstPageShown() { m_container.read(templateSpeakerLookupProvider)->forgetFailures(); }

QCoro::Task<> TemplateForCategory::refresh()
{
    co_await readFirstPage(FirstPageLoading::none, FirstPageError::unlessLoaded);
}

QCoro::Task<> TemplateForCategory::loadMore() { co_await readNextPage(); }

// --- TemplateListUi -------------------------------------------------------------

TemplateListUi::TemplateListUi(Container& container)
    : m_container(container), m_clock(container.read(uiClockProvider))
{
}

TemplateListUi::~TemplateListUi() = default;

void TemplateListUi::selectCategory(const QString& categoryId)
{
    if (state().selectedCategoryId == categoryId)
        return;
    ++m_searchGeneration; // a search still on its way no longer shows
    update([&](auto& s) {
        s.selectedCategoryId = categoryId;
        s.isSearching = false;
        s.searchKeyword.clear();
        s.searchResults.clear();
    });
}

void TemplateListUi::setSearchKeyword(const QString& keyword)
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

QCoro::Task<> TemplateListUi::searchAfterPause(QString keyword, quint64 pause)
{
    QPointer<TemplateListUi> self(this);
    const std::shared_ptr<UiClock> clock = m_clock;
    co_await clock->sleep(std::chrono::milliseconds(kDebounceMs));
    if (!self || pause != self->m_typingPause)
        co_return;
    co_await self->performSearch(keyword);
}

QCoro::Task<> TemplateListUi::performSearch(QString keyword)
{
    if (keyword.isEmpty())
        co_return;
    QPointer<TemplateListUi> self(this);
    const quint64 generation = ++m_searchGeneration;
    update([](auto& s) {
        s.isSearching = true;
        s.isSearchLoading = true;
        s.searchResults.clear();
        s.searchNextCursor.reset();
        s.searchHasMore = true;
    });
    auto api = m_container.read(templateApiServiceProvider);
    const auto result = co_await api->getTemplates(std::nullopt, keyword);
    // The answer of an older keyword does not replace a newer search.
    if (!self || generation != m_searchGeneration)
        co_return;
    if (result.isOk())
        m_container.read(templateSpeakerLookupProvider)->forgetFailures();
    update([&](auto& s) {
        if (result.isOk()) {
            s.searchResults = result.value().data;
            s.searchNextCursor = result.value().pagination.nextCursor;
            s.searchHasMore = s.searchNextCursor.has_value();
        }
        s.isSearchLoading = false;
    });
}

QCoro::Task<> TemplateListUi::loadMoreSearch()
{
    if (!state().isSearching || state().isSearchLoadingMore || !state().searchHasMore)
        co_return;
    QPointer<TemplateListUi> self(this);
    const quint64 generation = m_searchGeneration;
    const QString keyword = state().searchKeyword;
    const auto cursor = state().searchNextCursor;
    update([](auto& s) { s.isSearchLoadingMore = true; });
    auto api = m_container.read(templateApiServiceProvider);
    const auto result = co_await api->getTemplates(std::nullopt, keyword, cursor);
    if (!self)
        co_return;
    update([&](auto& s) {
        // A page of an older search is not added to a newer one.
        if (result.isOk() && generation == m_searchGeneration) {
            s.searchResults += result.value().data;
            s.searchNextCursor = result.value().pagination.nextCursor;
            s.searchHasMore = s.searchNextCursor.has_value();
        }
        s.isSearchLoadingMore = false;
    });
}

void TemplateListUi::clearSearch()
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
        s.searchHasMore = true;
    });
}

const Provider<TemplateCategories> templateCategoriesProvider{
    "templateCategoriesProvider", [](Container& c) { return std::make_shared<TemplateCategories>(c); }};

const ProviderFamily<TemplateForCategory, QString> templateForCategoryProvider{
    "templateForCategoryProvider",
    [](Container& c, const QString& categoryId) { return std::make_shared<TemplateForCategory>(c, categoryId); }};

const Provider<TemplateListUi> templateListUiProvider{
    "templateListUiProvider", [](Container& c) { return std::make_shared<TemplateListUi>(c); }};

} // namespace vemora
