#pragma once

#include "features/profile/models/work_list_state.h"
#include "features/profile/providers/works_provider.h"
#include "features/profile/widgets/work_item.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>

class QStackedWidget;
class QTimer;
class QVBoxLayout;
class QScrollArea;

namespace vemora {

class AppRouter;
class Container;
class IsAuthenticated;
class MusicSearchBox;
class Paginator;
class PaginatorFooter;
class DefaultErrorIndicator;

// What the works page and the drafts page share: the title bar, the inline
// search box with its 400 ms debounce, the body chosen by the list state
// (progress, error with "重试", "暂无搜索结果", the page's empty view, or
// the paged list with pull-to-refresh), the cards and their speakers, and
// the select-mode bar with the batch deletion.
class WorkListPage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString title;
        WorkListKind kind = WorkListKind::works;
        bool batchDelete = true;  // long press, check marks and the select-mode bar
        bool backArrow = true;    // pushed pages have one, the tab has none
        bool requireSignIn = false;
        QString signInPrompt;     // shown while signed out when requireSignIn
        QString countNoun;        // "条作品" / "条草稿"
    };

    // The options of the list of `kind`: its title and count noun, and the
    // sign-in prompt while signed out (a sign-in loads the new account's
    // list). A pushed page has the back arrow and the batch deletion.
    static Options optionsFor(WorkListKind kind, bool pushed);

    WorkListPage(AppRouter& router, Options options, QWidget* parent = nullptr);
    ~WorkListPage() override;

    // What the body shows: "signedOut", "loading", "error", "noResults",
    // "empty" or "list".
    QString showing() const { return m_showing; }
    QList<WorkItem*> items() const { return m_items; }
    WorkItem* item(const QString& id) const;
    MusicSearchBox* searchBox() const { return m_search; }
    BatchDeleteBottomBar* selectBar() const { return m_selectBar; }
    Paginator* paginator() const { return m_paginator; }
    QScrollArea* scrollArea() const { return m_scroll; }
    const QString& pageKeyword() const { return m_pageKeyword; }
    const Options& options() const { return m_options; }

protected:
    // The page's own card actions (play, send, download, share, make).
    virtual void addActions(WorkItemConfig& config, const Work& work) = 0;
    // The view of a loaded empty list without a keyword.
    virtual QWidget* buildEmptyView() = 0;

    AppRouter& router() const { return *m_router; }
    Container& container() const;
    std::shared_ptr<WorkListNotifier> list() const { return m_list; }
    // Whether the page still stands in the router (itself, or the tab shell holding it).
    bool isMounted() const;
    bool isSignedIn() const;
    // The first page with the keyword "", queued right after the current step.
    void scheduleFirstLoad();
    void toast(const QString& text) const;
    // Shows the body for the list state; the page calls it once it is built.
    void render();

private:
    void renderItems(const work_list_state::Loaded& loaded);
    void updateItemConfigs();
    WorkItemConfig configFor(const Work& work);
    void preloadSpeakers();
    void onSearchChanged(const QString& text);
    void clearSearch();
    void onSignedInChanged();
    QCoro::Task<> deleteSelected();
    QCoro::Task<> refreshFromPull();
    void setShowing(const QString& what, QWidget* view);

    AppRouter* m_router;
    Options m_options;
    std::shared_ptr<WorkListNotifier> m_list;
    std::shared_ptr<IsAuthenticated> m_signedIn;
    QString m_pageKeyword;
    QString m_showing;

    QStackedWidget* m_stack = nullptr;
    QWidget* m_searchRow = nullptr;
    MusicSearchBox* m_search = nullptr;
    QTimer* m_debounce = nullptr;
    QWidget* m_signedOutView = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_errorHolder = nullptr;
    DefaultErrorIndicator* m_error = nullptr;
    QString m_errorMessage;
    QWidget* m_noResultsView = nullptr;
    QWidget* m_emptyView = nullptr;
    Paginator* m_paginator = nullptr;
    QScrollArea* m_scroll = nullptr;
    QVBoxLayout* m_itemsLayout = nullptr;
    PaginatorFooter* m_footer = nullptr;
    QList<WorkItem*> m_items;
    BatchDeleteBottomBar* m_selectBar = nullptr;
    bool m_deleting = false;
};

} // namespace vemora
