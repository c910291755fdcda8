/*
 * Supplies the order record list with its pages by wrapping the order API in a fetch function, and
 * leaves the notifier idle until loadOrders() is called.
 */
#include "features/profile/providers/order_record_provider.h"

#include "features/payment/services/order_api_service.h"

namespace vemora {

namespace {

QCoro::Task<ApiResult<OrderRecordNotifier::Page>> fetchOrders(std::shared_ptr<OrderApiService> api,
                                                              std::optional<QString> cursor)
{
    // The cursor is unset for the first page; later calls carry the previous page's.
    const auto result = co_await api->getOrderRecords(cursor);
    co_return toListPage<OrderRecord>(result);
}

} // namespace

const Provider<OrderRecordNotifier> orderRecordProvider{"orderRecordProvider", [](Container& c) {
    auto api = c.read(orderApiServiceProvider);
    auto fetch = [api](std::optional<QString> cursor) { return fetchOrders(api, std::move(cursor)); };
    return std::make_shared<OrderRecordNotifier>(fetch);
}};

} // namespace vemora
