/*
 * Shows the user's orders as a list that can be refreshed and extended, with separate views for
 * loading, failure and no data. OrderRecordPage holds the shared OrderRecordNotifier and never
 * edits orders itself: reload, pull-to-refresh and load-more call the notifier, whose stateChanged
 * signal brings control back to render. render picks one page of the stacked layout from the
 * notifier's state and builds a fresh OrderRecordItem per order. The constructor must create the
 * stack, its views and the paginator before it calls render, which uses them unchecked.
 */
#include "features/profile/pages/order_record_page.h"

#include "features/device/widgets/elided_label.h"

#include "features/profile/widgets/account_widgets.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"
#include "utils/money_text.h"
#include "shared/core/router/app_router.h"
#include "shared/services/toast_service.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/svg_icon.h"
#include "utils/string_utils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace vemora {

namespace {

// An SVG picture at a fixed size, in its own colours.
QLabel* svgPicture(const QString& path, int size, const QString& objectName)
{
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setFixedSize(size, size);
    // A pixmap does not remember its source, so the path is kept as a property that can be read
    // back from the label.
    label->setProperty("iconPath", path);
    label->setPixmap(renderSvgIcon(path, QSize(size, size), QColor(), label->devicePixelRatioF()));
    return label;
}

} // namespace

QString OrderRecordItem::amountText(const OrderRecord& order)
{
    // The sign comes from isRefund() and is put before whatever formatYuan returns: a refund whose
    // fee formats as 12.50 reads "-12.50元", a payment of the same fee "12.50元".
    return (order.isRefund() ? QStringLiteral("-") : QString()) + formatYuan(order.totalFee) + QStringLiteral("元");
}

QString OrderRecordItem::payMethodIcon(const QString& payMethod)
{
    // Matching is exact and case-sensitive. Both WeChat variants share one icon.
    if (payMethod == QLatin1String("wechat") || payMethod == QLatin1String("wechat_virtual"))
        return QStringLiteral(":/assets/svgs/weixin.svg");
    if (payMethod == QLatin1String("alipay"))
        return QStringLiteral(":/assets/svgs/alipay.svg");
    if (payMethod == QLatin1String("apple_iap"))
        return QStringLiteral(":/assets/svgs/apple.svg");
    // An empty or unknown method ends here, so a new payment method still gets an icon before it
    // has a case of its own.
    return QStringLiteral(":/assets/svgs/wallet.svg");
}

QString OrderRecordItem::displayIcon(const OrderRecord& order)
{
    // The refund test comes first and hides the payment method: a refunded alipay order shows the
    // refund icon.
    return order.isRefund() ? QStringLiteral(":/assets/svgs/refund.svg") : payMethodIcon(order.payMethod);
}

OrderRecordItem::OrderRecordItem(const OrderRecord& order, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("OrderRecordItem"));
    auto* frame = new QFrame;
    frame->setProperty("accountCard", true);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(8);
    auto* first = new QHBoxLayout;
    // A long name ends in an ellipsis; the whole name is its tool tip.
    auto* name = new ElidedLabel(order.displayName());
    name->setObjectName(QStringLiteral("orderName"));
    first->addWidget(name, 1);
    auto* amount = new QLabel(amountText(order));
    // QLabel would otherwise guess the format and could read markup in the text as rich text.
    amount->setTextFormat(Qt::PlainText);
    amount->setObjectName(QStringLiteral("orderAmount"));
    amount->setProperty("textRole", QStringLiteral("primary"));
    amount->setProperty("textSize", QStringLiteral("large"));
    first->addWidget(amount);
    column->addLayout(first);
    auto* second = new QHBoxLayout;
    // An order without a payment time shows its creation time, so the time line is filled either
    // way.
    const QString time = StringUtils::timeFormat(order.paymentAt.value_or(order.createdAt));
    auto* details = new QLabel(QStringLiteral("订单号：") + order.tradeNo + QStringLiteral("\n时间：") + time);
    details->setObjectName(QStringLiteral("orderDetails"));
    details->setTextFormat(Qt::PlainText);
    details->setProperty("textRole", QStringLiteral("subdued"));
    details->setProperty("textSize", QStringLiteral("small"));
    // Lets the user select the trade number with the mouse and copy it.
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    second->addWidget(details, 1);
    second->addWidget(svgPicture(displayIcon(order), 30, QStringLiteral("orderIcon")), 0, Qt::AlignBottom);
    column->addLayout(second);
}

OrderRecordPage::OrderRecordPage(AppRouter& router, QWidget* parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("OrderRecordPage"));
    // The page shares ownership of the notifier, so m_orders stays valid for the connection and
    // for render as long as the page lives.
    m_orders = router.container().read(orderRecordProvider);
    auto* body = buildAccountPageFrame(this, router, QStringLiteral("消费记录"));
    auto* holder = new QWidget;
    m_stack = new QStackedLayout(holder);
    body->addWidget(holder, 1);

    m_loadingView = new DefaultLoadingIndicator;
    m_stack->addWidget(m_loadingView);

    // The empty view: a tap anywhere on it loads again.
    auto* empty = new QPushButton;
    empty->setObjectName(QStringLiteral("orderEmptyView"));
    empty->setProperty("buttonStyle", QStringLiteral("plain"));
    empty->setAccessibleName(QStringLiteral("数据为空，点击页面重新加载"));
    empty->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    empty->setFocusPolicy(Qt::TabFocus);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch();
    emptyColumn->addWidget(svgPicture(QStringLiteral(":/assets/svgs/ic_empty_data.svg"), 100,
                                      QStringLiteral("emptyPicture")),
                           0, Qt::AlignHCenter);
    auto* emptyTitle = new QLabel(QStringLiteral("数据为空"));
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle);
    auto* emptyHint = new QLabel(QStringLiteral("点击页面重新加载"));
    emptyHint->setProperty("textRole", QStringLiteral("subdued"));
    emptyHint->setProperty("textSize", QStringLiteral("small"));
    emptyHint->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyHint);
    emptyColumn->addStretch();
    passClicksToButton(empty);
    connect(empty, &QPushButton::clicked, this, &OrderRecordPage::reload);
    m_emptyView = empty;
    m_stack->addWidget(m_emptyView);

    m_list = new RecordList;
    m_paginator = new Paginator(m_list);
    m_paginator->setObjectName(QStringLiteral("orderPaginator"));
    m_paginator->setLoadMoreThreshold(100);
    m_paginator->setRefreshEdgeOffset(0);
    // The paginator's callbacks hold the notifier weakly, so a stored callback does not keep it
    // alive by itself. The container is taken as a plain pointer, which spares the callbacks any
    // access to the page.
    std::weak_ptr<OrderRecordNotifier> weak = m_orders;
    Container* c = &router.container();
    m_paginator->setOnRefresh([weak, c]() -> QCoro::Task<> {
        // The locked pointer lives in the coroutine's frame and keeps the notifier alive until
        // refresh() has answered. The toast service is also fetched before the wait.
        auto orders = weak.lock();
        if (!orders)
            co_return;
        auto toasts = c->read(toastServiceProvider);
        const bool refreshed = co_await orders->refresh();
        if (!refreshed)
            toasts->show(QStringLiteral("刷新失败"));
    });
    m_paginator->setOnLoadMore([weak]() -> QCoro::Task<> {
        auto orders = weak.lock();
        if (!orders)
            co_return;
        // The task starts running at the call, while the strong pointer is held. The pointer is
        // then dropped before the wait, so a slow page load does not prolong the notifier's life
        // through this callback.
        auto pending = orders->loadMore();
        orders.reset();
        co_await std::move(pending);
    });
    m_stack->addWidget(m_paginator);

    connect(m_orders.get(), &Notifier::stateChanged, this, &OrderRecordPage::render);
    // Connecting does not replay the current state, so the first render is called by hand.
    render();
    // Every opening loads from the first page again.
    PageGuard self(this, m_router);
    // Runs once control is back in the event loop, after the constructor has finished. The guard
    // is tested again then, because the page may have gone in between.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->reload();
    });
}

OrderRecordPage::~OrderRecordPage() = default;

void OrderRecordPage::reload()
{
    // Nobody waits for this task. The page learns of its progress through stateChanged, which
    // calls render.
    detach(m_orders->loadOrders());
}

void OrderRecordPage::render()
{
    const auto& state = m_orders->state();
    // The error view carries its message from construction, so it is dropped at each render and
    // built anew if needed. deleteLater matters because its own retry handler may have led here
    // through reload, and must be able to return before the widget dies.
    if (m_errorView) {
        m_stack->removeWidget(m_errorView);
        m_errorView->deleteLater();
        m_errorView = nullptr;
    }
    if (const auto* error = std::get_if<PagedListError>(&state)) {
        PageGuard self(this, m_router);
        m_errorView = new DefaultErrorIndicator(error->message, [self] {
            if (self)
                self->reload();
        });
        m_stack->addWidget(m_errorView);
        // Adding a widget to a stack that already has pages does not switch to it, so it is made
        // current explicitly.
        m_stack->setCurrentWidget(m_errorView);
        // Every branch sets m_showing together with the current widget, so that showing() agrees
        // with the screen.
        m_showing = QStringLiteral("error");
        return;
    }
    const auto* loaded = std::get_if<OrderRecordListLoaded>(&state);
    // A state that is neither an error nor a loaded list counts as loading.
    if (!loaded) {
        m_stack->setCurrentWidget(m_loadingView);
        m_showing = QStringLiteral("loading");
        return;
    }
    if (loaded->items.isEmpty()) {
        m_stack->setCurrentWidget(m_emptyView);
        m_showing = QStringLiteral("empty");
        return;
    }
    QList<QWidget*> rows;
    for (const OrderRecord& order : loaded->items)
        rows.append(new OrderRecordItem(order));
    // The footer is the last row and takes its two flags from this state, so it is rebuilt with
    // the rows when loading more begins or ends.
    auto* footer = new PaginatorFooter(loaded->isLoadingMore, loaded->hasMore);
    footer->setObjectName(QStringLiteral("listFooter"));
    rows.append(footer);
    m_list->setRows(rows);
    m_stack->setCurrentWidget(m_paginator);
    m_showing = QStringLiteral("list");
}

} // namespace vemora
