#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace vemora {

// The pull gestures of a console's file list and what the list's two ends
// say. It belongs to the console and outlives the list widgets, which the
// console builds again on every change, so a refresh under way keeps its
// "刷新中..." across rebuilds.
class PullRefreshController : public QObject {
    Q_OBJECT
public:
    enum class Header { idle, pulling, armed, refreshing, done, failed };
    enum class Footer { idle, armed, loading, noMore, failed };
    // Pixels pulled past an end before letting go acts.
    static constexpr int kArmDistance = 60;

    using Refresh = std::function<QCoro::Task<bool>()>; // false: the refresh failed
    using LoadMore = std::function<QCoro::Task<>()>;

    explicit PullRefreshController(QObject* parent = nullptr);

    void setOnRefresh(Refresh onRefresh) { m_onRefresh = std::move(onRefresh); }
    void setOnLoadMore(LoadMore onLoadMore) { m_onLoadMore = std::move(onLoadMore); }

    Header header() const { return m_header; }
    // The load-more state; a pull-up under way reads as armed.
    Footer footer() const { return m_footerArmed ? Footer::armed : m_footer; }
    QString headerText() const;
    QString footerText() const;
    // The owner's load-more state: idle, loading, noMore or failed.
    void setFooter(Footer footer);

    // A pull of `distance` pixels past the top of the list (> 0) or past its
    // bottom (< 0; ignored while no load-more is offered), then letting go.
    void pull(int distance, bool loadMoreOffered);
    void release();
    // What letting go past the distance runs; each does nothing while it runs already.
    void refresh();
    void loadMore();

    // How long "刷新完成" and "刷新失败" stay before the header hides.
    std::chrono::milliseconds settleTime{800};

signals:
    void changed();

private:
    QCoro::Task<> runRefresh();
    QCoro::Task<> runLoadMore();
    void setHeader(Header header);

    Refresh m_onRefresh;
    LoadMore m_onLoadMore;
    Header m_header = Header::idle;
    Footer m_footer = Footer::idle;
    bool m_footerArmed = false;
    bool m_loadingMore = false;
    QTimer m_settle;
};

// A file list with pull-to-refresh at its top and, when offered, pull-up
// load-more at its end: drag the list (or scroll with the wheel or touchpad)
// past an end, and let go. The header shows only while something is pulled or
// running; a click on the footer button runs the load-more (or its retry) too.
class PullRefreshList : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `area`.
    PullRefreshList(QScrollArea* area, PullRefreshController* controller, bool loadMoreOffered,
                    QWidget* parent = nullptr);

    QScrollArea* area() const { return m_area; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showState();
    bool atTop() const;
    bool atBottom() const;
    void pullBy(int delta);

    QPointer<PullRefreshController> m_controller;
    QScrollArea* m_area = nullptr;
    QLabel* m_header = nullptr;
    QPushButton* m_footer = nullptr;
    bool m_loadMoreOffered = false;
    int m_pulled = 0;         // > 0 past the top, < 0 past the bottom
    int m_pressY = -1;        // a drag under way started here
    QTimer m_wheelRelease;    // a mouse wheel has no release: a pause is one
};

} // namespace vemora
