/*
 * Shows one package's consumption records in a paginator and redraws them whenever their notifier
 * changes. The page holds the notifier strongly, while the refresh and load-more callbacks hold it
 * weakly and lock it when they are called. Data flows one way: a callback asks the notifier for
 * more, the notifier changes its state, and render() turns the new state into the paginator's
 * flags and one card of rows.
 */
#include "features/profile/pages/dubbing_consumption_page.h"

#include "features/profile/widgets/account_widgets.h"
#include "shared/core/router/app_router.h"
#include "shared/widgets/paginator.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vemora {

namespace {

// Builds one row with the label and time at the left and the amount at the right: a deductedCount
// of 3 reads "-3条". The caller's layout takes ownership.
QWidget* consumptionItem(const DubbingConsumption& record)
{
    auto* item = new QWidget;
    item->setObjectName(QStringLiteral("consumptionItem"));
    auto* row = new QHBoxLayout(item);
    row->setContentsMargins(16, 10, 16, 10);
    auto* left = new QVBoxLayout;
    left->setSpacing(4);
    left->addWidget(new QLabel(QStringLiteral("制作配音")));
    auto* time = new QLabel(QStringLiteral("时间：") + record.createdAtFormatted());
    time->setObjectName(QStringLiteral("consumptionTime"));
    time->setTextFormat(Qt::PlainText);
    time->setProperty("textRole", QStringLiteral("subdued"));
    time->setProperty("textSize", QStringLiteral("small"));
    left->addWidget(time);
    row->addLayout(left, 1);
    auto* count = new QLabel(QStringLiteral("-") + QString::number(record.deductedCount) + QStringLiteral("条"));
    count->setTextFormat(Qt::PlainText);
    count->setObjectName(QStringLiteral("consumptionCount"));
    row->addWidget(count);
    return item;
}

} // namespace

DubbingConsumptionPage::DubbingConsumptionPage(AppRouter& router, QString userPackageId, QWidget* parent)
    : QWidget(parent), m_userPackageId(std::move(userPackageId))
{
    setObjectName(QStringLiteral("DubbingConsumptionPage"));
    // Reads the member, because the constructor's parameter has already been moved from. The id
    // selects the notifier for this package.
    m_records = router.container().read(dubbingConsumptionProvider, m_userPackageId);
    auto* body = buildAccountPageFrame(this, router, QStringLiteral("消耗记录"));
    m_list = new RecordList;
    m_paginator = new Paginator(m_list);
    m_paginator->setObjectName(QStringLiteral("consumptionPaginator"));
    m_paginator->setLoadMoreThreshold(100);
    m_paginator->setRefreshEdgeOffset(0);
    // A strong pointer inside the callbacks would keep the notifier alive for as long as the
    // paginator stores them.
    std::weak_ptr<DubbingConsumptionNotifier> weak = m_records;
    m_paginator->setOnRefresh([weak]() -> QCoro::Task<> {
        // Holds no reference while waiting: a closed page's list goes at once.
        auto records = weak.lock();
        if (!records)
            co_return;
        // A QCoro task starts running when it is called, so the refresh is already under way when
        // the strong pointer is dropped. Awaiting before the reset would hold the notifier until
        // the refresh ended.
        auto pending = records->refresh();
        records.reset();
        co_await std::move(pending);
    });
    m_paginator->setOnLoadMore([weak]() -> QCoro::Task<> {
        // Holds no reference while waiting: a closed page's list goes at once.
        auto records = weak.lock();
        if (!records)
            co_return;
        // The same order as in the refresh callback: start, drop the pointer, then wait.
        auto pending = records->loadMore();
        records.reset();
        co_await std::move(pending);
    });
    body->addWidget(m_paginator, 1);
    connect(m_records.get(), &Notifier::stateChanged, this, &DubbingConsumptionPage::render);
    // The signal reports later changes only, so the state the notifier has now is drawn by hand.
    render();
}

DubbingConsumptionPage::~DubbingConsumptionPage() = default;

// Sets the paginator's flags for each state, then rebuilds the rows from scratch if there are
// records.
void DubbingConsumptionPage::render()
{
    const auto& state = m_records->state();
    const auto* loaded = std::get_if<DubbingConsumptionLoaded>(&state);
    const auto* error = std::get_if<PagedListError>(&state);
    m_paginator->setLoading(std::holds_alternative<PagedListLoading>(state));
    // Loading and error states count as empty too, since they carry no items.
    m_paginator->setEmpty(!loaded || loaded->items.isEmpty());
    // Passing nullopt clears the message of an earlier failure.
    m_paginator->setError(error ? std::optional<QString>(error->message) : std::nullopt);
    if (!loaded || loaded->items.isEmpty())
        return;
    // One card holds every row and the footer.
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("consumptionCard"));
    card->setProperty("accountCard", true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);
    for (const DubbingConsumption& record : loaded->items)
        column->addWidget(consumptionItem(record));
    auto* footer = new PaginatorFooter(loaded->isLoadingMore, loaded->hasMore);
    footer->setObjectName(QStringLiteral("listFooter"));
    column->addWidget(footer);
    m_list->setRows({card});
}

} // namespace vemora
