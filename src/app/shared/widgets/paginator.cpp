#include "shared/widgets/paginator.h"

#include "shared/core/detached_task.h"
#include "shared/widgets/spinner.h"
#include "shared/widgets/svg_icon.h"

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QScroller>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace vemora {

void applyAppScrollBehavior(QAbstractScrollArea* area)
{
    if (!area)
        return;
    QScroller::grabGesture(area->viewport(), QScroller::LeftMouseButtonGesture);
    QScroller* scroller = QScroller::scroller(area->viewport());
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

void PaginatorFooter::setState(bool isLoadingMore, bool hasMore)
{
    m_showing = isLoadingMore ? QStringLiteral("loading") : hasMore ? QStringLiteral("none") : QStringLiteral("noMore");
    m_loading->setVisible(isLoadingMore);
    m_noMore->setVisible(!isLoadingMore && !hasMore);
}

Paginator::Paginator(QWidget* child, QWidget* parent) : QWidget(parent), m_child(child)
{
    setObjectName(QStringLiteral("Paginator"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_loadingView = new DefaultLoadingIndicator;
    m_stack->addWidget(m_loadingView);
    if (child) {
        m_stack->addWidget(child);
        watchScrollables(child);
    }
    m_refreshSpinner = new Spinner(28, 2.5, this);
    m_refreshSpinner->hide();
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

void Paginator::setOnLoadMore(AsyncAction onLoadMore) { m_onLoadMore = std::move(onLoadMore); }

void Paginator::setEmptyWidget(QWidget* widget)
{
    if (m_emptyWidget)
        m_emptyWidget->deleteLater();
    m_emptyWidget = widget;
    if (widget) {
        m_stack->addWidget(widget);
        watchScrollables(widget);
    }
    rebuild();
}

void Paginator::setRefreshColors(const QColor& color, const QColor& background)
{
    if (color.isValid())
        m_refreshSpinner->setColor(color);
    if (background.isValid())
        m_refreshSpinner->setStyleSheet(QStringLiteral("background: %1; border-radius: 14px;").arg(background.name()));
}

QWidget* Paginator::currentView() const { return m_stack->currentWidget(); }

void Paginator::rebuild()
{
    if (m_errorView) {
        m_stack->removeWidget(m_errorView);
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
        m_errorView->installEventFilter(this);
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
        m_emptyView->installEventFilter(this);
        m_stack->addWidget(m_emptyView);
        m_stack->setCurrentWidget(m_emptyView);
        return;
    }
    m_showing = QStringLiteral("list");
    if (m_child)
        m_stack->setCurrentWidget(m_child);
}

void Paginator::watchScrollables(QWidget* root)
{
    QList<QAbstractScrollArea*> areas = root->findChildren<QAbstractScrollArea*>();
    if (auto* self = qobject_cast<QAbstractScrollArea*>(root))
        areas.prepend(self);
    for (QAbstractScrollArea* area : areas) {
        QScrollBar* bar = area->verticalScrollBar();
        QPointer<QScrollBar> barGuard(bar);
        connect(bar, &QScrollBar::valueChanged, this, [this, barGuard](int value) {
            if (barGuard)
                onScrollUpdate(value, barGuard->maximum());
        });
        area->viewport()->installEventFilter(this);
    }
}

void Paginator::onScrollUpdate(int position, int maximum)
{
    if (!m_onLoadMore || m_loadingMore)
        return;
    if (position >= maximum - m_threshold) {
        detach(runLoadMore());
    }
}

QCoro::Task<> Paginator::runLoadMore()
{
    QPointer<Paginator> guard(this);
    m_loadingMore = true;
    AsyncAction action = m_onLoadMore;
    try {
        co_await action();
    } catch (...) {
    }
    if (guard)
        m_loadingMore = false;
}

void Paginator::refresh()
{
    if (!m_onRefresh || m_refreshing)
        return;
    detach(runRefresh());
}

QCoro::Task<> Paginator::runRefresh()
{
    QPointer<Paginator> guard(this);
    {
        BusyFlag refreshing(this, &Paginator::m_refreshing);
        const bool overList = m_showing == QLatin1String("list");
        m_refreshSpinner->move((width() - m_refreshSpinner->width()) / 2, (overList ? m_edgeOffset : 0) + 12);
        m_refreshSpinner->show();
        m_refreshSpinner->raise();
        AsyncAction action = m_onRefresh;
        try {
            co_await action();
        } catch (...) {
        }
    }
    if (!guard)
        co_return;
    m_refreshSpinner->hide();
}

void Paginator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_refreshSpinner->move((width() - m_refreshSpinner->width()) / 2, m_refreshSpinner->y());
}

bool Paginator::eventFilter(QObject* watched, QEvent* event)
{
    // Pull to refresh: pulling down (wheel up) while at the top.
    if (event->type() == QEvent::Wheel && m_onRefresh) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        bool atTop = true;
        for (QWidget* w = qobject_cast<QWidget*>(watched); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
                atTop = area->verticalScrollBar()->value() <= area->verticalScrollBar()->minimum();
                break;
            }
        }
        if (atTop && wheel->angleDelta().y() > 0) {
            m_pull += wheel->angleDelta().y();
            if (m_pull >= 240) {
                m_pull = 0;
                refresh();
            }
        } else {
            m_pull = 0;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace vemora
