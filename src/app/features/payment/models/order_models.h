#pragma once

#include <QDebug>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace vemora {

// The records of the order endpoints. Reading is strict: a required key that
// is missing or of another JSON type throws JsonFormatError.

// One line of a new order.
struct CreateOrderItem {
    QString productType = QStringLiteral("dubbing_package");
    QString productId;
    int quantity = 1;

    bool operator==(const CreateOrderItem&) const = default;
    static CreateOrderItem fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

struct CreateOrderRequest {
    QString remark;
    QList<CreateOrderItem> items;

    bool operator==(const CreateOrderRequest&) const = default;
    // The order of one dubbing package: no remark, one item of quantity 1.
    static CreateOrderRequest forPackage(const QString& packageId);
    static CreateOrderRequest fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

struct CreateOrderResponse {
    QString id;
    QString tradeNo;
    QString orderStatus;
    qint64 totalFee = 0; // fen; any JSON number, truncated

    bool operator==(const CreateOrderResponse&) const = default;
    static CreateOrderResponse fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

struct OrderStatusResponse {
    QString id;
    QString tradeNo; // "" when missing or null
    QString orderStatus;

    bool operator==(const OrderStatusResponse&) const = default;
    static OrderStatusResponse fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

// What the backend needs to credit an order paid in the platform store.
struct AppleIAPPayRequest {
    QString tradeNo;
    QString signedTransaction;

    bool operator==(const AppleIAPPayRequest&) const = default;
    static AppleIAPPayRequest fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

QDebug operator<<(QDebug debug, const CreateOrderResponse& value);
QDebug operator<<(QDebug debug, const OrderStatusResponse& value);

} // namespace vemora
