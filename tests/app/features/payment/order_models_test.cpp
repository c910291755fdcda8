/*
 * Checks the payment value types and the preselected package without a backend or a store. The
 * tests feed hand-made JSON to fromJson, compare the parsed fields and the texts derived from
 * them, and send toJson back through fromJson to show that nothing is lost on the way. Money is an
 * integer count of fen, a hundredth of a yuan, and becomes yuan only as text. A missing required
 * key or a wrong type must end in JsonFormatError, while optional keys fall back to defaults.
 */
#include "features/payment/models/dubbing_package_config.h"
#include "features/payment/models/order_models.h"
#include "features/payment/models/order_record.h"
#include "features/payment/providers/purchase_dubbing_package_provider.h"
#include "param_names.h"
#include "shared/core/api_error.h"
#include "utils/money_text.h"

#include <gtest/gtest.h>

#include <QJsonArray>

using namespace vemora;

namespace {

TEST(MoneyText, yuanIsWholeOrTwoDecimals)
{
    // Whole yuan lose their decimals, so 9800 gives 98, but 990 keeps both digits as 9.90 and not
    // 9.9. The sign carries over to refunds-style negative amounts, and 12345678900 does not fit
    // in 32 bits, so the amount must stay a qint64 throughout.
    const QList<std::pair<qint64, QString>> cases{{9800, "98"}, {990, "9.90"}, {1, "0.01"},   {0, "0"},
                                                  {1005, "10.05"}, {-9800, "-98"}, {-990, "-9.90"},
                                                  {12345678900, "123456789"}};
    for (const auto& [fen, text] : cases)
        EXPECT_EQ(formatYuan(fen), text) << fen;
}

TEST(DubbingPackageConfig, derivedTexts)
{
    DubbingPackageConfig p;
    p.iapPrice = 9800;
    p.count = 100;
    EXPECT_EQ(p.iapPriceYuan(), "98");
    // 9800 fen over 100 uses is 98 fen each, printed as 0.98; with 10000 fen the unit is exactly
    // one yuan and drops its decimals.
    EXPECT_EQ(p.iapUnitPrice(), "0.98");
    p.iapPrice = 10000;
    EXPECT_EQ(p.iapUnitPrice(), "1");
    // A package without uses must give "0" and not divide by zero.
    p.count = 0;
    EXPECT_EQ(p.iapUnitPrice(), "0");
    EXPECT_EQ(formatUnitPrice(3000, 30), "1");
    EXPECT_EQ(formatUnitPrice(990, 3), "3.30");

    // Month, day and year have Chinese suffixes. A unit without one, such as week, is appended
    // unchanged, so the user still sees the number and the unit.
    const QList<std::tuple<int, const char*, QString>> durations{
        {3, "month", "3个月"}, {30, "day", "30天"}, {1, "year", "1年"}, {2, "week", "2week"}};
    for (const auto& [n, unit, text] : durations) {
        p.validDuration = n;
        p.validDurationUnit = QString::fromLatin1(unit);
        EXPECT_EQ(p.validDurationFormatted(), text);
    }
}

TEST(DubbingPackageConfig, readsDefaultsTruncatesAndRefusesBadValues)
{
    // The fraction of 9800.9 is cut off, not rounded up to 9801. The null tag and the absent keys
    // are accepted, with "month" as the default unit.
    const auto p = DubbingPackageConfig::fromJson(
        QJsonObject{{"id", "p1"}, {"name", "标准"}, {"iap_price", 9800.9}, {"valid_duration", 3}, {"tag", QJsonValue::Null}});
    EXPECT_EQ(p.iapPrice, 9800);
    EXPECT_EQ(p.iapProductId, "");
    EXPECT_EQ(p.validDurationUnit, "month");
    EXPECT_EQ(p.validDurationFormatted(), "3个月");
    EXPECT_FALSE(p.isDefault);
    EXPECT_EQ(DubbingPackageConfig::fromJson(p.toJson()), p);
    // All 11 keys are written, though the input held only five.
    EXPECT_EQ(p.toJson().size(), 11);

    // The first object lacks the id and the second the name, both required. The third has them,
    // but a count sent as a string is refused, not converted.
    EXPECT_THROW(DubbingPackageConfig::fromJson(QJsonObject{{"name", "x"}}), JsonFormatError);
    EXPECT_THROW(DubbingPackageConfig::fromJson(QJsonObject{{"id", "p"}}), JsonFormatError);
    EXPECT_THROW(DubbingPackageConfig::fromJson(QJsonObject{{"id", "p"}, {"name", "x"}, {"count", "3"}}),
                 JsonFormatError);
}

TEST(DubbingPackageConfig, defaultIndexIsTheFirstDefaultElseZero)
{
    auto list = [](std::initializer_list<bool> defaults) {
        QList<DubbingPackageConfig> packages;
        for (bool d : defaults) {
            DubbingPackageConfig p;
            p.isDefault = d;
            packages.append(p);
        }
        return packages;
    };
    // With defaults at 1 and 2 the earlier one wins. An empty list also gives 0, so a caller must
    // check for packages before using the index.
    EXPECT_EQ(PurchaseDubbingPackageNotifier::defaultIndex(list({false, false})), 0);
    EXPECT_EQ(PurchaseDubbingPackageNotifier::defaultIndex(list({false, true, true})), 1);
    EXPECT_EQ(PurchaseDubbingPackageNotifier::defaultIndex({}), 0);
}

TEST(OrderModels, wireRecords)
{
    // The fee is truncated to whole fen here too: 98.5 becomes 98.
    const auto created = CreateOrderResponse::fromJson(
        QJsonObject{{"id", "o1"}, {"trade_no", "T1"}, {"order_status", "pending"}, {"total_fee", 98.5}});
    EXPECT_EQ(created.totalFee, 98);
    EXPECT_THROW(CreateOrderResponse::fromJson(QJsonObject{{"id", "o1"}, {"order_status", "p"}, {"total_fee", 1}}),
                 JsonFormatError);

    // A status response may have no trade number, unlike the creation response above, which throws
    // without one. Null is inserted as a value, Undefined leaves the key out, and both must read
    // as an empty string.
    for (const QJsonValue& trade : {QJsonValue(QJsonValue::Null), QJsonValue(QJsonValue::Undefined)}) {
        QJsonObject json{{"id", "o1"}, {"order_status", "paid"}};
        if (!trade.isUndefined())
            json.insert("trade_no", trade);
        EXPECT_EQ(OrderStatusResponse::fromJson(json).tradeNo, "");
    }

    const CreateOrderRequest request = CreateOrderRequest::forPackage("pkg-1");
    EXPECT_EQ(request.toJson(),
              (QJsonObject{{"remark", ""},
                           {"items", QJsonArray{QJsonObject{
                                         {"product_type", "dubbing_package"}, {"product_id", "pkg-1"}, {"quantity", 1}}}}}));
    EXPECT_EQ(CreateOrderRequest::fromJson(request.toJson()), request);
}

// The smallest order that parses. Keys in extra are added or replace the ones here, because insert
// overwrites; the refund case relies on that to change order_type.
QJsonObject orderJson(QJsonObject extra = {})
{
    QJsonObject json{{"id", "o1"},         {"trade_no", "T1"},    {"order_type", "purchase"},
                     {"order_status", "paid"}, {"total_fee", 9800}, {"created_at", "2026-01-02T03:04:05Z"}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        json.insert(it.key(), it.value());
    return json;
}

TEST(OrderRecord, namesDefaultsAndRoundTrip)
{
    const OrderRecord bare = OrderRecord::fromJson(orderJson());
    EXPECT_EQ(bare.displayName(), "未知商品");
    EXPECT_EQ(bare.feeType, "CNY");
    EXPECT_EQ(bare.payMethod, "");
    EXPECT_FALSE(bare.paymentAt.has_value());

    const QJsonArray two{QJsonObject{{"id", "i1"}, {"product_name", "A"}}, QJsonObject{{"id", "i2"}, {"product_name", "B"}}};
    const OrderRecord both = OrderRecord::fromJson(orderJson({{"items", two}}));
    EXPECT_EQ(both.displayName(), "A、B");
    EXPECT_EQ(both.items.first().quantity, 1);
    EXPECT_EQ(OrderRecord::fromJson(orderJson({{"items", QJsonArray{two.first()}}})).displayName(), "A");
    // The order type is looked at before the items: a refund is named as such even though it lists
    // A and B.
    EXPECT_EQ(OrderRecord::fromJson(orderJson({{"items", two}, {"order_type", "refund"}})).displayName(), "退款");
    EXPECT_EQ(OrderRecord::fromJson(both.toJson()), both);
    EXPECT_EQ(both.toJson().size(), 10);

    // Removes one required key at a time, so each is shown to be required on its own.
    for (const char* key : {"id", "trade_no", "order_type", "order_status", "total_fee", "created_at"}) {
        QJsonObject json = orderJson();
        json.remove(QLatin1String(key));
        EXPECT_THROW(OrderRecord::fromJson(json), JsonFormatError) << key;
    }
    // An item without an id makes the whole order fail; it is not skipped.
    EXPECT_THROW(OrderRecord::fromJson(orderJson({{"items", QJsonArray{QJsonObject{{"product_name", "A"}}}}})),
                 JsonFormatError);
    // The first response lacks its pagination, the second has a number where the list belongs.
    EXPECT_THROW(OrderListResponse::fromJson(QJsonObject{{"data", QJsonArray{}}}), JsonFormatError);
    EXPECT_THROW(OrderListResponse::fromJson(QJsonObject{{"data", 3}, {"pagination", QJsonObject{}}}), JsonFormatError);
}

} // namespace
