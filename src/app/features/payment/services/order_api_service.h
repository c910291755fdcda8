#pragma once

#include "features/payment/models/dubbing_package_config.h"
#include "features/payment/models/order_models.h"
#include "features/payment/models/order_record.h"
#include "shared/core/api_result.h"
#include "shared/providers/container.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>
#include <optional>

namespace vemora {

class ApiClient;

// The backend's orders: creating one, looking one up, crediting a store
// purchase, the package price list and the paid order records.
class OrderApiService {
public:
    explicit OrderApiService(std::shared_ptr<ApiClient> client) : m_client(std::move(client)) {}

    QCoro::Task<ApiResult<CreateOrderResponse>> createOrder(CreateOrderRequest request);
    // The first order of the answer's "data"; none there fails with
    // "Exception: 订单不存在".
    QCoro::Task<ApiResult<OrderStatusResponse>> getOrderById(QString id);
    // Any 2xx answer counts as verified; its body is ignored.
    QCoro::Task<ApiResult<ApiVoid>> verifyAppleIAP(AppleIAPPayRequest request);
    // A bare array; a null body is an empty list; one bad element fails all.
    QCoro::Task<ApiResult<QList<DubbingPackageConfig>>> getDubbingPackagePricing();
    // Paid and completed orders, 20 a page.
    QCoro::Task<ApiResult<OrderListResponse>> getOrderRecords(std::optional<QString> nextCursor = std::nullopt);

private:
    std::shared_ptr<ApiClient> m_client;
};

// The text of the failure of a lookup that found no order.
inline constexpr const char* kOrderNotFoundText = "Exception: 订单不存在";

extern const Provider<OrderApiService> orderApiServiceProvider;

} // namespace vemora
