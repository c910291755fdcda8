#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractScrollArea;
class QScrollArea;
class QStackedLayout;
class QLabel;
class QTimer;

namespace vemora {

class PullGesture;
class Spinner;

// The scroll behaviour of the application: mouse and touch drag scrollable
// content, and it bounces at the ends.
void applyAppScrollBehavior(QAbstractScrollArea* area);
// A vertical list's scroll area as the application has them: named, framed by
// nothing, its content as wide as it is, no horizontal bar, the application's
// scroll behaviour.
void setUpListScrollArea(QScrollArea* area, const QString& objectName);

// A centred circular progress indicator in the primary colour.
class DefaultLoadingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit DefaultLoadingIndicator(QWidget* parent = nullptr);
};

// A small (24 x 24, stroke 2) progress indicator with 16 px above and below.
class DefaultLoadMoreIndicator : public QWidget {
    Q_OBJECT
public:
    explicit DefaultLoadMoreIndicator(QWidget* parent = nullptr);
};

// "没有更多了" (or the given text) in the secondary text colour.
class DefaultNoMoreIndicator : public QWidget {
    Q_OBJECT
public:
    explicit DefaultNoMoreIndicator(const QString& text = QString(), QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* m_label = nullptr;
};

// An icon (an SVG path), a message and, only with an action, a button.
class DefaultEmptyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit DefaultEmptyIndicator(const QString& message = QStringLiteral("暂无数据"),
                                   std::function<void()> onAction = {},
                                   const QString& actionText = QStringLiteral("重试"),
                                   const QString& iconPath = QStringLiteral(":/assets/svgs/ic_empty_box.svg"), QWidget* parent = nullptr);
    QString message() const;
};

// The message and, only with a retry action, a button under it.
class DefaultErrorIndicator : public QWidget {
    Q_OBJECT
public:
    explicit DefaultErrorIndicator(const QString& message, std::function<void()> onRetry = {},
                                   const QString& retryText = QStringLiteral("重试"), QWidget* parent = nullptr);
    QString message() const;
};

// The last row of a paged list.
class PaginatorFooter : public QWidget {
    Q_OBJECT
public:
    PaginatorFooter(bool isLoadingMore, bool hasMore, QWidget* noMoreIndicator = nullptr, QWidget* parent = nullptr);
    void setState(bool isLoadingMore, bool hasMore);
    // What the footer shows: "loading", "none" or "noMore".
    QString showing() const { return m_showing; }

private:
    QWidget* m_noMore = nullptr;
    QWidget* m_loading = nullptr;
    QString m_showing;
};

// A paged list: shows a loading, error or empty view in place of an empty
// list, offers pull-to-refresh and asks for the next page near the end.
//
// The list, and the empty and error views, are pulled down to refresh: by a
// drag (mouse, touch, pen) or by wheel and touchpad scrolling at the top; a
// header says "下拉刷新", then "松开开始刷新数据" once letting go refreshes, and
// "刷新中…" while the refresh runs (in the language of the default locale).
// The next page is asked for whenever the list comes near its end: by
// scrolling, by pulling past the end, and when the list ends inside the view
// (a short first page, a taller window); once per approach to the end: a page
// that failed or brought nothing is asked for again only once the list has
// been scrolled away from its end and back to it, or once a pause has passed
// (kFirstRetryPauseMs after the first such page, twice as long after each
// next one at the same end, at most kLongestRetryPauseMs). Gestures at the end
// that do not move the list (wheel steps, drags past it) are no approach of
// their own.
class Paginator : public QWidget {
    Q_OBJECT
public:
    using AsyncAction = std::function<QCoro::Task<>()>;

    static constexpr int kFirstRetryPauseMs = 1000;
    static constexpr int kLongestRetryPauseMs = 32000;

    // `child` is the list view (any scrollable view); the paginator takes ownership.
    explicit Paginator(QWidget* child, QWidget* parent = nullptr);

    void setLoading(bool loading);
    void setEmpty(bool empty);
    void setError(const std::optional<QString>& error);
    void setOnRefresh(AsyncAction onRefresh);
    void setOnLoadMore(AsyncAction onLoadMore);
    void setLoadMoreThreshold(int pixels) { m_threshold = pixels; }
    void setEmptyWidget(QWidget* widget);
    void setRefreshColors(const QColor& color, const QColor& background);
    void setRefreshEdgeOffset(int pixels) { m_edgeOffset = pixels; }

    // What is shown: "loading", "error", "empty" or "list".
    QString showing() const { return m_showing; }
    QWidget* currentView() const;
    bool isLoadingMore() const { return m_loadingMore; }
    bool isRefreshing() const { return m_refreshing; }
    // The pull-to-refresh header's text; empty while it is hidden.
    QString pullText() const;

    // Runs onRefresh with the refresh spinner up until it completes.
    void refresh();
    // Called on every scroll update of a scrollable inside the child.
    void onScrollUpdate(int position, int maximum);

    // Tests: the monotonic clock (milliseconds) the retry pause is measured on.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock) { m_clock = std::move(clock); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void watchScrollables(QWidget* root);
    void startLoadMore();
    QCoro::Task<> runLoadMore();
    QCoro::Task<> runRefresh();
    void showPull(int distance);
    // Moves the shown view `offset` pixels down (0: back in place).
    void pushView(int offset);
    void placePullHeader();
    // Asks for the next page, on the next turn, when the list ends inside the view.
    void scheduleFillCheck();
    void checkFill();
    int contentExtent() const;
    // Whether the list's end at `extent` may be asked for now: it is not
    // where a page brought nothing, or it is anew (an approach from away, or
    // after the pause).
    bool mayAskAt(int extent, bool approached) const;
    qint64 now() const;

    QPointer<QWidget> m_child;
    QPointer<QWidget> m_emptyWidget;
    QPointer<QWidget> m_pushedView; // moved down by a pull
    QStackedLayout* m_stack = nullptr;
    QWidget* m_loadingView = nullptr;
    QWidget* m_errorView = nullptr;
    QWidget* m_emptyView = nullptr;
    QWidget* m_pullHeader = nullptr;
    Spinner* m_refreshSpinner = nullptr;
    QLabel* m_pullText = nullptr;
    PullGesture* m_pullGesture = nullptr;
    QList<QPointer<QAbstractScrollArea>> m_listAreas; // the outermost scrollables of the child
    QTimer* m_fillCheck = nullptr;
    bool m_afterLoad = false;       // a load-more has ended; the fill check looks at what it brought
    std::optional<int> m_askedAt;   // the content's extent when the last load-more was asked
    std::optional<int> m_stalledAt; // an ask at this extent brought nothing
    int m_stalls = 0;               // asks in a row that brought nothing at m_stalledAt
    qint64 m_stallEnded = 0;        // when the last of them ended (now())
    Clock m_clock;
    bool m_awayFromEnd = false;     // the list was last scrolled to a place away from its end
    bool m_loading = false;
    bool m_empty = false;
    std::optional<QString> m_error;
    AsyncAction m_onRefresh;
    AsyncAction m_onLoadMore;
    int m_threshold = 100;
    int m_edgeOffset = 0;
    bool m_loadingMore = false;
    bool m_refreshing = false;
    QString m_showing;
};

// A paginator action that runs `action` on the notifier `owner->*list` holds,
// while the owner lives and holds one; the notifier is kept for the run.
template<typename Owner, typename List, typename Action>
Paginator::AsyncAction listAction(Owner* owner, std::shared_ptr<List> Owner::*list, Action action)
{
    return [self = QPointer<Owner>(owner), list, action]() -> QCoro::Task<> {
        if (!self || !(self.data()->*list))
            co_return;
        const std::shared_ptr<List> held = self.data()->*list;
        co_await std::invoke(action, *held);
    };
}

} // namespace vemora
