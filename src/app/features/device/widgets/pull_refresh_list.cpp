/*
 * Turns wheel and drag movement past the ends of a scroll area into refresh and load-more
 * requests. PullRefreshList watches the viewport, passes the overscroll to the controller's pull()
 * as a signed distance (positive pulling down at the top, negative pulling up at the bottom) and
 * calls release() when the gesture ends. The controller arms the header or footer by that
 * distance, starts the matching coroutine on release, and emits changed(), on which the list
 * updates its texts. Refresh and load-more have separate in-flight guards, so they can run at the
 * same time.
 */
#include "features/device/widgets/pull_refresh_list.h"
#include "shared/core/detached_task.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace vemora {

PullRefreshController::PullRefreshController(QObject* parent) : QObject(parent)
{
    m_settle.setSingleShot(true);
    // Puts the header back to idle once the result of a refresh has been shown for a while.
    connect(&m_settle, &QTimer::timeout, this, [this] { setHeader(Header::idle); });
}

QString PullRefreshController::headerText() const
{
    switch (m_header) {
    case Header::idle:
    case Header::pulling:
        return QStringLiteral("下拉刷新");
    case Header::armed:
        return QStringLiteral("松手刷新");
    case Header::refreshing:
        return QStringLiteral("刷新中...");
    case Header::done:
        return QStringLiteral("刷新完成");
    case Header::failed:
        return QStringLiteral("刷新失败");
    }
    return {};
}

QString PullRefreshController::footerText() const
{
    switch (footer()) {
    case Footer::idle:
        return QStringLiteral("上拉加载更多");
    case Footer::armed:
        return QStringLiteral("松手加载更多");
    case Footer::loading:
        return QStringLiteral("加载中...");
    case Footer::noMore:
        return QStringLiteral("没有更多文件了");
    case Footer::failed:
        return QStringLiteral("加载失败，点击重试");
    }
    return {};
}

void PullRefreshController::setHeader(Header header)
{
    if (header == m_header)
        return;
    m_header = header;
    emit changed();
}

void PullRefreshController::setFooter(Footer footer)
{
    // The armed state comes from the pull distance and is kept in m_footerArmed, so it is refused
    // here and a pull never overwrites the stored footer.
    if (footer == Footer::armed || footer == m_footer)
        return;
    m_footer = footer;
    emit changed();
}

void PullRefreshController::pull(int distance, bool loadMoreOffered)
{
    // A running refresh keeps its header whatever the distance. Stopping m_settle prevents a
    // timeout left from the previous result from setting the header to idle in mid-pull. A
    // distance of zero or less takes back a pull but leaves a done or failed header to its timer.
    const bool busy = m_header == Header::refreshing;
    if (distance > 0 && !busy) {
        m_settle.stop();
        setHeader(distance >= kArmDistance ? Header::armed : Header::pulling);
    } else if (m_header == Header::pulling || m_header == Header::armed) {
        setHeader(Header::idle);
    }
    // Only an idle or failed footer can be pulled: the end of the list stays the end.
    const bool canLoad = loadMoreOffered && m_onLoadMore && !m_loadingMore &&
                         (m_footer == Footer::idle || m_footer == Footer::failed);
    const bool armed = distance < 0 && canLoad && -distance >= kArmDistance;
    if (armed != m_footerArmed) {
        m_footerArmed = armed;
        emit changed();
    }
}

void PullRefreshController::release()
{
    if (m_header == Header::armed)
        refresh();
    else if (m_header == Header::pulling)
        setHeader(Header::idle);
    // The flag is cleared and announced before loadMore(), so listeners have left the armed state
    // when the action starts.
    if (m_footerArmed) {
        m_footerArmed = false;
        emit changed();
        loadMore();
    }
}

void PullRefreshController::refresh()
{
    if (!m_onRefresh || m_header == Header::refreshing)
        return;
    detach(runRefresh());
}

void PullRefreshController::loadMore()
{
    if (!m_onLoadMore || m_loadingMore)
        return;
    detach(runLoadMore());
}

// QCoro tasks start at once, so the header already says refreshing when refresh() returns, and a
// second call is ignored. A false result and an exception both end as failed. The controller may
// be destroyed during the await, so `self` is checked before any member is touched again.
QCoro::Task<> PullRefreshController::runRefresh()
{
    QPointer<PullRefreshController> self(this);
    m_settle.stop();
    setHeader(Header::refreshing);
    const Refresh action = m_onRefresh; // the owner may set another one meanwhile
    bool ok = false;
    try {
        ok = co_await action();
    } catch (...) {
        ok = false;
    }
    if (!self)
        co_return;
    setHeader(ok ? Header::done : Header::failed);
    m_settle.start(settleTime);
}

// The outcome is not recorded here: exceptions are swallowed, and the stored footer changes only
// through setFooter(). m_loadingMore blocks a second load until the action ends, whether it
// succeeded or not.
QCoro::Task<> PullRefreshController::runLoadMore()
{
    QPointer<PullRefreshController> self(this);
    m_loadingMore = true;
    const LoadMore action = m_onLoadMore;
    try {
        co_await action();
    } catch (...) {
    }
    if (self)
        m_loadingMore = false;
}

PullRefreshList::PullRefreshList(QScrollArea* area, PullRefreshController* controller, bool loadMoreOffered,
                                 QWidget* parent)
    : QWidget(parent), m_controller(controller), m_area(area), m_loadMoreOffered(loadMoreOffered)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    m_header = new QLabel;
    m_header->setObjectName(QStringLiteral("pullHeader"));
    m_header->setAlignment(Qt::AlignCenter);
    m_header->setProperty("textRole", QStringLiteral("faint"));
    v->addWidget(m_header);
    area->setParent(this);
    v->addWidget(area, 1);
    m_footer = new QPushButton;
    m_footer->setObjectName(QStringLiteral("loadMoreFooter"));
    m_footer->setProperty("buttonStyle", QStringLiteral("text"));
    v->addWidget(m_footer);
    m_footer->setVisible(loadMoreOffered);
    QPointer<PullRefreshController> c(controller);
    connect(m_footer, &QPushButton::clicked, this, [c] {
        // A click asks for the next page (or retries a failed one) whatever
        // the footer says, unless a page is on its way.
        if (c && c->footer() != PullRefreshController::Footer::loading)
            c->loadMore();
    });
    if (controller)
        connect(controller, &PullRefreshController::changed, this, &PullRefreshList::showState);

    // A plain mouse wheel sends no end-of-scroll event, so 250 ms without another step counts as
    // letting go.
    m_wheelRelease.setSingleShot(true);
    m_wheelRelease.setInterval(250);
    connect(&m_wheelRelease, &QTimer::timeout, this, [this] {
        m_pulled = 0;
        if (m_controller)
            m_controller->release();
    });
    area->viewport()->installEventFilter(this);
    showState();
}

void PullRefreshList::showState()
{
    if (!m_controller)
        return;
    // An idle header is hidden, so its row takes no space until a pull begins.
    const bool headerShown = m_controller->header() != PullRefreshController::Header::idle;
    m_header->setText(headerShown ? m_controller->headerText() : QString());
    m_header->setVisible(headerShown);
    const QString footer = m_controller->footerText();
    m_footer->setText(footer);
    m_footer->setAccessibleName(footer);
}

bool PullRefreshList::atTop() const
{
    const QScrollBar* bar = m_area->verticalScrollBar();
    return bar->value() <= bar->minimum();
}

bool PullRefreshList::atBottom() const
{
    const QScrollBar* bar = m_area->verticalScrollBar();
    return bar->value() >= bar->maximum();
}

// Adds a step to the pull, which can start only at the matching end of the list. Two steps of 30
// at the top give 60; a step of -10 then drops the pull to 0, or to -10 if the content is so short
// that the list is at both ends at once.
void PullRefreshList::pullBy(int delta)
{
    if (delta > 0 && (m_pulled > 0 || atTop()))
        m_pulled = std::max(0, m_pulled) + delta;
    else if (delta < 0 && (m_pulled < 0 || atBottom()))
        m_pulled = std::min(0, m_pulled) + delta;
    else
        m_pulled = 0;
    if (m_controller)
        m_controller->pull(m_pulled, m_loadMoreOffered);
}

// Observes the viewport's events without consuming them, so the area still scrolls.
bool PullRefreshList::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_area->viewport() || !m_controller)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel: {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // A touchpad gives pixels; a wheel notch (120) counts as 30 pixels.
        const int delta = !wheel->pixelDelta().isNull() ? wheel->pixelDelta().y() : wheel->angleDelta().y() / 4;
        if (wheel->phase() == Qt::ScrollEnd) {
            m_wheelRelease.stop();
            m_pulled = 0;
            m_controller->release();
            break;
        }
        if (delta != 0)
            pullBy(delta);
        if (wheel->phase() == Qt::NoScrollPhase)
            m_wheelRelease.start();
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton)
            m_pressY = int(mouse->position().y());
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_pressY < 0 || !(mouse->buttons() & Qt::LeftButton))
            break;
        // A drag is measured from the press point instead of being added up, so moving back
        // shrinks the pull. A negative m_pressY means no drag is under way.
        const int dy = int(mouse->position().y()) - m_pressY;
        if ((dy > 0 && atTop()) || (dy < 0 && atBottom()))
            m_pulled = dy;
        else
            m_pulled = 0;
        m_controller->pull(m_pulled, m_loadMoreOffered);
        break;
    }
    case QEvent::MouseButtonRelease:
        if (m_pressY >= 0) {
            m_pressY = -1;
            m_pulled = 0;
            m_controller->release();
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vemora
