/*
 * Checks how dubbing packages, consumption records and status badges turn backend JSON into the
 * text and colours shown to the user. The model tests parse small JSON literals, compare the
 * formatted results and send the objects through toJson and fromJson again. They also separate
 * fields that have a default from those whose absence or wrong type must throw. The badge test
 * compares labels, text colours and blended backgrounds for the light and dark themes.
 */
#include "features/profile/models/dubbing_consumption.h"
#include "features/profile/models/user_dubbing_package.h"
#include "features/profile/pages/user_dubbing_package_page.h"

#include <QDateTime>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace vemora;

namespace {

QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

// The local "yyyy-MM-dd HH:mm" of a UTC time, as the user's clock shows it.
QString localMinute(const char* utc)
{
    // Converting to local time here too keeps the expectations valid in whatever time zone the
    // test runs.
    return QDateTime::fromString(QString::fromLatin1(utc), Qt::ISODate).toLocalTime().toString("yyyy-MM-dd HH:mm");
}

} // namespace

TEST(UserDubbingPackage, NamesDefaultsAndExpiry)
{
    const auto bare = UserDubbingPackage::fromJson(object(R"({"id": "p1"})"));
    EXPECT_EQ(bare.price, 0);
    EXPECT_EQ(bare.status, "active");
    EXPECT_EQ(bare.displayName(), "赠送配音包0条");
    EXPECT_EQ(bare.expireAtFormatted(), "");

    // A price above zero makes the name a purchased package; zero, negative or absent makes it a
    // gift. Fractions are cut off, not rounded: a total_count of 100.9 shows as 100. An expiry
    // that is no ISO date is shown as it came, and null counts as absent.
    const struct {
        const char* json;
        QString name;
        QString expiry;
    } cases[] = {
        {R"({"id": "a", "price": 0, "total_count": 10})", "赠送配音包10条", ""},
        {R"({"id": "b", "price": -5, "total_count": 3})", "赠送配音包3条", ""},
        {R"({"id": "c", "price": 9800.7, "total_count": 100.9, "expire_at": "2025-03-07T01:05:00Z"})", "购买配音包100条",
         localMinute("2025-03-07T01:05:00Z")},
        {R"({"id": "d", "price": 1, "total_count": 1, "expire_at": "next spring"})", "购买配音包1条", "next spring"},
        {R"({"id": "e", "expire_at": null, "status": null})", "赠送配音包0条", ""},
    };
    for (const auto& c : cases) {
        const auto p = UserDubbingPackage::fromJson(object(c.json));
        EXPECT_EQ(p.displayName(), c.name) << c.json;
        EXPECT_EQ(p.expireAtFormatted(), c.expiry) << c.json;
        // The defaults filled in by the first parse must survive the round trip as well.
        EXPECT_EQ(UserDubbingPackage::fromJson(p.toJson()), p) << c.json;
    }
}

TEST(UserDubbingPackage, MalformedEntriesFailTheWholePage)
{
    for (const char* body : {R"({"data": [{"price": 1}]})", R"({"data": [{"id": 7}]})", R"({"data": ["x"]})",
                             R"({"data": {}})", R"({"data": [{"id": "a", "remain_count": "5"}]})"}) {
        // One bad entry throws for the whole list instead of being skipped, and so does a count
        // sent as a string.
        EXPECT_ANY_THROW(UserDubbingPackageListResponse::fromJson(object(body))) << body;
    }
    // Without a pagination object the page counts as the last one.
    const auto page = UserDubbingPackageListResponse::fromJson(object(R"({"data": [{"id": "a"}]})"));
    EXPECT_EQ(page.data.size(), 1);
    EXPECT_FALSE(page.pagination.hasMore());
}

TEST(DubbingConsumption, RequiredFieldsDefaultsAndTime)
{
    const auto c = DubbingConsumption::fromJson(
        object(R"({"id": "c1", "work_id": "w", "source_type": "export", "created_at": "2025-03-07T01:05:00Z"})"));
    EXPECT_EQ(c.deductedCount, 0);
    EXPECT_EQ(c.textLength, 0);
    EXPECT_FALSE(c.packageId.has_value());
    EXPECT_EQ(c.createdAtFormatted(), localMinute("2025-03-07T01:05:00Z"));
    EXPECT_EQ(DubbingConsumption::fromJson(c.toJson()), c);

    // A time that cannot be parsed is shown unchanged.
    auto raw = c;
    raw.createdAt = "昨天";
    EXPECT_EQ(raw.createdAtFormatted(), "昨天");

    // Each pass removes a single key from an otherwise valid record, so the throw can only come
    // from that key.
    for (const char* missing : {"id", "work_id", "source_type", "created_at"}) {
        QJsonObject o = c.toJson();
        o.remove(QLatin1String(missing));
        EXPECT_ANY_THROW(DubbingConsumption::fromJson(o)) << missing;
    }
}

TEST(StatusBadge, LabelsAndColoursPerTheme)
{
    // Only the exhausted colour depends on the theme. An unknown status such as frozen is its own
    // label and takes the grey of expired.
    const struct {
        QString status, label;
        QColor light, dark;
    } cases[] = {
        {"pending", "待使用", QColor(0x1A90FC), QColor(0x1A90FC)},
        {"active", "使用中", QColor(0x0AB90B), QColor(0x0AB90B)},
        {"exhausted", "已用完", QColor(0x242424), QColor(0xBBBBBB)},
        {"expired", "已过期", QColor(0xA0A0A0), QColor(0xA0A0A0)},
        {"frozen", "frozen", QColor(0xA0A0A0), QColor(0xA0A0A0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusBadge::labelFor(c.status), c.label);
        EXPECT_EQ(StatusBadge::colorFor(c.status, false), c.light) << c.status.toStdString();
        EXPECT_EQ(StatusBadge::colorFor(c.status, true), c.dark) << c.status.toStdString();
    }
    // 10% of the colour over a light surface, 20% over a dark one.
    EXPECT_EQ(StatusBadge::backgroundFor("pending", false, Qt::white), QColor(0xE8, 0xF4, 0xFF));
    // Over black each channel is a fifth of the colour: green 0xB9 is 185, and 185 * 0.2 = 37 =
    // 0x25.
    EXPECT_EQ(StatusBadge::backgroundFor("active", true, Qt::black), QColor(0x02, 0x25, 0x02));
}
