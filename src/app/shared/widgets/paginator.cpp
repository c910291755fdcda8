/*
 * Shows a list or, in its place, a loading, error or empty view, adds pull to refresh, and asks
 * for further pages near the end. The state setters call rebuild(), which picks the view. Loads
 * start from two sides: onScrollUpdate() when the user reaches the end, and checkFill() when the
 * content ends inside or near the view. Both go through startLoadMore(), and m_loadingMore keeps
 * them to one load at a time. After a load, checkFill() compares the content's extent with the one
 * before it, and a page that brought nothing holds back further asks.
 */
#include "shared/widgets/paginator.h"

#include "generated/l10n.h"
#include "shared/core/detached_task.h"
#include "shared/widgets/pull_gesture.h"
#include "shared/widgets/spinner.h"
#include "shared/widgets/svg_icon.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QScroller>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace vemora {

void applyAppScrollBehavior(QAbstractScrollArea* area)
{
    if (!area)
        return;
    QScroller::grabGesture(area->viewport(), QScroller::LeftMouseButtonGesture);
    QScroller* scroller = QScroller::scroller(area->viewport());
    // scrollerProperties() returns a copy, so the changes count only once they are set back.
    // Overshoot is limited to areas with something to scroll, so a list that fits its view does
    // not bounce.
    QScrollerProperties props = scroller->scrollerProperties();
    props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, QScrollerProperties::OvershootWhenScrollable);
    props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, QScrollerProperties::OvershootWhenScrollable);
    scroller->setScrollerProperties(props);
}

void setUpListScrollArea(QScrollArea* area, const QString& objectName)
{
    area->setObjectName(objectName);
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    applyAppScrollBehavior(area);
}

namespace {
QLabel* secondaryLabel(const QString& text, int pixelSize)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText); // error messages come from the server
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setProperty("textRole", QStringLiteral("subdued"));
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}
} // namespace

DefaultLoadingIndicator::DefaultLoadingIndicator(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DefaultLoadingIndicator"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new Spinner(36, 4), 0, Qt::AlignCenter);
}

DefaultLoadMoreIndicator::DefaultLoadMoreIndicator(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DefaultLoadMoreIndicator"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 16);
    layout->addWidget(new Spinner(24, 2), 0, Qt::AlignCenter);
}

DefaultNoMoreIndicator::DefaultNoMoreIndicator(const QString& text, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("DefaultNoMoreIndicator"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 16);
    m_label = secondaryLabel(text.isEmpty() ? QStringLiteral("没有更多了") : text, 14);
    layout->addWidget(m_label);
}

QString DefaultNoMoreIndicator::text() const { return m_label->text(); }

DefaultEmptyIndicator::DefaultEmptyIndicator(const QString& message, std::function<void()> onAction,
                                             const QString& actionText, const QString& iconPath, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DefaultEmptyIndicator"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch();
    layout->addWidget(new SvgIconView(iconPath, 72), 0, Qt::AlignHCenter);
    auto* text = secondaryLabel(message, 16);
    text->setObjectName(QStringLiteral("emptyMessage"));
    layout->addWidget(text);
    if (onAction) {
        auto* button = new QPushButton(actionText);
        button->setObjectName(QStringLiteral("actionButton"));
        connect(button, &QPushButton::clicked, this, [onAction] { onAction(); });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
}

// Reads the label back by its object name, so the name given in the constructor has to stay the
// same: findChild() would return null for any other.
QString DefaultEmptyIndicator::message() const
{
    return findChild<QLabel*>(QStringLiteral("emptyMessage"))->text();
}

DefaultErrorIndicator::DefaultErrorIndicator(const QString& message, std::function<void()> onRetry,
                                             const QString& retryText, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DefaultErrorIndicator"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch();
    auto* text = new QLabel(message);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("errorMessage"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    if (onRetry) {
        auto* button = new QPushButton(retryText);
        button->setObjectName(QStringLiteral("retryButton"));
        connect(button, &QPushButton::clicked, this, [onRetry] { onRetry(); });
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    layout->addStretch();
}

QString DefaultErrorIndicator::message() const
{
    return findChild<QLabel*>(QStringLiteral("errorMessage"))->text();
}

PaginatorFooter::PaginatorFooter(bool isLoadingMore, bool hasMore, QWidget* noMoreIndicator, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PaginatorFooter"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_loading = new DefaultLoadMoreIndicator;
    m_noMore = noMoreIndicator ? noMoreIndicator : new DefaultNoMoreIndicator;
    layout->addWidget(m_loading);
    layout->addWidget(m_noMore);
    setState(isLoadingMore, hasMore);
}

// Loading wins over the end notice: (true, false) shows the spinner, (false, false) the notice,
// and (false, true) neither, in which case the layout gives them no room.
void PaginatorFooter::setState(bool isLoadingMore, bool hasMore)
{
    m_showing = isLoadingMore ? QStringLiteral("loading") : hasMore ? QStringLiteral("none") : QStringLiteral("noMore");
    m_loading->setVisible(isLoadingMore);
    m_noMore->setVisible(!isLoadingMore && !hasMore);
}

Paginator::Paginator(QWidget* child, QWidget* parent) : QWidget(parent), m_child(child)
{
    setObjectName(QStringLiteral("Paginator"));
    m_pullGesture = new PullGesture(this);
    connect(m_pullGesture, &PullGesture::pulling, this, &Paginator::showPull);
    // Let go short of kArmDistance, or while a refresh is running, the pull starts nothing and
    // showPull(0) brings the header back to its resting state.
    connect(m_pullGesture, &PullGesture::released, this, [this](int distance) {
        if (m_onRefresh && !m_refreshing && distance >= PullGesture::kArmDistance)
            refresh();
        else
            showPull(0);
    });
    connect(m_pullGesture, &PullGesture::pulledPastEnd, this, [this](QAbstractScrollArea* area) {
        // The maximum is passed as the position too, so a list too short to scroll counts as being
        // at its end; its bar cannot move and so emits no valueChanged.
        if (area && m_showing == QLatin1String("list"))
            onScrollUpdate(area->verticalScrollBar()->maximum(), area->verticalScrollBar()->maximum());
    });
    // An interval of 0 runs the check from the event loop, and restarting a waiting single-shot
    // timer merges several requests into one check.
    m_fillCheck = new QTimer(this);
    m_fillCheck->setSingleShot(true);
    m_fillCheck->setInterval(0);
    connect(m_fillCheck, &QTimer::timeout, this, &Paginator::checkFill);

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_loadingView = new DefaultLoadingIndicator;
    m_stack->addWidget(m_loadingView);
    if (child) {
        m_stack->addWidget(child);
        watchScrollables(child);
    }

    m_pullHeader = new QWidget(this);
    m_pullHeader->setObjectName(QStringLiteral("pullRefreshHeader"));
    m_pullHeader->setAutoFillBackground(true);
    m_pullHeader->setBackgroundRole(QPalette::Base);
    auto* header = new QHBoxLayout(m_pullHeader);
    header->setContentsMargins(10, 4, 12, 4);
    header->setSpacing(6);
    m_refreshSpinner = new Spinner(28, 2.5);
    header->addWidget(m_refreshSpinner);
    m_pullText = secondaryLabel(QString(), 13);
    m_pullText->setObjectName(QStringLiteral("pullRefreshText"));
    m_pullText->setWordWrap(false);
    header->addWidget(m_pullText);
    m_pullHeader->hide();
    rebuild();
}

void Paginator::setLoading(bool loading)
{
    m_loading = loading;
    rebuild();
}

void Paginator::setEmpty(bool empty)
{
    m_empty = empty;
    rebuild();
}

void Paginator::setError(const std::optional<QString>& error)
{
    m_error = error;
    rebuild();
}

void Paginator::setOnRefresh(AsyncAction onRefresh)
{
    m_onRefresh = std::move(onRefresh);
    rebuild();
}

void Paginator::setEmptyWidget(QWidget* widget)
{
    if (m_emptyWidget)
        m_emptyWidget->deleteLater();
    m_emptyWidget = widget;
    if (widget) {
        // The stack becomes the widget's parent, and the pull gesture follows the widget so that
        // an empty page can be pulled to refresh as well.
        m_stack->addWidget(widget);
        m_pullGesture->followStill(widget);
    }
    rebuild();
}

void Paginator::setRefreshColors(const QColor& color, const QColor& background)
{
    if (color.isValid())
        m_refreshSpinner->setColor(color);
    if (background.isValid()) {
        QPalette palette = m_pullHeader->palette();
        palette.setColor(QPalette::Base, background);
        m_pullHeader->setPalette(palette);
    }
}

QWidget* Paginator::currentView() const { return m_stack->currentWidget(); }

// Picks the view from the stored state, in the order loading, error, empty, list. The first three
// need m_empty, so a list that already has rows stays in view while it reloads or after an error.
// The built-in error and empty views are thrown away first and made anew when needed.
void Paginator::rebuild()
{
    if (m_errorView) {
        m_stack->removeWidget(m_errorView);
        // Deleted later, not at once: rebuild() can be reached from the retry button's click
        // inside this very view.
        m_errorView->deleteLater();
        m_errorView = nullptr;
    }
    if (m_emptyView) {
        m_stack->removeWidget(m_emptyView);
        m_emptyView->deleteLater();
        m_emptyView = nullptr;
    }
    if (m_loading && m_empty) {
        m_showing = QStringLiteral("loading");
        m_stack->setCurrentWidget(m_loadingView);
        return;
    }
    if (m_error && m_empty) {
        m_showing = QStringLiteral("error");
        std::function<void()> retry;
        if (m_onRefresh) {
            QPointer<Paginator> guard(this);
            retry = [guard] {
                if (guard)
                    guard->refresh();
            };
        }
        m_errorView = new DefaultErrorIndicator(*m_error, retry, QStringLiteral("重试"));
        m_pullGesture->followStill(m_errorView);
        m_stack->addWidget(m_errorView);
        m_stack->setCurrentWidget(m_errorView);
        return;
    }
    if (m_empty) {
        m_showing = QStringLiteral("empty");
        if (m_emptyWidget) {
            m_stack->setCurrentWidget(m_emptyWidget);
            return;
        }
        m_emptyView = new DefaultEmptyIndicator(QStringLiteral("暂无数据"));
        m_pullGesture->followStill(m_emptyView);
        m_stack->addWidget(m_emptyView);
        m_stack->setCurrentWidget(m_emptyView);
        return;
    }
    m_showing = QStringLiteral("list");
    if (m_child)
        m_stack->setCurrentWidget(m_child);
    scheduleFillCheck();
}

void Paginator::setOnLoadMore(AsyncAction onLoadMore)
{
    m_onLoadMore = std::move(onLoadMore);
    scheduleFillCheck();
}

QString Paginator::pullText() const { return m_pullHeader->isHidden() ? QString() : m_pullText->text(); }

void Paginator::watchScrollables(QWidget* root)
{
    QList<QAbstractScrollArea*> areas = root->findChildren<QAbstractScrollArea*>();
    if (auto* self = qobject_cast<QAbstractScrollArea*>(root))
        areas.prepend(self);
    for (QAbstractScrollArea* area : areas) {
        QScrollBar* bar = area->verticalScrollBar();
        QPointer<QScrollBar> barGuard(bar);
        auto last = std::make_shared<int>(bar->value());
        connect(bar, &QScrollBar::valueChanged, this, [this, barGuard, last](int value) {
            // Updated before any return, so the next change is compared with the true previous
            // position. A list at 900 of 900 that shrinks to a maximum of 820 reports 820, which
            // is below 900 and equal to the new maximum, and is ignored.
            const int previous = std::exchange(*last, value);
            if (!barGuard)
                return;
            // A list that got shorter (a load-more footer gone) pulls the
            // position back to its new end: the list moved, not the user.
            if (value < previous && value == barGuard->maximum())
                return;
            onScrollUpdate(value, barGuard->maximum());
        });
        // The outermost ones are the list: pulled to refresh, and filled.
        bool nested = false;
        // The walk takes in root but nothing above it. A scroll area inside another still reports
        // its scrolling, as connected above, but is left out of pulling and filling.
        for (QWidget* w = area->parentWidget(); w && w != root->parentWidget(); w = w->parentWidget())
            nested = nested || qobject_cast<QAbstractScrollArea*>(w);
        if (nested)
            continue;
        m_listAreas.append(area);
        m_pullGesture->follow(area);
        connect(bar, &QScrollBar::rangeChanged, this, &Paginator::scheduleFillCheck);
        area->viewport()->installEventFilter(this);
    }
}

// m_awayFromEnd is a latch: set by a position more than m_threshold from the end, and cleared by
// the next one within it. With a maximum of 1000 and a threshold of 200, 799 sets it and 800
// counts as an arrival; 850 after that is no new approach.
void Paginator::onScrollUpdate(int position, int maximum)
{
    if (position < maximum - m_threshold) {
        m_awayFromEnd = true;
        return;
    }
    // Come to the end from a place away from it: a new approach.
    const bool approached = std::exchange(m_awayFromEnd, false);
    if (!m_onLoadMore || m_loadingMore)
        return;
    if (mayAskAt(contentExtent(), approached))
        startLoadMore();
}

bool Paginator::mayAskAt(int extent, bool approached) const
{
    // An empty m_stalledAt differs from every extent, so without a stall the answer is yes. A
    // changed extent lifts the hold as well.
    if (m_stalledAt != extent || approached)
        return true;
    // Held at an end where the last asks brought nothing (a wheel turned on
    // at the end, drags past it): asked again only after a pause, longer
    // after each ask that brings nothing again.
    const qint64 pause = std::min<qint64>(kLongestRetryPauseMs, qint64(kFirstRetryPauseMs)
                                                                    << std::min(m_stalls - 1, 16));
    // An m_stalls of 1, 2 and 3 gives a pause of one, two and four times kFirstRetryPauseMs, up to
    // kLongestRetryPauseMs. The shift stops at 16, so a long run of stalls cannot overflow it, and
    // m_stalls is at least 1 while m_stalledAt is set.
    return now() - m_stallEnded >= pause;
}

qint64 Paginator::now() const
{
    if (m_clock)
        return m_clock();
    // steady_clock never goes back, so a change of the system time can neither stretch nor cut
    // short a pause.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Paginator::startLoadMore()
{
    // Measured before the load, since the action may change the list before it first suspends.
    m_askedAt = contentExtent();
    detach(runLoadMore());
}

QCoro::Task<> Paginator::runLoadMore()
{
    QPointer<Paginator> guard(this);
    m_loadingMore = true;
    // Held in a local for the whole wait, so setOnLoadMore() can replace the member without
    // destroying the function that is running.
    AsyncAction action = m_onLoadMore;
    // A failure ends here without a message; when the extent is unchanged, checkFill() then treats
    // it like an empty page.
    try {
        co_await action();
    } catch (...) {
    }
    if (!guard)
        co_return;
    m_loadingMore = false;
    // A page that still leaves the list inside the view asks for the next.
    m_afterLoad = true;
    scheduleFillCheck();
}

void Paginator::scheduleFillCheck()
{
    if (m_onLoadMore)
        m_fillCheck->start();
}

// The result is only compared for equality with an earlier one, so its unit may differ by kind of
// list: pixels for a widget, rows for an item view. The scroll maximum is the last resort, as it
// stays 0 while a short list grows inside the view. -1 means that no list is visible.
int Paginator::contentExtent() const
{
    for (const auto& area : m_listAreas) {
        if (!area || !area->isVisible())
            continue;
        if (auto* scroll = qobject_cast<QScrollArea*>(area.data()); scroll && scroll->widget())
            return scroll->widget()->sizeHint().height();
        if (auto* view = qobject_cast<QAbstractItemView*>(area.data()); view && view->model())
            return view->model()->rowCount(view->rootIndex());
        return area->verticalScrollBar()->maximum();
    }
    return -1;
}

void Paginator::checkFill()
{
    // Each of these states schedules a new check when it ends: setOnLoadMore(), runLoadMore(),
    // rebuild() and showEvent() see to that.
    if (!m_onLoadMore || m_loadingMore || m_showing != QLatin1String("list") || !isVisible())
        return;
    // Rows just added lay out first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int extent = contentExtent();
    if (m_afterLoad) {
        m_afterLoad = false;
        // The page asked for brought nothing (it failed, was empty, or there
        // is no more): the user's next approach to the end asks again (or a
        // gesture there once the pause has passed), not this check, so one
        // approach makes one ask.
        if (m_askedAt == extent) {
            // Counts the asks in a row that left the same extent; a stall at another extent starts
            // again at 1. At 40 rows, two empty pages give 1 and then 2, and a page that brings
            // the list to 60 clears the count.
            m_stalls = m_stalledAt == extent ? m_stalls + 1 : 1;
            m_stalledAt = extent;
            m_stallEnded = now();
        } else {
            m_stalledAt.reset();
            m_stalls = 0;
        }
    }
    if (m_stalledAt == extent)
        return;
    for (const auto& area : m_listAreas) {
        if (!area || !area->isVisible())
            continue;
        const QScrollBar* bar = area->verticalScrollBar();
        // A list that fits the view has both value and maximum at 0 and passes this test too, so
        // short lists go on loading until they fill the view or stall. The first area that passes
        // starts the one load.
        if (bar->value() >= bar->maximum() - m_threshold) {
            startLoadMore();
            return;
        }
    }
}

QCoro::Task<> Paginator::runRefresh()
{
    QPointer<Paginator> guard(this);
    {
        // The inner scope ends the flag before the last showPull(0), which would otherwise draw
        // the refreshing header again. The first showPull(0) runs with the flag set and brings
        // that header up.
        BusyFlag refreshing(this, &Paginator::m_refreshing);
        showPull(0);
        AsyncAction action = m_onRefresh;
        try {
            co_await action();
        } catch (...) {
        }
    }
    if (!guard)
        co_return;
    showPull(0);
}

void Paginator::refresh()
{
    if (!m_onRefresh || m_refreshing)
        return;
    detach(runRefresh());
}

void Paginator::pushView(int offset)
{
    QWidget* view = offset > 0 ? m_stack->currentWidget() : nullptr;
    // A view moved by hand has to be put back: this happens when the pull ends (offset 0 makes
    // view null) or when another view has become current during it.
    if (m_pushedView && m_pushedView != view)
        m_pushedView->move(m_stack->contentsRect().topLeft());
    m_pushedView = view;
    if (view)
        view->move(m_stack->contentsRect().topLeft() + QPoint(0, offset));
}

void Paginator::showPull(int distance)
{
    // A list that does not move with the pull by itself (too short to
    // scroll, a still view, the wheel) is moved down with it, so the header
    // shows above the list rather than over its first row.
    pushView(!m_refreshing && m_onRefresh && !m_pullGesture->listFollows() ? distance : 0);
    const auto texts = MyRefreshLocalizations::forLocale(QLocale());
    if (m_refreshing) {
        m_refreshSpinner->show();
        m_pullText->setText(texts.refreshingText);
    } else if (distance > 0 && m_onRefresh) {
        m_refreshSpinner->hide();
        m_pullText->setText(distance >= PullGesture::kArmDistance ? texts.canRefreshText : texts.idleRefreshText);
    } else {
        m_pullHeader->hide();
        return;
    }
    // Sized before it is placed, because the centring uses its new width, and raised because views
    // added to the stack later would lie above it.
    m_pullHeader->adjustSize();
    placePullHeader();
    m_pullHeader->show();
    m_pullHeader->raise();
}

void Paginator::placePullHeader()
{
    const bool overList = m_showing == QLatin1String("list");
    // In a paginator 400 wide, a header 160 wide goes to x 120. m_edgeOffset counts only over the
    // list; over the other views the header sits 12 pixels from the top.
    m_pullHeader->move((width() - m_pullHeader->width()) / 2, (overList ? m_edgeOffset : 0) + 12);
}

void Paginator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placePullHeader();
}

void Paginator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    scheduleFillCheck();
}

bool Paginator::eventFilter(QObject* watched, QEvent* event)
{
    // A list's view that changes size (a resized or maximised window) may
    // now end inside the view.
    if (event->type() == QEvent::Resize) {
        // With the stall forgotten, checkFill() may ask by itself again at the same extent.
        m_stalledAt.reset();
        scheduleFillCheck();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vemora
