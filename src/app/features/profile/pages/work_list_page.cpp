/*
 * Shows either finished works or drafts, chosen by the options, with search, paging,
 * pull-to-refresh and batch deletion. The list notifier owns the works, the selection and the
 * select mode; the page calls it and redraws from its stateChanged signal. render() picks the one
 * view to show and hands loaded works to renderItems(), which reuses cards where it can, and
 * configFor() gives a card its current look and callbacks. Coroutines and callbacks may outlast
 * the page, so they hold a PageGuard and keep the list in a local while they wait.
 */
#include "features/profile/pages/work_list_page.h"

#include "features/auth/providers/auth_provider.h"
#include "features/dubbing/widgets/music_search_box.h"
#include "features/speaker/providers/speaker_provider.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/page_guard.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/auth_required_widget.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/loading_dialog.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/paginator.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace vemora {

using namespace work_list_state;

namespace {
// Each edit restarts the wait, so a search starts only after a pause: edits at 0, 150 and 300 ms
// lead to one search at about 700 ms.
constexpr int kDebounceMs = 400;
}

// A pushed page gets both the back arrow and batch deletion; without pushed it has neither.
// Sign-in is required in both cases, and the kind decides only the texts and which list is read.
WorkListPage::Options WorkListPage::optionsFor(WorkListKind kind, bool pushed)
{
    const bool works = kind == WorkListKind::works;
    Options o;
    o.title = works ? QStringLiteral("配音作品") : QStringLiteral("草稿箱");
    o.kind = kind;
    o.batchDelete = pushed;
    o.backArrow = pushed;
    o.requireSignIn = true;
    o.signInPrompt = works ? QStringLiteral("登录后可查看配音作品") : QStringLiteral("登录后可查看草稿");
    o.countNoun = works ? QStringLiteral("条作品") : QStringLiteral("条草稿");
    return o;
}

WorkListPage::WorkListPage(AppRouter& router, Options options, QWidget* parent)
    : QWidget(parent), m_router(&router), m_options(std::move(options))
{
    setAutoFillBackground(true);
    Container& c = router.container();
    m_list = c.read(m_options.kind == WorkListKind::works ? worksProvider : draftsProvider);
    m_signedIn = c.read(isAuthenticatedProvider);

    PageGuard self(this, m_router);
    std::function<void()> onBack;
    if (m_options.backArrow) {
        onBack = [self] {
            if (self)
                self->m_router->remove(self);
        };
    }
    QVBoxLayout* layout = addAppBarColumn(this, m_options.title, onBack);

    m_searchRow = new QWidget;
    auto* searchLayout = new QVBoxLayout(m_searchRow);
    searchLayout->setContentsMargins(16, 12, 16, 4);
    m_search = new MusicSearchBox;
    m_search->setFixedHeight(36);
    m_search->field()->setPlaceholderText(QStringLiteral("输入关键词搜索"));
    m_search->field()->setAccessibleName(QStringLiteral("输入关键词搜索"));
    searchLayout->addWidget(m_search);
    layout->addWidget(m_searchRow);
    m_debounce = new QTimer(this);
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kDebounceMs);
    connect(m_search, &MusicSearchBox::textEdited, this, &WorkListPage::onSearchChanged);
    connect(m_search, &MusicSearchBox::closeClicked, this, &WorkListPage::clearSearch);
    connect(m_debounce, &QTimer::timeout, this, [this] {
        // The keyword is read when the timer fires, not when it was started, so the search uses
        // the latest text.
        auto list = m_list;
        detach(list->search(m_pageKeyword));
    });

    m_stack = new QStackedWidget;
    layout->addWidget(m_stack, 1);
    // The signed-out view exists only with this option; render() tests the same option before it
    // shows the view.
    if (m_options.requireSignIn) {
        m_signedOutView = new AuthRequiredWidget(router, m_options.signInPrompt);
        m_stack->addWidget(m_signedOutView);
    }
    m_loadingView = new DefaultLoadingIndicator;
    m_stack->addWidget(m_loadingView);
    // A fixed place in the stack whose content changes: render() puts a new error indicator inside
    // it when the message differs.
    m_errorHolder = new QWidget;
    auto* errorLayout = new QVBoxLayout(m_errorHolder);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_errorHolder);
    auto* noResults = new QLabel(QStringLiteral("暂无搜索结果"));
    noResults->setObjectName(QStringLiteral("noSearchResults"));
    noResults->setProperty("textRole", QStringLiteral("subdued"));
    noResults->setAlignment(Qt::AlignCenter);
    m_noResultsView = noResults;
    m_stack->addWidget(m_noResultsView);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("workListScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget;
    m_itemsLayout = new QVBoxLayout(body);
    m_itemsLayout->setContentsMargins(16, 8, 16, 16);
    m_itemsLayout->setSpacing(12);
    m_footer = new PaginatorFooter(false, false);
    m_itemsLayout->addWidget(m_footer);
    // The footer stays in this layout for good and renderItems() inserts the cards above it. The
    // stretch below takes the spare height, so a short list stays at the top.
    m_itemsLayout->addStretch(1);
    m_scroll->setWidget(body);
    m_paginator = new Paginator(m_scroll);
    m_paginator->setOnRefresh([self]() -> QCoro::Task<> {
        if (self)
            co_await self->refreshFromPull();
    });
    m_paginator->setOnLoadMore([self]() -> QCoro::Task<> {
        if (!self)
            co_return;
        // The local copy keeps the notifier alive until loadMore() ends, even if the page closes
        // meanwhile; self must not be used after the wait without a new check.
        auto list = self->m_list;
        co_await list->loadMore();
    });
    m_stack->addWidget(m_paginator);

    m_selectBar = new BatchDeleteBottomBar(
        false,
        [self] {
            if (self)
                self->m_list->toggleSelectMode();
        },
        [self] {
            if (self)
                detach(self->deleteSelected());
        });
    layout->addWidget(m_selectBar);

    connect(m_list.get(), &Notifier::stateChanged, this, &WorkListPage::render);
    connect(m_signedIn.get(), &Notifier::stateChanged, this, &WorkListPage::onSignedInChanged);
    auto speakers = c.read(speakerProvider);
    // Speaker names and avatars may arrive after the cards were made, so a change here refreshes
    // their configs without rebuilding them.
    connect(speakers.get(), &Notifier::stateChanged, this, &WorkListPage::updateItemConfigs);
}

WorkListPage::~WorkListPage() = default;

Container& WorkListPage::container() const { return m_router->container(); }

bool WorkListPage::isMounted() const
{
    return pageShown(this, m_router);
}

bool WorkListPage::isSignedIn() const { return m_signedIn->state(); }

void WorkListPage::toast(const QString& text) const { container().read(toastServiceProvider)->show(text); }

// Defers the load to the next turn of the event loop, so it does not start inside the signal
// handler or other call that asked for it. The guard is tested again then, because the page may
// have gone in between.
void WorkListPage::scheduleFirstLoad()
{
    PageGuard self(this, m_router);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        auto list = self->m_list;
        detach(list->loadWorks(QString()));
    });
}

void WorkListPage::onSignedInChanged()
{
    // The page then shows the list whether signed in or not, so a change of account state needs no
    // new load or view here.
    if (!m_options.requireSignIn)
        return;
    if (isSignedIn()) {
        // Someone signed in while the page shows: their list, from the start.
        scheduleFirstLoad();
    } else {
        // The list and its keyword are gone with the account; so is the typed search.
        m_debounce->stop();
        m_search->clear();
        m_pageKeyword.clear();
    }
    render();
}

// Returns null when no card has this id. Do not keep the pointer across a state change:
// renderItems() deletes cards whose work was changed or is no longer listed.
WorkItem* WorkListPage::item(const QString& id) const
{
    for (WorkItem* i : m_items) {
        if (i->work().id == id)
            return i;
    }
    return nullptr;
}

void WorkListPage::setShowing(const QString& what, QWidget* view)
{
    m_showing = what;
    if (m_stack->currentWidget() != view)
        m_stack->setCurrentWidget(view);
}

// Picks one view in a fixed order: signed out, error, loading, no search results, empty, list.
// Signed out comes first so that whatever the list still holds stays hidden behind the prompt.
void WorkListPage::render()
{
    const WorkListState& state = m_list->state();
    const auto* loaded = std::get_if<Loaded>(&state);
    const bool signedOut = m_options.requireSignIn && !isSignedIn();
    m_searchRow->setVisible(!signedOut);
    m_selectBar->setVisible(!signedOut && m_options.batchDelete && loaded && loaded->isSelectMode);
    if (loaded)
        m_selectBar->setHasSelection(!loaded->selectedIds.isEmpty());

    if (signedOut) {
        setShowing(QStringLiteral("signedOut"), m_signedOutView);
    } else if (const auto* error = std::get_if<Error>(&state)) {
        // The indicator is replaced only when the message changes; other renders in the same error
        // state keep the existing one and its retry button.
        if (!m_error || m_errorMessage != error->message) {
            delete m_error;
            PageGuard self(this, m_router);
            m_error = new DefaultErrorIndicator(error->message, [self] {
                if (!self)
                    return;
                auto list = self->m_list;
                detach(list->loadWorks()); // the keyword stays
            });
            // The message may come from the server: shown as it is, never as mark-up.
            if (auto* text = m_error->findChild<QLabel*>(QStringLiteral("errorMessage")))
                text->setTextFormat(Qt::PlainText);
            m_errorHolder->layout()->addWidget(m_error);
            m_errorMessage = error->message;
        }
        setShowing(QStringLiteral("error"), m_errorHolder);
    } else if (!loaded) {
        setShowing(QStringLiteral("loading"), m_loadingView);
    } else if (loaded->works.isEmpty() && !m_pageKeyword.isEmpty()) {
        // This tests the text typed in the page, not a keyword held by the list. Typing over a
        // loaded but empty list therefore switches to this view at once, before the delayed search
        // runs.
        setShowing(QStringLiteral("noResults"), m_noResultsView);
    } else if (loaded->works.isEmpty()) {
        // Built the first time it is needed, then kept in the stack and shown again.
        if (!m_emptyView) {
            m_emptyView = buildEmptyView();
            m_stack->addWidget(m_emptyView);
        }
        setShowing(QStringLiteral("empty"), m_emptyView);
    } else {
        setShowing(QStringLiteral("list"), m_paginator);
    }
    // Runs for an empty list too, which is what removes the cards of the works shown before.
    if (loaded)
        renderItems(*loaded);
}

void WorkListPage::renderItems(const Loaded& loaded)
{
    m_footer->setState(loaded.isLoadingMore, loaded.hasMore);
    // Compares works pair by pair, in order. If nothing differs, as when only the selection or the
    // select mode changed, the cards stay in place and just get new configs.
    bool same = m_items.size() == loaded.works.size();
    for (qsizetype i = 0; same && i < m_items.size(); ++i)
        same = m_items.at(i)->work() == loaded.works.at(i);
    if (same) {
        updateItemConfigs();
        return;
    }
    // Cards of works still listed are kept (with their expanded look).
    QHash<QString, WorkItem*> old;
    for (WorkItem* i : std::as_const(m_items)) {
        m_itemsLayout->removeWidget(i);
        old.insert(i->work().id, i);
    }
    // Rebuilds the order from the top, taking a card from old only if its work is unchanged. With
    // cards A, B, C and a new list of changed B, A, D, the result is a new B, the old A and a new
    // D; the old B and C remain in old and are removed below.
    QList<WorkItem*> next;
    int at = 0;
    for (const Work& w : loaded.works) {
        WorkItem* card = old.value(w.id);
        if (card && card->work() == w) {
            old.remove(w.id);
            card->setConfig(configFor(w));
        } else {
            card = new WorkItem(w, configFor(w));
        }
        // The old cards have all left the layout by now, so positions counted from 0 put the new
        // ones in list order above the footer.
        m_itemsLayout->insertWidget(at++, card);
        card->show();
        next.append(card);
    }
    for (WorkItem* gone : std::as_const(old)) {
        gone->hide();
        // A card's own callback can change the list and so lead here; deferring the deletion lets
        // that card finish its event first. Hiding it takes it off the screen until then.
        gone->deleteLater();
    }
    m_items = next;
    // Reached only when the cards changed, so selecting items does not ask for the speakers again.
    preloadSpeakers();
}

void WorkListPage::updateItemConfigs()
{
    for (WorkItem* i : std::as_const(m_items))
        i->setConfig(configFor(i->work()));
}

// Computes a card's whole config from the present list and speaker states, so it has to be called
// again whenever either changes. A speaker not yet known leaves name and avatar at their defaults
// until a later update.
WorkItemConfig WorkListPage::configFor(const Work& work)
{
    WorkItemConfig config;
    const auto* loaded = std::get_if<Loaded>(&m_list->state());
    const bool selectMode = loaded && loaded->isSelectMode;
    config.showSelectMode = m_options.batchDelete && selectMode;
    config.isSelected = loaded && loaded->selectedIds.contains(work.id);
    config.showActionButtons = !selectMode;
    if (work.param && work.param->speakerId) {
        const auto speakers = container().read(speakerProvider)->state().speakers;
        if (const auto speaker = speakers.value(*work.param->speakerId)) {
            config.speakerName = speaker->name;
            config.speakerAvatar = speaker->avatarUrl;
        }
    }
    PageGuard self(this, m_router);
    // The callbacks live on in the card after this call, while work refers to the caller's data,
    // so they carry a copy of the id and a guard for the page.
    const QString id = work.id;
    config.onSelect = [self, id] {
        if (self)
            self->m_list->toggleSelection(id);
    };
    if (m_options.batchDelete) {
        config.onLongPress = [self, id] {
            if (!self)
                return;
            // The state is read again at the moment of the press, since it may have changed after
            // this config was made. A long press can only enter select mode; while the mode is on
            // it does nothing.
            const auto* l = std::get_if<Loaded>(&self->m_list->state());
            if (l && !l->isSelectMode)
                self->m_list->toggleSelectMode(id);
        };
    }
    addActions(config, work);
    return config;
}

// Asks for each speaker once, however many works share it: works with speakers 7, 9 and 7 give the
// list 7, 9. Works without a speaker are skipped, and if none has one, no request is made.
void WorkListPage::preloadSpeakers()
{
    QList<qint64> ids;
    for (WorkItem* i : std::as_const(m_items)) {
        const auto& param = i->work().param;
        if (param && param->speakerId && !ids.contains(*param->speakerId))
            ids.append(*param->speakerId);
    }
    if (ids.isEmpty())
        return;
    auto speakers = container().read(speakerProvider);
    detach(speakers->preloadSpeakers(ids));
}

void WorkListPage::onSearchChanged(const QString& text)
{
    // Trimmed only for the search: the field keeps the spaces the user typed, and spaces alone
    // count as no keyword.
    m_pageKeyword = text.trimmed();
    m_debounce->start(); // restarts a running one
    render();
}

void WorkListPage::clearSearch()
{
    // Stopped first, or a search still waiting on the timer would run after the list had been
    // cleared.
    m_debounce->stop();
    m_search->clear();
    m_pageKeyword.clear();
    auto list = m_list;
    detach(list->clearSearch());
    render();
}

QCoro::Task<> WorkListPage::refreshFromPull()
{
    PageGuard self(this, m_router);
    auto list = m_list;
    // Only a failure is reported, and only if the page is still shown; success is visible through
    // the list's own state change.
    const bool ok = co_await list->refresh();
    if (!ok && self.shown())
        self->toast(QStringLiteral("刷新失败"));
}

QCoro::Task<> WorkListPage::deleteSelected()
{
    const auto* loaded = std::get_if<Loaded>(&m_list->state());
    if (!loaded || m_deleting)
        co_return;
    PageGuard self(this, m_router);
    // The text is put together before the wait because loaded points into the list's state, which
    // may be replaced while the dialog is open. Three selected works give "是否要删除3条作品？" and the
    // warning below it.
    const QString message = QStringLiteral("是否要删除%1%2？\n删除后将无法恢复")
                                .arg(loaded->selectedIds.size())
                                .arg(m_options.countNoun);
    const QString confirmText = QStringLiteral("确认删除");
    const QString title = QStringLiteral("提示");
    const std::optional<QString> secondary = QStringLiteral("取消");
    const std::optional<bool> answer = co_await ConfirmDialog::show(this, message, confirmText, title, secondary);
    if (!self.shown() || answer != std::optional<bool>(true))
        co_return;
    self->m_deleting = true;
    QPointer<OverlayDialog> busy = LoadingDialog::show(self, QStringLiteral("删除中..."));
    auto list = self->m_list;
    const ChangeOutcome outcome = co_await list->deleteSelected();
    // Two checks in this order: the page must exist for its flag to be reset, and it must also be
    // shown for the dialog and the toast. A page that exists but is not shown still gets the flag
    // cleared, so it can delete again later.
    if (!self)
        co_return;
    self->m_deleting = false;
    if (!self.shown())
        co_return;
    // busy is a QPointer, so it is null if the dialog was destroyed during the wait.
    if (busy)
        busy->finish({});
    switch (outcome) {
    case ChangeOutcome::done: self->toast(QStringLiteral("删除成功")); break;
    case ChangeOutcome::failed: self->toast(QStringLiteral("删除失败")); break;
    // The connection broke before an answer came, so the deletion may or may not have happened;
    // the toast claims neither and sends the user to the list to look.
    case ChangeOutcome::unknown:
        self->toast(self->m_options.kind == WorkListKind::works
                        ? QStringLiteral("网络中断，无法确认作品是否已删除，请稍后在作品列表中查看")
                        : QStringLiteral("网络中断，无法确认草稿是否已删除，请稍后在草稿箱中查看"));
        break;
    }
}

} // namespace vemora
