/*
 * Turns one price-list entry from JSON into a DubbingPackageConfig, back into JSON, and into the
 * short texts shown for its price and validity. Reading fills in defaults for absent optional
 * fields, and the formatting copes with those defaults, such as a count of 0.
 */
#include "features/payment/models/dubbing_package_config.h"

#include "shared/models/json_fields.h"
#include "utils/money_text.h"

#include <cmath>

namespace vemora {

QString formatUnitPrice(qint64 fen, qint64 count)
{
    // Also keeps the division below from running on 0, the count fromJson gives when the key is
    // absent.
    if (count < 1)
        return QStringLiteral("0");
    const double yuan = double(fen) / double(count) / 100.0;
    // The test sees the value before rounding: 10000 fen for 100 uses is exactly 1 and gives "1",
    // but 9999 fen for 100 uses is 0.9999 and gives "1.00".
    if (yuan == std::floor(yuan))
        return QString::number(qint64(yuan));
    return QString::number(yuan, 'f', 2);
}

QString DubbingPackageConfig::iapPriceYuan() const { return formatYuan(iapPrice); }

QString DubbingPackageConfig::iapUnitPrice() const { return formatUnitPrice(iapPrice, count); }

QString DubbingPackageConfig::validDurationFormatted() const
{
    // Works on a copy, so the stored unit stays the raw word that toJson writes back.
    QString unit = validDurationUnit;
    if (unit == QLatin1String("day"))
        unit = QStringLiteral("天");
    else if (unit == QLatin1String("month"))
        unit = QStringLiteral("个月");
    else if (unit == QLatin1String("year"))
        unit = QStringLiteral("年");
    return QString::number(validDuration) + unit;
}

DubbingPackageConfig DubbingPackageConfig::fromJson(const QJsonObject& json)
{
    DubbingPackageConfig p;
    // Only id and name are required here; price, count and duration fall back to 0.
    p.id = json::requireString(json, "id");
    p.iapProductId = json::stringOr(json, "iap_product_id");
    p.name = json::requireString(json, "name");
    p.price = json::optInt(json, "price").value_or(0);
    p.iapPrice = json::optInt(json, "iap_price").value_or(0);
    p.count = json::optInt(json, "count").value_or(0);
    p.charsPerUse = json::optInt(json, "chars_per_use").value_or(0);
    p.validDuration = json::optInt(json, "valid_duration").value_or(0);
    // The same default as the member initializer in the struct; change both together.
    p.validDurationUnit = json::stringOr(json, "valid_duration_unit", QStringLiteral("month"));
    p.isDefault = json::optBool(json, "is_default").value_or(false);
    p.tag = json::stringOr(json, "tag");
    return p;
}

QJsonObject DubbingPackageConfig::toJson() const
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("iap_product_id"), iapProductId},
            {QStringLiteral("name"), name},
            {QStringLiteral("price"), price},
            {QStringLiteral("iap_price"), iapPrice},
            {QStringLiteral("count"), count},
            {QStringLiteral("chars_per_use"), charsPerUse},
            {QStringLiteral("valid_duration"), validDuration},
            {QStringLiteral("valid_duration_unit"), validDurationUnit},
            {QStringLiteral("is_default"), isDefault},
            {QStringLiteral("tag"), tag}};
}

QString DubbingPackageConfig::toString() const
{
    // Each arg call fills the lowest-numbered markers still open, so the calls must keep the order
    // of the markers.
    return QStringLiteral("DubbingPackageConfig(id: %1, iapProductId: %2, name: %3, price: %4, iapPrice: %5, "
                          "count: %6, charsPerUse: %7, validDuration: %8, validDurationUnit: %9, isDefault: %10, "
                          "tag: %11)")
        .arg(id, iapProductId, name)
        .arg(price)
        .arg(iapPrice)
        .arg(count)
        .arg(charsPerUse)
        .arg(validDuration)
        .arg(validDurationUnit, isDefault ? QStringLiteral("true") : QStringLiteral("false"), tag);
}

QDebug operator<<(QDebug debug, const DubbingPackageConfig& value)
{
    // Restores the caller's quoting on return, which noquote() would otherwise leave switched off.
    QDebugStateSaver saver(debug);
    debug.noquote() << value.toString();
    return debug;
}

} // namespace vemora
