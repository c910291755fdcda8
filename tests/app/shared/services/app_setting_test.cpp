/*
 * Checks how the app settings are fetched into their provider, with a fake backend giving the
 * answers. A good body replaces the state, with missing or null links read as empty. A body of the
 * wrong type or shape, or an error response, leaves the earlier settings whole and writes one log
 * line per failed fetch.
 */
#include "fake_backend/backend_test_context.h"
#include "qcoro_test_helpers.h"

#include "shared/providers/app_setting_provider.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {
const QString kSettings = QStringLiteral("/api/v1/config/settings");
}

TEST(AppSetting, FetchReadsLinksAbsentOrNullAsEmpty)
{
    BackendTestContext ctx;
    ctx.backend.onJson("GET", kSettings, 200,
                       QJsonObject{{"wechat_customer_service_link", "https://kf.example/c"},
                                   {"dubbing_package_promotion_image", "https://img.example/p.png"},
                                   {"app_help_link", QJsonValue::Null}});
    runTask(fetchAppSetting(ctx.container));
    const AppSetting s = ctx.container.read(appSettingProvider)->state();
    EXPECT_EQ(s.wechatCustomerServiceLink, QStringLiteral("https://kf.example/c"));
    EXPECT_EQ(s.dubbingPackagePromotionImage, QStringLiteral("https://img.example/p.png"));
    EXPECT_EQ(s.appHelpLink, QString());
    // This link is absent from the body, whereas app_help_link above is an explicit null; both
    // read as empty.
    EXPECT_EQ(s.lumbixHelpLink, QString());
    EXPECT_EQ(ctx.backend.requests(kSettings).first().method, "GET");
}

TEST(AppSetting, BadBodyOrFailureKeepsPreviousSettings)
{
    BackendTestContext ctx;
    auto notifier = ctx.container.read(appSettingProvider);
    // Four different values, so that a single field cleared or swapped by a failed fetch would
    // show.
    const AppSetting before{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")};
    notifier->set(before);
    QStringList lines;
    vemora::log.setOutput([&lines](const QString& l) { lines << l; });

    // A number where a string belongs refuses the whole body: the three links missing from it are
    // not emptied either.
    ctx.backend.onJson("GET", kSettings, 200, QJsonObject{{"app_help_link", 42}});
    runTask(fetchAppSetting(ctx.container));
    EXPECT_EQ(notifier->state(), before);

    // Valid JSON, but an array instead of the expected object.
    ctx.backend.onJson("GET", kSettings, 200, QJsonArray{1, 2});
    runTask(fetchAppSetting(ctx.container));
    EXPECT_EQ(notifier->state(), before);

    ctx.backend.onResponse("GET", kSettings, FakeResponse::error(500, QStringLiteral("internal_server_error")));
    runTask(fetchAppSetting(ctx.container));
    EXPECT_EQ(notifier->state(), before);
    vemora::log.setOutput(nullptr);

    ASSERT_EQ(lines.size(), 3);
    for (const QString& line : lines)
        EXPECT_TRUE(line.contains(QStringLiteral("Failed to fetch app setting: "))) << line.toStdString();
    // The last line belongs to the 500 response, which was given a code but no message; the log
    // ends with the readable text, not the code.
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("服务器错误，请稍后重试")));
}
