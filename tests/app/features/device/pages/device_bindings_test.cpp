/*
 * Checks how binding JSON becomes values, how a vid and pid pick a product, and how the binding
 * notifier keeps its list in step with the backend. The first two are tested as plain values. The
 * notifier tests sign in through DeviceFrame, read the notifier from the container and run its
 * tasks to their end with runTask. What a load receives is set by replacing or holding the list
 * route, so the route must be in place before the load it is meant for.
 */
#include "device_fixture.h"

#include "features/device/models/device_binding_response.h"
#include "features/device/models/device_product_config.h"
#include "features/device/providers/device_binding_provider.h"
#include "features/device/services/device_binding_api_service.h"
#include "shared/core/api_client.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

// Text that is malformed or holds no object gives an empty object here, so a typo in a literal
// shows up as default values and not as a parse error.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(json).object(); }

// The device name is built from the id, so "b2" is named "Lumbix b2", which the display name check
// relies on. The vid and pid are 1494 and 1000 in decimal.
QJsonObject binding(const QString& id, const QString& key, const QString& uuid = {}, const QString& remark = {})
{
    return QJsonObject{{"id", id}, {"device_mac", key}, {"device_name", "Lumbix " + id}, {"device_uuid", uuid},
                       {"vid", 0x05D6}, {"pid", 0x03E8}, {"remark", remark}, {"created_at", "2024-01-01T00:00:00Z"}};
}

const QString kBindings = QStringLiteral("/api/v1/device-bindings");

} // namespace

TEST(DeviceBindingResponse, ReadsJsonWithDefaultsAndRefusesWrongTypes)
{
    // A fractional number is cut, not rounded: 1.9 reads as 1. A null pid reads as 0, just like a
    // missing one.
    const auto sparse = DeviceBindingResponse::fromJson(parse(R"({"id":"b1","device_mac":"AA","vid":1.9,"pid":null})"));
    EXPECT_EQ(sparse.id, "b1");
    EXPECT_EQ(sparse.deviceName, "");
    EXPECT_EQ(sparse.deviceUuid, "");
    EXPECT_EQ(sparse.remark, "");
    EXPECT_EQ(sparse.createdAt, "");
    EXPECT_EQ(sparse.vid, 1);
    EXPECT_EQ(sparse.pid, 0);
    EXPECT_EQ(DeviceBindingResponse::fromJson(parse(R"({})")).vid, 0);
    // Only absent or null values fall back to defaults. A number where text belongs, or text where
    // a number belongs, throws.
    EXPECT_ANY_THROW(DeviceBindingResponse::fromJson(parse(R"({"id":7})")));
    EXPECT_ANY_THROW(DeviceBindingResponse::fromJson(parse(R"({"vid":"1"})")));

    const auto full = DeviceBindingResponse::fromJson(binding("b2", "K", "U", "客厅"));
    EXPECT_EQ(DeviceBindingResponse::fromJson(full.toJson()), full);
    EXPECT_EQ(full.toJson().keys().size(), 8);
    EXPECT_EQ(full.displayName(), "客厅");
    // Works on a copy with the remark emptied, which makes displayName fall back to the device
    // name.
    auto unnamed = full;
    unnamed.remark.clear();
    EXPECT_EQ(unnamed.displayName(), "Lumbix b2");
}

TEST(DeviceProductConfig, KnownModelAndGenericFallback)
{
    const auto known = DeviceProductConfig::getByVidPid(0x05D6, 0x03E8);
    EXPECT_EQ(known.name, QStringLiteral("Lumbix（V1）"));
    ASSERT_TRUE(known.imageAsset.has_value());
    // The pairs are no ids at all, the known vid with another pid, and the known pair swapped. The
    // lookup must therefore match both numbers, each in its own place.
    for (const auto& [vid, pid] : std::vector<std::pair<int, int>>{{0, 0}, {0x05D6, 0x0302}, {0x03E8, 0x05D6}}) {
        const auto other = DeviceProductConfig::getByVidPid(vid, pid);
        EXPECT_EQ(other.name, QStringLiteral("蓝牙设备"));
        EXPECT_FALSE(other.imageAsset.has_value());
        EXPECT_EQ(other.color.rgba(), 0xFF607D8Bu);
    }
    // The fallback is a tile tinted at 10 %; the known model shows its picture, clipped round.
    const QImage tile = DeviceProductConfig::fallback().buildIcon().toImage();
    ASSERT_EQ(tile.size(), QSize(60, 60));
    // The point lies near the left edge at half height, where the tint covers the tile, while the
    // corner is cut away by the rounding. 10 % of 255 is 25.5, so the stored alpha is a whole step
    // near 0.1 and needs the tolerance.
    const QColor inside = tile.pixelColor(8, 30);
    EXPECT_NEAR(inside.alphaF(), 0.1, 0.02);
    EXPECT_EQ(tile.pixelColor(0, 0).alpha(), 0);
    const QImage picture = known.buildIcon().toImage();
    // In a 60 pixel picture this point is 25 from the centre, inside a radius of 30; the corner is
    // about 42 away and must be transparent.
    EXPECT_EQ(picture.pixelColor(30, 5).alpha(), 255);
    EXPECT_EQ(picture.pixelColor(0, 0).alpha(), 0);
}

// The notifier over the fake backend's binding routes, signed in.
class BindingsTest : public ::testing::Test {
protected:
    DeviceFrame f;
    void SetUp() override { f.signIn(); }
    std::shared_ptr<DeviceBindingNotifier> notifier() { return f.container().read(deviceBindingProvider); }
    QList<DeviceBindingResponse> waitList(const std::shared_ptr<DeviceBindingNotifier>& n)
    {
        return runTask(n->waitForBindings());
    }
};

TEST_F(BindingsTest, FailedLoadsKeepTheListAndAFailedFirstLoadGivesAnEmptyOne)
{
    // Set before the notifier is read, so the first load meets the error. It must still end as
    // data with an empty list, or waiters would have nothing to show.
    f.ctx.backend.onJson("GET", kBindings, 500, QJsonObject{});
    auto n = notifier();
    EXPECT_TRUE(waitList(n).isEmpty());
    EXPECT_TRUE(std::holds_alternative<device_bindings::Data>(n->state()));

    f.ctx.backend.onJson("GET", kBindings, 200, QJsonArray{binding("b1", "AA:BB")});
    runTask(n->refresh());
    ASSERT_EQ(n->bindings()->size(), 1);
    // The route now fails after a good load, and the one binding from that load must survive the
    // refresh.
    f.ctx.backend.onJson("GET", kBindings, 503, QJsonObject{});
    runTask(n->refresh());
    ASSERT_EQ(n->bindings()->size(), 1);
    EXPECT_EQ(n->findByMac("AA:BB")->id, "b1");
    // The key is compared exactly, so the same address in lower case finds nothing.
    EXPECT_FALSE(n->findByMac("aa:bb").has_value());
}

TEST_F(BindingsTest, AnotherAccountNeverSeesTheFirstAccountsBoxes)
{
    auto n = notifier();
    // The three numbers are pid, uid and vid in that order: this box has pid 1 and vid 2.
    ASSERT_TRUE(runTask(n->createBinding("AA:BB", "Lumbix", "", "", 1, 0, 2)).has_value());
    ASSERT_TRUE(QTest::qWaitFor([&] { return n->bindings() && n->bindings()->size() == 1; }, 5000));

    f.signOut();
    // Checked without waiting: signing out must leave an empty list at once, not after the next
    // load.
    EXPECT_EQ(n->bindings(), QList<DeviceBindingResponse>{});
    f.signIn(QStringLiteral("13900139000"));
    EXPECT_TRUE(waitList(n).isEmpty());
    EXPECT_FALSE(n->findByMac("AA:BB").has_value());
}

TEST_F(BindingsTest, TheNewestOfOverlappingRefreshesWins)
{
    auto n = notifier();
    // Lets the first load finish before the route is held, so the two held exchanges are exactly
    // the two refreshes below.
    waitList(n);
    auto held = f.ctx.backend.hold("GET", kBindings);
    auto older = n->refresh();
    auto newer = n->refresh();
    ASSERT_TRUE(held->waitFor(2));
    // Exchange 1 belongs to the newer refresh and is answered first. The older answer then arrives
    // last and must be dropped, although it is the latest to come in.
    held->exchanges().at(1)->respond(FakeResponse::json(200, QJsonArray{binding("new", "N")}));
    runTask(std::move(newer));
    held->exchanges().at(0)->respond(FakeResponse::json(200, QJsonArray{binding("old", "O")}));
    runTask(std::move(older));
    ASSERT_EQ(n->bindings()->size(), 1);
    EXPECT_EQ(n->bindings()->first().id, "new");
}

TEST_F(BindingsTest, IdsStayOneSegmentAndTheCreateBodyKeepsItsOrder)
{
    auto n = notifier();
    waitList(n);
    // Neither id exists on the backend, so both calls report false; what matters is the path each
    // request took.
    EXPECT_FALSE(runTask(n->updateRemark(QStringLiteral("a/b?c#d"), QStringLiteral("x"))));
    EXPECT_FALSE(runTask(n->deleteBinding(QStringLiteral("../x"))));
    // Each id reached the binding route whole: no query, no fragment, no ".." resolved.
    QStringList paths;
    for (const auto& r : f.ctx.backend.requests()) {
        if (r.method == "PUT" || r.method == "DELETE") {
            paths << r.path;
            EXPECT_TRUE(r.query.isEmpty());
        }
    }
    // Had the dots been resolved, the second path would read /api/v1/x and miss the binding route.
    EXPECT_EQ(paths, (QStringList{kBindings + "/a/b?c#d", kBindings + "/../x"}));

    ASSERT_TRUE(runTask(n->createBinding("K", "名字", "U1", "1.0", 1000, 7, 1494)).has_value());
    QByteArray body;
    for (const auto& r : f.ctx.backend.requests())
        if (r.method == "POST" && r.path == kBindings)
            body = r.body;
    // Compared as text because the order of the keys is part of the check; a parsed QJsonObject
    // sorts its keys and would hide a change.
    EXPECT_EQ(QString::fromUtf8(body),
              QStringLiteral(R"({"device_mac":"K","device_name":"名字","device_uuid":"U1","vid":1494,"pid":1000,)"
                             R"("uid":7,"firmware_version":"1.0","remark":""})"));
    // Remark and delete of a real binding go through and refresh the list.
    ASSERT_TRUE(QTest::qWaitFor([&] { return n->bindings() && n->bindings()->size() == 1; }, 5000));
    // The id comes from the refreshed list, since the backend assigns it on creation.
    const QString id = n->bindings()->first().id;
    EXPECT_TRUE(runTask(n->updateRemark(id, QStringLiteral("卧室"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return n->bindings()->first().remark == QStringLiteral("卧室"); }, 5000));
    EXPECT_TRUE(runTask(n->deleteBinding(id)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return n->bindings()->isEmpty(); }, 5000));
}
