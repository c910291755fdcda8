// The running app against a backend that answers every request with a JSON
// body without end, sent as fast as the socket takes it: at start-up (the
// settings) and on a page (the template library). While the UI thread is busy
// the network takes no more than a bounded buffer off each connection; once
// it runs again each answer is refused at the client's limit, the app goes on,
// and the process stays far from the memory such a peer would otherwise fill.
#include "fake_backend/backend_test_context.h"
#include "flood_peer.h"
#include "frame_fixture.h"
#include "qcoro_test_helpers.h"

#include "features/auth/providers/auth_provider.h"
#include "features/template/pages/template_page.h"
#include "features/template/providers/template_provider.h"
#include "shared/core/api_client.h"
#include "shared/core/app_frame_hooks.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/providers/global_providers.h"
#include "shared/services/app_preferences.h"
#include "utils/logger.h"

#include <QFile>
#include <QTest>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

bool refused(const QStringList& lines, const QString& path)
{
    for (const QString& line : lines)
        if (line.contains(QStringLiteral("answer larger than 16777216 bytes refused")) && line.endsWith(path))
            return true;
    return false;
}

} // namespace

TEST(HostileBackend, FastEndlessAnswersAtStartAndOnAPageStayBounded)
{
    const qint64 residentBefore = residentBytes();
    // The cap only guards the test machine: far above what the app may take.
    FloodPeer peer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
                   512 * kMiB, true, FloodPeer::Start::whenReaderHeld);
    BackendTestContext ctx;
    ctx.preferences->setBool(AppPreferences::userTermAgreedKey, true);
    const QString base = peer.baseUrl();
    FrameFixture frame(ctx, [base](Container& container) {
        container.overrideWith(apiClientProvider, [base](Container& c) {
            return std::shared_ptr<ApiClient>(
                new ApiClient(c.read(deviceInfoProvider), c.read(tokenStorageProvider), &c, base),
                [](ApiClient* client) { client->deleteLater(); });
        });
    });
    frame.hooks() = AppFrameHooks::defaults();
    // No audio device needed here.
    frame.hooks().initSDKs = [](Container&) -> QCoro::Task<> {
        co_return;
    };
    QStringList lines;
    vemora::log.setOutput([&lines](const QString& line) { lines << line; });
    frame.attach();
    AppRouter& router = frame.router();

    // Start-up: the settings are asked for while the UI thread is held.
    router.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requested(); }, 10000));
    qint64 written = peer.written();
    ASSERT_TRUE(peer.holdReaderUntilPeerStops());
    EXPECT_LT(peer.written() - written, 64 * kMiB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return router.currentLocation() == QLatin1String("/home"); }, 30000))
        << router.currentLocation().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused(lines, QStringLiteral("/api/v1/config/settings")); }, 30000))
        << lines.join(QLatin1Char('\n')).toStdString();

    // A page: the template library's categories, again while the UI is held.
    peer.holdAnswers();
    const int asked = peer.requests();
    detach(router.push(QStringLiteral("templates")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requests() > asked; }, 10000));
    written = peer.written();
    ASSERT_TRUE(peer.holdReaderUntilPeerStops());
    EXPECT_LT(peer.written() - written, 64 * kMiB);
    auto categories = ctx.container.read(templateCategoriesProvider);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return std::holds_alternative<TemplateCategoriesError>(categories->state()); }, 30000));
    EXPECT_EQ(categories->state(), TemplateCategoriesState(TemplateCategoriesError{QStringLiteral("网络请求失败")}));
    EXPECT_TRUE(refused(lines, QStringLiteral("/api/v1/templates/categories")))
        << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_NE(qobject_cast<TemplatePage*>(router.topPage()), nullptr);
    vemora::log.setOutput(nullptr);

    EXPECT_FALSE(peer.reachedCap()) << peer.written();
    EXPECT_TRUE(peer.cutOff());
#if !defined(__SANITIZE_ADDRESS__)
    // A generous bound (the sanitizer keeps freed memory aside, so not there).
    EXPECT_LT(residentBytes() - residentBefore, 300 * kMiB) << residentBytes();
#endif
}
