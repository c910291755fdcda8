/*
 * Shows the template library as a strip of category tabs over sliding pages, one list per
 * category. The page listens to the categories state and builds the tabs from it; each
 * TemplateListView listens to its own category's list, but only after activate() has been called
 * for it. Taps and swipes both go through goToTab(), which updates the tab, activates the list
 * and, once the slide has settled, passes the category on as the shared selection. A tapped card,
 * or a template chosen in the search page, leaves through stopMusicAndPop(), which stops the
 * player and returns the template as the page's result.
 */
#include "features/template/pages/template_page.h"

#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"
#include "shared/widgets/app_bar.h"
#include "features/template/providers/template_provider.h"
#include "features/template/widgets/search_pill.h"
#include "features/template/widgets/template_card_list.h"
#include "shared/services/music_player.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/sliding_pages.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vemora {

namespace {

// Page indexes in m_stack. The constructor adds the pages in this order and showing() names them
// in it, so all three have to change together.
enum ListView { listLoading, listError, listEmpty, listCards };
// The same contract for m_body and TemplatePage::showing().
enum BodyView { bodyLoading, bodyError, bodyEmpty, bodyTabs };

// Puts `widget` in place of the page at `index` of `stack`.
void replacePage(QStackedWidget* stack, int index, QWidget* widget)
{
    QWidget* old = stack->widget(index);
    // Inserting first puts the new page at `index` and moves the old one to index + 1; removing
    // that one gives the later pages their indexes back. If the old page was current the stack
    // picks another, so callers set the current index afterwards.
    stack->insertWidget(index, widget);
    if (old) {
        stack->removeWidget(old);
        // Deferred, because a retry called from the old page may lead back here while that page's
        // handler is still running.
        old->deleteLater();
    }
}

} // namespace

// --- TemplateListView ------------------------------------------------------------

TemplateListView::TemplateListView(Container& container, QString categoryId,
                                   std::function<void(const Template&)> onTemplateTap, QWidget* parent)
    : QWidget(parent), m_container(container), m_categoryId(std::move(categoryId)), m_onTemplateTap(std::move(onTemplateTap))
{
    setObjectName(QStringLiteral("TemplateListView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget;
    m_stack->addWidget(new DefaultLoadingIndicator);
    // Two empty widgets hold the error and empty indexes until render() replaces them with real
    // indicators.
    m_stack->addWidget(new QWidget);
    m_stack->addWidget(new QWidget);
    m_cards = new TemplateCardList(container, m_onTemplateTap);
    m_paginator = new Paginator(m_cards);
    m_paginator->setLoadMoreThreshold(200);
    m_paginator->setRefreshEdgeOffset(0);
    // m_list is null until activate(), so both actions are given the member itself instead of its
    // present value.
    m_paginator->setOnRefresh(listAction(this, &TemplateListView::m_list, &TemplateForCategory::refresh));
    m_paginator->setOnLoadMore(listAction(this, &TemplateListView::m_list, &TemplateForCategory::loadMore));
    m_stack->addWidget(m_paginator);
    layout->addWidget(m_stack);
}

// Attaches the view to its category's list, once; further calls do nothing. Leaving this out of
// the constructor means a tab that is never opened never asks for its list.
void TemplateListView::activate()
{
    if (m_list)
        return;
    m_list = m_container.read(templateForCategoryProvider, m_categoryId);
    connect(m_list.get(), &Notifier::stateChanged, this, &TemplateListView::render);
    // The list may already have a state, for which no change signal would come.
    render();
}

QString TemplateListView::showing() const
{
    static const char* names[] = {"loading", "error", "empty", "list"};
    return QString::fromLatin1(names[m_stack->currentIndex()]);
}

// Needs m_list, so it runs only from activate() on.
void TemplateListView::render()
{
    const TemplateListState& state = m_list->state();
    QPointer<TemplateListView> self(this);
    auto retry = [self] {
        if (self && self->m_list) {
            detach(self->m_list->refresh());
        }
    };
    if (std::holds_alternative<TemplateListLoading>(state)) {
        m_stack->setCurrentIndex(listLoading);
    } else if (const auto* error = std::get_if<TemplateListError>(&state)) {
        // Rebuilt for each error, since the message may differ.
        replacePage(m_stack, listError, new DefaultErrorIndicator(error->message, retry));
        m_stack->setCurrentIndex(listError);
    } else if (const auto& loaded = std::get<TemplateListLoaded>(state); loaded.templates.isEmpty()) {
        // The empty page has a fixed text, so it is kept while it is already showing.
        if (m_stack->currentIndex() != listEmpty)
            replacePage(m_stack, listEmpty, new DefaultEmptyIndicator(QStringLiteral("暂无数据"), retry));
        m_stack->setCurrentIndex(listEmpty);
    } else {
        m_cards->column()->setTemplates(loaded.templates);
        // Loading a further page is a flag within the loaded state: the cards stay and just the
        // footer changes.
        m_cards->column()->setFooterState(loaded.isLoadingMore, loaded.hasMore);
        m_stack->setCurrentIndex(listCards);
    }
}

// --- TemplatePage ------------------------------------------------------------------

TemplatePage::TemplatePage(AppRouter& router, std::optional<QString> categoryId, QWidget* parent)
    : QWidget(parent), m_router(&router), m_container(router.container()), m_categoryId(std::move(categoryId))
{
    setObjectName(QStringLiteral("TemplatePage"));
    setAutoFillBackground(true);
    m_categories = m_container.read(templateCategoriesProvider);
    m_ui = m_container.read(templateListUiProvider);
    m_player = m_container.read(musicPlayerProvider);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // App bar: the back arrow and the search box right after it.
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("templateAppBar"));
    bar->setProperty("appBar", true);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(56);
    auto* bl = new QHBoxLayout(bar);
    bl->setContentsMargins(4, 0, 16, 0);
    bl->setSpacing(0);
    auto* back = makeBackButton();
    // Leaves without a template, so the result is an empty std::any.
    connect(back, &QToolButton::clicked, this, [this] { stopMusicAndPop(); });
    bl->addWidget(back);
    auto* search = new SearchPill(false);
    search->setObjectName(QStringLiteral("templateSearchBox"));
    connect(search, &QAbstractButton::clicked, this, [this] { openSearch(); });
    bl->addWidget(search, 1);
    layout->addWidget(bar);

    // Body by the categories state.
    m_body = new QStackedWidget;
    m_body->addWidget(new DefaultLoadingIndicator);
    m_body->addWidget(new QWidget);
    m_body->addWidget(new QWidget);
    auto* content = new QWidget;
    auto* cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);
    m_strip = new QScrollArea;
    m_strip->setObjectName(QStringLiteral("templateTabStrip"));
    m_strip->setFixedHeight(44);
    m_strip->setFrameShape(QFrame::NoFrame);
    m_strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_strip->setWidgetResizable(true);
    auto* stripContent = new QWidget;
    m_stripLayout = new QHBoxLayout(stripContent);
    m_stripLayout->setContentsMargins(8, 0, 8, 0);
    m_stripLayout->setSpacing(4);
    // The stretch stays last, and tabs are inserted before it, which keeps a short row of tabs at
    // the left.
    m_stripLayout->addStretch(1);
    m_strip->setWidget(stripContent);
    cl->addWidget(m_strip);
    m_pages = new SlidingPages;
    m_pages->setObjectName(QStringLiteral("templateTabPages"));
    // A swipe takes the same path as a tap on a tab.
    connect(m_pages, &SlidingPages::swiped, this, &TemplatePage::goToTab);
    cl->addWidget(m_pages, 1);
    m_body->addWidget(content);
    layout->addWidget(m_body, 1);

    connect(m_categories.get(), &Notifier::stateChanged, this, &TemplatePage::render);
    render();
}

bool TemplatePage::isShown() const { return pageShown(this, m_router); }

QString TemplatePage::showing() const
{
    static const char* names[] = {"loading", "error", "empty", "tabs"};
    return QString::fromLatin1(names[m_body->currentIndex()]);
}

// Shows the body page that fits the categories state. Loading, error and empty states leave the
// built tabs alone, so when the same list comes back they reappear with their position and lists
// intact.
void TemplatePage::render()
{
    const TemplateCategoriesState& state = m_categories->state();
    QPointer<TemplatePage> self(this);
    auto retry = [self] {
        if (self) {
            detach(self->m_categories->refresh());
        }
    };
    if (std::holds_alternative<TemplateCategoriesLoading>(state)) {
        m_body->setCurrentIndex(bodyLoading);
    } else if (const auto* error = std::get_if<TemplateCategoriesError>(&state)) {
        replacePage(m_body, bodyError, new DefaultErrorIndicator(error->message, retry));
        m_body->setCurrentIndex(bodyError);
    } else if (const auto& loaded = std::get<TemplateCategoriesLoaded>(state); loaded.categories.isEmpty()) {
        if (m_body->currentIndex() != bodyEmpty)
            replacePage(m_body, bodyEmpty, new DefaultEmptyIndicator(QStringLiteral("暂无数据"), retry));
        m_body->setCurrentIndex(bodyEmpty);
    } else {
        // Compares id, name and image URL of each category in order; a difference in any of them
        // rebuilds the tabs.
        if (loaded.categories != m_shownCategories)
            buildTabs(loaded.categories);
        m_body->setCurrentIndex(bodyTabs);
    }
}

void TemplatePage::buildTabs(const QList<TemplateCategory>& categories)
{
    // A list that changed under open tabs keeps the tab shown where it can.
    const QString shownId = m_tabIndex >= 0 ? m_shownCategories.value(m_tabIndex).id : QString();
    // Deleting a button also takes it out of the strip's layout, leaving the stretch alone, so the
    // new tabs can be inserted from 0.
    for (QPushButton* tab : std::as_const(m_tabs))
        delete tab;
    m_tabs.clear();
    m_pages->clearPages();
    m_views.clear();
    // Replaced only after shownId was taken from the old list. From here on, index i means the
    // same category in m_shownCategories, m_tabs, the pages and m_views.
    m_shownCategories = categories;
    for (int i = 0; i < categories.size(); ++i) {
        auto* tab = new QPushButton(categories.at(i).name);
        tab->setObjectName(QStringLiteral("templateTab"));
        tab->setProperty("templateTab", true);
        tab->setCursor(Qt::PointingHandCursor);
        connect(tab, &QPushButton::clicked, this, [this, i] { goToTab(i); });
        m_stripLayout->insertWidget(i, tab);
        m_tabs.append(tab);
        QPointer<TemplatePage> self(this);
        // The view is given a guarded pointer, so a tap that arrives after the page has gone does
        // nothing.
        auto* view = new TemplateListView(m_container, categories.at(i).id, [self](const Template& t) {
            if (self)
                self->onTemplateTap(t);
        });
        m_pages->addPage(view);
        m_views.append(view);
    }
    // A negative index means no tab was ever chosen: the first build picks the initial one, a
    // later build looks for the one that was open.
    if (m_tabIndex < 0) {
        initTabController(categories);
    } else {
        // With A, B, C and B open, a new list D, A, B finds B at 2; a new list without B falls
        // back to 0.
        int index = 0;
        for (int i = 0; i < categories.size(); ++i)
            if (categories.at(i).id == shownId)
                index = i;
        m_tabIndex = index;
        m_pages->jumpTo(index);
        m_views.at(index)->activate();
        markSelectedTab();
    }
}

// Chooses the first tab to show: the category the page was opened with, or tab 0 if none was given
// or the id is not in the list. Acts once, as m_tabIndex is never negative afterwards.
void TemplatePage::initTabController(const QList<TemplateCategory>& categories)
{
    if (m_tabIndex >= 0 || categories.isEmpty())
        return;
    int initial = 0;
    if (m_categoryId) {
        for (int i = 0; i < categories.size(); ++i) {
            if (categories.at(i).id == *m_categoryId) {
                initial = i;
                break;
            }
        }
    }
    m_tabIndex = initial;
    m_pages->jumpTo(initial);
    m_views.at(initial)->activate();
    markSelectedTab();
    // After the first frame the selection follows the tab shown.
    QPointer<TemplatePage> self(this);
    // Copied, because `categories` refers to a list that may have been replaced by the time the
    // timer fires.
    const QString id = categories.at(initial).id;
    // The constructor can get here through render(), before the router could have this page on
    // top, so the selection is left to the event loop. If the page is not shown by then, this
    // selection is skipped.
    QTimer::singleShot(0, this, [self, id] {
        if (self && self->isShown())
            self->selectWhenOnTop(id);
    });
}

void TemplatePage::goToTab(int index)
{
    // Returns for an index outside the current tabs.
    if (index < 0 || index >= m_views.size())
        return;
    m_tabIndex = index;
    markSelectedTab();
    // Activated before the slide starts, so the page coming in already shows its list's state.
    m_views.at(index)->activate();
    QPointer<TemplatePage> self(this);
    m_pages->animateTo(index, [self, index] {
        // Settled: the selection follows.
        if (self && self->m_tabIndex == index && index < self->m_shownCategories.size())
            self->selectWhenOnTop(self->m_shownCategories.at(index).id);
    });
}

void TemplatePage::markSelectedTab()
{
    for (int i = 0; i < m_tabs.size(); ++i) {
        QPushButton* tab = m_tabs.at(i);
        // A new button has no "selected" property, which reads as false, so just the tabs that
        // change are restyled.
        if (tab->property("selected").toBool() == (i == m_tabIndex))
            continue;
        tab->setProperty("selected", i == m_tabIndex);
        // A style sheet does not notice a changed property by itself; unpolishing and polishing
        // makes it apply its rules again.
        tab->style()->unpolish(tab);
        tab->style()->polish(tab);
    }
    if (m_tabIndex >= 0 && m_tabIndex < m_tabs.size())
        m_strip->ensureWidgetVisible(m_tabs.at(m_tabIndex), 24, 0);
}

void TemplatePage::selectWhenOnTop(const QString& categoryId)
{
    // Selecting a category ends a search: under an open search page it waits
    // until the library shows again.
    if (m_router && m_router->topPage() != this) {
        // Holds one id, so a later selection replaces one still waiting.
        m_pendingSelection = categoryId;
        return;
    }
    m_pendingSelection.reset();
    m_ui->selectCategory(categoryId);
}

void TemplatePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_pendingSelection && isShown())
        selectWhenOnTop(*m_pendingSelection);
}

// The one way out of the page, for the back arrow, a back request and a chosen template; `result`
// goes to whoever pushed the page.
void TemplatePage::stopMusicAndPop(std::any result)
{
    if (m_leaving || !isShown())
        return;
    // Set before the router is called, so a second tap or back press on the way out cannot remove
    // the page twice or replace its result.
    m_leaving = true;
    detach(m_player->stop()); // not waited for
    m_router->remove(this, std::move(result));
}

// Returns true even when stopMusicAndPop() had nothing left to do, as when the page is already
// leaving.
bool TemplatePage::onBackRequest()
{
    stopMusicAndPop();
    return true;
}

void TemplatePage::onTemplateTap(const Template& item) { stopMusicAndPop(item); }

// Opens the search page and waits for its result. Does nothing once the page is leaving.
QCoro::Task<> TemplatePage::openSearch()
{
    // Page and router can both be destroyed during the wait, so members are reached through `self`
    // afterwards.
    QPointer<TemplatePage> self(this);
    QPointer<AppRouter> router = m_router;
    if (!router || m_leaving)
        co_return;
    const std::any result = co_await router->push(QStringLiteral("templateSearch"));
    if (!self || !self->isShown())
        co_return; // the library has gone: the template is dropped
    // The pointer form of any_cast gives null for an empty or different result: a search closed
    // without a choice leaves the library open.
    if (const auto* chosen = std::any_cast<Template>(&result))
        self->stopMusicAndPop(*chosen);
}

} // namespace vemora
