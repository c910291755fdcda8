/*
 * Checks that one event reaches two independent tracks, a JSON post to the ads backend and a
 * method call on the platform channel, and that trouble on one doesn't stop the other. The
 * tracking calls hand back no task to wait for, so each test runs the event loop until a request,
 * a channel call or a log line turns up. The ads API, the channel handler and the log output are
 * shared by the whole process, so a test sets them before tracking and clears them afterwards.
 */
#include "fake_backend/backend_test_context.h"
#include "qcoro_test_helpers.h"

#include "shared/services/ads_api_service.h"
#include "shared/services/ocean_engine_tracker.h"
#include "shared/services/platform_channel.h"
#include "utils/logger.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {
const QString kAds = QStringLiteral("/api/v1/ads/track-event");

// Collects log lines while it lives. The output callback holds `this`, so the destructor has to
// detach it before `lines` goes away.
struct LogCapture {
    LogCapture() { vemora::log.setOutput([this](const QString& l) { lines << l; }); }
    ~LogCapture() { vemora::log.setOutput(nullptr); }
    QStringList lines;
};
} // namespace

TEST(OceanEngineTracker, PurchaseGoesOnBothTracksInFen)
{
    BackendTestContext ctx;
    ctx.backend.onJson("POST", kAds, 200, QJsonObject{});
    OceanEngineTracker::setAdsApi(ctx.container.read(adsApiServiceProvider));
    QList<QPair<QString, QVariantMap>> calls;
    MethodChannel::setHandler(OceanEngineSDKService::channelName,
                              [&calls](QString method, QVariantMap args) -> QCoro::Task<QVariant> {
                                  calls.append({method, args});
                                  co_return QVariant();
                              });
    LogCapture log;
    OceanEngineTracker::trackPurchase(990, QStringLiteral("pkg-1"), QStringLiteral("100次配音包"));
    ASSERT_TRUE(ctx.backend.waitForRequests(kAds, 1));
    // The whole body is compared, so an extra field fails too: the package id and name travel on
    // the channel alone.
    EXPECT_EQ(ctx.backend.requests(kAds).first().json(), QJsonObject({{"event_type", "purchase"}, {"amount", 990}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.isEmpty(); }, 10000));
    EXPECT_EQ(calls.first().first, QStringLiteral("trackPurchase"));
    const QVariantMap args = calls.first().second;
    EXPECT_EQ(args.value("amount").toLongLong(), 990);
    EXPECT_EQ(args.value("contentType").toString(), QStringLiteral("dubbing_package"));
    EXPECT_EQ(args.value("contentName").toString(), QStringLiteral("100次配音包"));
    EXPECT_EQ(args.value("contentId").toString(), QStringLiteral("pkg-1"));
    EXPECT_EQ(args.value("contentNum").toInt(), 1);
    EXPECT_EQ(args.value("paymentChannel").toString(), QStringLiteral("wechat"));
    EXPECT_EQ(args.value("currency").toString(), QStringLiteral("¥"));
    EXPECT_EQ(args.value("isSuccess").toBool(), true);
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
    // The handler refers to the local `calls`, so it must be gone before this scope ends.
    MethodChannel::setHandler(OceanEngineSDKService::channelName, {});
    OceanEngineTracker::setAdsApi(nullptr);
}

// No channel handler is set here and the backend answers 500, so both tracks fail. Exactly two
// lines are expected, both from the channel failure; the 500 adds none.
TEST(OceanEngineTracker, WithoutNativeSideOneErrorLineAndBackendStillReports)
{
    BackendTestContext ctx;
    ctx.backend.onResponse("POST", kAds, FakeResponse::error(500, QStringLiteral("internal_server_error")));
    OceanEngineTracker::setAdsApi(ctx.container.read(adsApiServiceProvider));
    LogCapture log;
    OceanEngineTracker::trackRegister();
    ASSERT_TRUE(ctx.backend.waitForRequests(kAds, 1));
    EXPECT_EQ(ctx.backend.requests(kAds).first().json(), QJsonObject({{"event_type", "register"}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines.size() >= 2; }, 5000)) << log.lines.join('\n').toStdString();
    ASSERT_EQ(log.lines.size(), 2) << log.lines.join('\n').toStdString(); // the error and its object
    EXPECT_TRUE(log.lines.at(0).startsWith(QStringLiteral("[E]")));
    EXPECT_TRUE(log.lines.at(0).contains(QStringLiteral("注册事件上报失败: ")));
    EXPECT_TRUE(log.lines.at(0).contains(QStringLiteral("ocean_engine_sdk")));
    EXPECT_TRUE(log.lines.at(1).contains(QStringLiteral(" Error: ")));
    OceanEngineTracker::setAdsApi(nullptr);
}

TEST(OceanEngineTracker, BeforeStartUpOnlyTheChannelTrackRuns)
{
    BackendTestContext ctx;
    OceanEngineTracker::setAdsApi(nullptr);
    LogCapture log;
    OceanEngineTracker::trackPurchase(100, QStringLiteral("p"), QStringLiteral("n")); // must not raise
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.lines.isEmpty(); }, 5000));
    // Looked at only after the channel's failure was logged, so the event loop has already run by
    // then.
    EXPECT_TRUE(ctx.backend.requests().isEmpty());
    EXPECT_TRUE(log.lines.first().contains(QStringLiteral("付费事件上报失败: ")));
}
