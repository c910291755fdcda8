#pragma once

#include "shared/models/cursor_pagination.h"

#include <QDebug>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace vemora {

// One line of a recorded order.
struct OrderItemRecord {
    QString id; // required
    QString productType;
    QString productName;
    qint64 quantity = 1;
    qint64 unitPrice = 0; // fen
    qint64 subtotal = 0;  // fen
    QString itemStatus;

    bool operator==(const OrderItemRecord&) const = default;
    static OrderItemRecord fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

// One paid or completed order of the user, as the order records list shows it.
struct OrderRecord {
    QString id;          // required
    QString tradeNo;     // required
    QString orderType;   // required; "refund" marks a refund
    QString orderStatus; // required
    qint64 totalFee = 0; // required; fen
    QString feeType = QStringLiteral("CNY");
    QString payMethod;
    std::optional<QString> paymentAt; // ISO-8601
    QString createdAt;                // required; ISO-8601
    QList<OrderItemRecord> items;

    bool operator==(const OrderRecord&) const = default;

    bool isRefund() const { return orderType == QLatin1String("refund"); }
    // "未知商品" without items, else the items' names joined with "、".
    QString productName() const;
    // "退款" for a refund, else productName().
    QString displayName() const;

    static OrderRecord fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

// One page of order records; "pagination" is required.
struct OrderListResponse {
    QList<OrderRecord> data;
    CursorPagination pagination;

    bool operator==(const OrderListResponse&) const = default;
    static OrderListResponse fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

QDebug operator<<(QDebug debug, const OrderListResponse& value);

} // namespace vemora
