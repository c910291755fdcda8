/*
 * Puts a whole application window under a test's control and reports what the pages did in it.
 * goTo replaces the route stack, open pushes a page and stores its result in a shared optional,
 * and waitTop polls until a page of the wanted type is on top. The container is set up through
 * configure, which swaps in the fakes that the frame also keeps for inspection. A test goes to the
 * opener, opens a page, drives its widgets, and then reads the result, the toasts or the request
 * counts.
 */
#pragma once

// The application's frame (tests/support) over the fake backend serving the
// development catalogue, with recorded toasts, a player that plays nothing,
// a URL opener that opens nothing and an opener page to start from.

#include "shared/core/router/app_routes.h"
#include "dev_api.h"
#include "fake_backend/backend_test_context.h"
#include "fake_platform/fake_url_audio_player.h"
#include "fake_platform/recording_url_launcher.h"
#include "frame_fixture.h"
#include "qcoro_test_helpers.h"

#include "features/template/models/template_models.h"
#include "shared/core/router/app_router.h"
#include "shared/services/music_player.h"
#include "shared/services/platform_services.h"
#include "shared/services/toast_service.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/theme_installer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace vemora::test {

// The using line keeps the base class's other overloads of show visible, which the override would
// otherwise hide. Texts are kept in call order and the duration is dropped.
class RecordingToasts : public ToastService {
public:
    using ToastService::show;
    void show(const QString& text, std::chrono::milliseconds) override { shown.append(text); }
    QStringList shown;
};

// A function, because dev takes its options in a member initialiser, where there is no room to set
// a field first.
inline devbackend::DevApiOptions quietDevApi()
{
    devbackend::DevApiOptions options;
    options.useEspeak = false;
    return options;
}

// The order of the members matters. configure reads toasts, player and launcher, so they stand
// before frame, whose callback calls it; window and router refer into frame and so come after it.
struct PagesFrame {
    BackendTestContext ctx;
    devbackend::DevApi dev{ctx.backend, quietDevApi()};
    std::shared_ptr<RecordingToasts> toasts = std::make_shared<RecordingToasts>();
    std::shared_ptr<FakeUrlAudioPlayer> player = std::make_shared<FakeUrlAudioPlayer>();
    std::shared_ptr<RecordingUrlLauncher> launcher = std::make_shared<RecordingUrlLauncher>();
    FrameFixture frame{ctx, [this](Container& c) { configure(c); }};
    QWidget& window = frame.window();
    AppRouter* router = &frame.router();

    explicit PagesFrame(bool dark = false, QSize size = QSize(390, 760))
    {
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        // Sized before attaching, so that the content is laid out at the test's size from the
        // start.
        window.resize(size);
        frame.attach();
        window.activateWindow();
        // An EXPECT, since the ASSERT macros return from the function and cannot be used in a
        // constructor. Without an active window, no field in it would report having the focus.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window)) << "the pages' window did not become active";
    }
    // The theme is not tied to this window, so a dark test would otherwise leave it to the next
    // one. The members are still alive while this body runs.
    ~PagesFrame() { installTheme(AppTheme::lightTheme()); }

    void configure(Container& c)
    {
        // The container gets each fake under its interface type, while the frame keeps the
        // concrete pointer for the tests to query.
        c.overrideWithValue<ToastService>(toastServiceProvider, toasts);
        c.overrideWithValue<UrlAudioPlayer>(urlAudioPlayerProvider, player);
        c.overrideWithValue<UrlLauncher>(urlLauncherProvider, launcher);
        // A plain page to open the pages under test from.
        c.overrideWith(routerProvider, [](Container& container) {
            // The real route table is built first, so the pages under test are reached by the
            // names the application uses; the opener is added to it.
            auto r = std::make_shared<AppRouter>(container);
            buildRouteTable(*r);
            r->addRoute({QStringLiteral("opener"), QStringLiteral("/opener"), AppRouter::Transition::none,
                         [](AppRouter&, const RouteState&) -> QWidget* {
                             auto* page = new QWidget;
                             page->setObjectName(QStringLiteral("OpenerPage"));
                             return page;
                         }});
            return r;
        });
    }

    Container& container() { return ctx.container; }
    // Replaces the stack by `location`; the window is made active again (the
    // new stack's first show takes the activation away on this platform).
    void goTo(const QString& location)
    {
        router->go(location);
        // The activation is asked for after the posted events have run; asked for earlier, the new
        // stack's first show would undo it.
        EXPECT_TRUE(waitForPostedEvents(2)) << "the event loop did not come round";
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window))
            << "the window did not become active again after " << location.toStdString();
    }
    // Counts the requests to `path` whose decoded query contains `queryPart`; an empty part counts
    // them all. It is a plain substring match, so "id=1" also counts "id=12".
    int requests(const QString& path, const QString& queryPart = {}) const
    {
        int n = 0;
        for (const auto& r : ctx.backend.requests(path))
            if (queryPart.isEmpty() || r.query.toString(QUrl::FullyDecoded).contains(queryPart))
                ++n;
        return n;
    }

    // Pushes `name`; the page's result lands in `*result` once it closes.
    std::shared_ptr<std::optional<std::any>> open(const QString& name, std::any extra = {})
    {
        // Two levels tell the outcomes apart: an empty optional means the page is still open, and
        // an optional holding an empty any means it closed without a result.
        auto result = std::make_shared<std::optional<std::any>>();
        // The lambda captures nothing and takes everything by value. Parameters are copied into
        // the coroutine and outlive this call, whereas captures would die with the lambda object
        // when open returns.
        auto run = [](AppRouter* r, QString n, std::any e, std::shared_ptr<std::optional<std::any>> out) -> QCoro::Task<> {
            RouteArgs args;
            args.extra = std::move(e);
            *out = co_await r->push(n, std::move(args));
        };
        // The returned task is dropped: the coroutine starts at once and runs on by itself, and
        // its copy of the shared pointer keeps the result alive.
        run(router, name, std::move(extra), result);
        return result;
    }

    template<typename T>
    T* waitTop()
    {
        // Gives null after 5 s, so callers must check the pointer before using it.
        return QTest::qWaitFor([&] { return qobject_cast<T*>(router->topPage()) != nullptr; }, 5000)
            ? qobject_cast<T*>(router->topPage())
            : nullptr;
    }
};

// Gives nullopt while the page is still open, the id if it returned a Template, and "<no
// template>" if it closed with nothing or with another type, so that a failed comparison shows
// which case it was.
inline std::optional<QString> templateIdOf(const std::optional<std::any>& result)
{
    if (!result)
        return std::nullopt;
    if (const auto* t = std::any_cast<Template>(&*result))
        return t->id;
    return QStringLiteral("<no template>");
}

// Types into a field one character a key event, as a keyboard does.
inline void typeText(QLineEdit* field, const QString& text)
{
    for (const QChar ch : text) {
        // QLineEdit inserts the event's text and not its key code, so an unknown key still types
        // Chinese characters.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        // sendEvent delivers at once, so the field has handled each key by the time typeText
        // returns, with no turn of the event loop in between.
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(field, &release);
    }
}

} // namespace vemora::test
