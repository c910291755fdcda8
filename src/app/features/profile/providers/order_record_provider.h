#pragma once

#include "features/profile/providers/paged_list_notifier.h"
#include "features/payment/models/order_record.h"
#include "shared/providers/container.h"

namespace vemora {

using OrderRecordListState = PagedListState<OrderRecord>;
using OrderRecordListLoaded = PagedListLoaded<OrderRecord>;

// The user's paid and completed orders. Starts in the initial state; the
// page starts the first load (loadOrders) at every opening.
class OrderRecordNotifier : public PagedListNotifier<OrderRecord> {
public:
    explicit OrderRecordNotifier(Fetch fetch) : PagedListNotifier(std::move(fetch), PagedListInitial{}) {}
    QCoro::Task<> loadOrders() { return load(); }
};

extern const Provider<OrderRecordNotifier> orderRecordProvider;

} // namespace vemora
