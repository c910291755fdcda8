#pragma once

#include <QDebug>
#include <QJsonObject>
#include <QString>

namespace vemora {

// One dubbing package on sale, as the price list gives it. Prices are in fen.
struct DubbingPackageConfig {
    QString id;          // required; the order item's product id
    QString iapProductId; // the store's product id; empty: not sold in the store
    QString name;        // required
    qint64 price = 0;    // reported to the ad tracking, not shown
    qint64 iapPrice = 0; // the store price: everything the page shows uses it
    qint64 count = 0;    // dubbing uses
    qint64 charsPerUse = 0;
    qint64 validDuration = 0;
    QString validDurationUnit = QStringLiteral("month"); // "day", "month" or "year"
    bool isDefault = false;
    QString tag;

    bool operator==(const DubbingPackageConfig&) const = default;

    // "98" for 9800 fen, "9.90" for 990.
    QString iapPriceYuan() const;
    // The price of one use in yuan: "0" without uses, "0.98" for 9800 fen and
    // 100 uses, "1" for 10000 fen and 100 uses.
    QString iapUnitPrice() const;
    // "3个月", "30天", "1年"; another unit follows the number unchanged.
    QString validDurationFormatted() const;

    // Integer fields take any JSON number, truncated; absent or null values
    // take their defaults; a value of another type throws JsonFormatError.
    static DubbingPackageConfig fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    QString toString() const;
};

// The price of one use: fen / count / 100 as yuan, without decimals when whole,
// else with exactly two; "0" when count is below 1.
QString formatUnitPrice(qint64 fen, qint64 count);

QDebug operator<<(QDebug debug, const DubbingPackageConfig& value);

} // namespace vemora
