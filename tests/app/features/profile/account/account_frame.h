#pragma once

#include "fake_backend/backend_test_context.h"
#include "fake_platform/recording_url_launcher.h"
#include "frame_fixture.h"
#include "qcoro_test_helpers.h"
#include "widget_lookup.h"

#include "features/auth/providers/auth_provider.h"
#include "shared/core/router/app_router.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <memory>

namespace vemora::devbackend {
class DevApi;
}

namespace vemora::test {

// The application's router in a window over the development API on a fake
// backend, with a recording URL opener, the toast host and the light theme.
class AccountFrame {
public:
    AccountFrame();
    ~AccountFrame();

    AppRouter& router() { return frame.router(); }
    Container& container() { return ctx.container; }
    QWidget* window() { return &frame.window(); }
    void signIn(const QString& phone = QStringLiteral("13800138000"));

    // Pushes a route and runs the loop once; the page on top, cast to T.
    template<typename T>
    T* open(const QString& name, RouteArgs args = {})
    {
        auto task = frame.router().push(name, std::move(args));
        QCoreApplication::processEvents();
        return waitTop<T>();
    }
    template<typename T>
    T* waitTop(int ms = 5000)
    {
        // Null when no T came on top in time.
        if (!QTest::qWaitFor([&] { return qobject_cast<T*>(frame.router().topPage()) != nullptr; }, ms))
            return nullptr;
        return qobject_cast<T*>(frame.router().topPage());
    }
    bool waitToast(const QString& text, int ms = 5000)
    {
        return QTest::qWaitFor([&] { return frame.toasts().contains(text); }, ms);
    }
    // A visible button of `root` by text, accessible name or object name.
    static QAbstractButton* button(QWidget* root, const QString& name) { return visibleButton(root, name); }
    // Clicks it; false when there is none.
    static bool click(QWidget* root, const QString& name) { return clickVisibleButton(root, name); }
    // The texts of the visible labels under `root`.
    static QStringList labels(QWidget* root) { return visibleLabels(root); }
    // Waits for a dialog button and clicks it.
    bool answerDialog(const QString& buttonText, int ms = 5000);
    QImage shot();

    BackendTestContext ctx;
    std::shared_ptr<RecordingUrlLauncher> opener = std::make_shared<RecordingUrlLauncher>();
    std::unique_ptr<devbackend::DevApi> api;
    FrameFixture frame;
    std::shared_ptr<AuthNotifier> auth;
};

// The local "yyyy-MM-dd HH:mm" of an ISO time.
QString localMinute(const QString& iso);

} // namespace vemora::test
