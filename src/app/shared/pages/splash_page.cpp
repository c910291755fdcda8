/*
 * Paints the launch image while the start-up chain runs, then routes onwards. The constructor sets
 * off two independent jobs: a decode on the thread pool, and a zero timer that starts
 * processCallback, which awaits premise and navigates if it returned true. premise runs its steps
 * strictly in sequence, so terms come before the sign-in check and the server settings. The page
 * can be destroyed while a step is suspended, so a QPointer is tested after the awaits before the
 * page is used again.
 */
#include "shared/pages/splash_page.h"

#include "platform/host_info.h"
#include "platform/plugin_registry.h"
#include "shared/core/app_frame_hooks.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/page_guard.h"
#include "shared/core/startup_steps.h"
#include "shared/core/storage_manager.h"
#include "shared/providers/global_providers.h"
#include "shared/services/app_preferences.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/user_term_dialog.h"
#include "utils/logger.h"
#include "utils/next_signal.h"
#include "utils/platform_utils.h"

#include <QPainter>
#include <QPointer>
#include <QThreadPool>

#include <memory>
#include <QTimer>

namespace vemora {

SplashClock SplashClock::system()
{
    SplashClock clock;
    // A steady clock ignores changes of the wall clock, so the difference of two readings is real
    // elapsed time.
    clock.now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
    clock.wait = [](std::chrono::milliseconds duration) -> QCoro::Task<> {
        // A precise timer: the floor is a lower bound, a coarse one may fire early.
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        timer.start(duration);
        // The timer lives in the coroutine's frame and so survives the suspension.
        co_await nextSignal(&timer, &QTimer::timeout);
    };
    return clock;
}

SplashPage::SplashPage(Container& container, QWidget* parent) : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("SplashPage"));
    // Read once, so background and picture match even if the theme changes while the splash is up.
    m_dark = AppTheme::current().dark;
    // The launch image is decoded beside the window's own start, not before it:
    // the page shows its plain background until the picture is there.
    // The answer travels through an object of the GUI thread that outlives the
    // decode; the page itself may be gone by then.
    auto delivered = std::shared_ptr<QObject>(new QObject, [](QObject* o) { o->deleteLater(); });
    const QString path = m_dark ? QStringLiteral(":/assets/images/launch_image_night.png")
                                : QStringLiteral(":/assets/images/launch_image.png");
    QPointer<SplashPage> self(this);
    // The last reference to `delivered` may drop on the pool thread; its deleter uses deleteLater,
    // so the object is still destroyed on its own thread, after the queued call.
    QThreadPool::globalInstance()->start([delivered, path, self]() mutable {
        // QImage, unlike QPixmap, may be used off the GUI thread.
        QImage image(path);
        QMetaObject::invokeMethod(
            delivered.get(),
            [self, image = std::move(image)] {
                // Tested on the GUI thread, where the page is also destroyed, so it cannot vanish
                // between the test and its use.
                if (!self)
                    return;
                self->m_image = image;
                // paintEvent compares sizes only and would keep an older scaled copy of equal
                // size.
                self->m_scaled = QImage();
                self->update();
            },
            Qt::QueuedConnection);
    });
    // Started once the page is in place.
    QTimer::singleShot(0, this, [this] {
        detach(processCallback());
    });
}

void SplashPage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_dark ? Qt::black : Qt::white);
    if (m_image.isNull())
        return;
    // A 1000x2000 image on a 500x800 page is limited by height: it becomes 400x800 and is drawn at
    // x = (500 - 400) / 2 = 50, y = 0, with background on both sides.
    const QSize scaled = m_image.size().scaled(size(), Qt::KeepAspectRatio);
    if (m_scaled.size() != scaled) // scaled once per size, not on every paint
        m_scaled = m_image.scaled(scaled, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawImage(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), m_scaled);
}

QCoro::Task<> SplashPage::processCallback()
{
    QPointer<SplashPage> guard(this);
    const bool ok = co_await premise();
    if (!guard)
        co_return;
    emit premiseFinished(ok);
    // While the page lives, false means the terms were not accepted; premise has then already
    // asked the router to exit, so no route is opened.
    if (!ok) {
        log.w(QStringLiteral("初始化失败"));
        co_return;
    }
    auto router = m_container.read(routerProvider);
    // Only while this splash is still the page shown.
    if (!pageShown(this, router.get()))
        co_return;
    // A deferred location held by the router takes precedence; /home is the fallback.
    router->go(router->deferredInitialLocation().value_or(QStringLiteral("/home")));
}

QCoro::Task<bool> SplashPage::premise()
{
    QPointer<SplashPage> guard(this);
    Container& c = m_container;
    const std::shared_ptr<SplashClock> clock = c.read(splashClockProvider);
    // Taken before the first step, so the whole chain, including time spent on the terms dialog,
    // counts towards the floor.
    const std::chrono::milliseconds started = clock->now();
    const std::shared_ptr<AppFrameHooks> hooks = c.read(appFrameHooksProvider);

    // Storage: every failing step is logged inside and start-up goes on.
    co_await StorageManager::init();
    if (!guard)
        co_return false;

    // Later steps fill this object in place. The local handle keeps it alive even if the page is
    // gone when the version arrives.
    auto deviceInfo = c.read(deviceInfoProvider);

    // Terms, until accepted once.
    const std::shared_ptr<AppPreferences> preferences = c.read(appPreferencesProvider);
    if (!preferences->userTermAgreed()) {
        AppRouter* router = c.read(routerProvider).get();
        const std::optional<bool> accepted = co_await UserTermDialog::show(this, *router);
        if (!guard)
            co_return false;
        // An empty optional and false both count as refusal, and nothing is stored, so the
        // preference stays unaccepted.
        if (accepted != true) {
            c.read(routerProvider)->requestExit();
            co_return false;
        }
        preferences->setUserTermAgreed();
    }

    // Sign-in check, whatever its outcome.
    co_await hooks->awaitSignInCheck(c);
    if (!guard)
        co_return false;

    hooks->installAdAttribution(c);

    co_await hooks->fetchServerSettings(c);
    if (!guard)
        co_return false;

    auto registry = c.read(pluginRegistryProvider);
    try {
        // If this raises, the assignment does not happen and appVersion keeps its former value.
        deviceInfo->appVersion = co_await PlatformUtils::getAppVersion(registry.get());
    } catch (const std::exception& error) {
        log.w(QStringLiteral("get app version failed, ignore it: ") + QString::fromUtf8(error.what()));
    }
    if (!guard)
        co_return false;

    try {
        // A missing service is turned into an exception so that it shares the log-and-continue
        // path of a failing one.
        auto* host = registry->get<HostInfoService>(plugin_keys::hostInfo);
        if (!host)
            throw std::runtime_error("no host information service");
        startup::fillHostInformation(*deviceInfo, *host);
    } catch (const std::exception& error) {
        log.w(QStringLiteral("get platform information failed, ignore it: ") + QString::fromUtf8(error.what()));
    }

    try {
        // Any failure leaves hasProxy as it was and start-up continues.
        deviceInfo->hasProxy = startup::detectHasProxy(startup::processEnvironment());
    } catch (...) {
    }

    try {
        co_await hooks->initSDKs(c);
    } catch (const std::exception& error) {
        log.w(QStringLiteral("[Startup] audio engine initialisation failed, going on: ") + QString::fromUtf8(error.what()));
    }
    if (!guard)
        co_return false;

    hooks->recoverPurchases(c);

    // Only the time still missing is waited for; a chain that already used up the floor goes on
    // without a timer.
    const auto remaining = startup::remainingFloor(clock->now() - started);
    if (remaining.count() > 0)
        co_await clock->wait(remaining);
    if (!guard)
        co_return false;
    co_return true;
}

} // namespace vemora
