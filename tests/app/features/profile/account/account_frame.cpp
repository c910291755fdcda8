/*
 * Builds a test window whose router runs against a fake backend with the development API started
 * on it, and drives it through clicks and waits. The constructor swaps in the recording opener,
 * starts the API, then attaches the frame and waits for the auth state to initialize, so a test
 * can sign in at once.
 */
#include "account_frame.h"

#include "fake_backend/dev_api_session.h"

#include "shared/services/platform_services.h"
#include "shared/services/store_launcher.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/theme_installer.h"

#include <QDateTime>

namespace vemora::test {

AccountFrame::AccountFrame()
    : frame(ctx, [this](Container& c) {
          // The opener is declared before the frame in the class, so it already exists when this
          // override reads it.
          c.overrideWithValue<UrlLauncher>(urlLauncherProvider, opener);
          c.overrideWithValue(storeLauncherProvider,
                              std::make_shared<StoreLauncher>(opener, QStringLiteral("https://store.example/vemora")));
      })
{
    installTheme(AppTheme::lightTheme());
    api = startDevApi(ctx.backend, 5);
    frame.attach();
    frame.router().go(QStringLiteral("/home"));
    auth = ctx.container.read(authProvider);
    runTask(auth->initialized());
}

AccountFrame::~AccountFrame()
{
    // Leaving for home closes pushed pages while the container and API members still exist.
    frame.router().go(QStringLiteral("/home"));
    // The closed pages go away on the event loop.
    waitForPostedEvents(2);
}

void AccountFrame::signIn(const QString& phone)
{
    runTask(auth->loginWithPhoneCode(phone, QStringLiteral("123456")));
}

bool AccountFrame::answerDialog(const QString& buttonText, int ms)
{
    if (!QTest::qWaitFor([&] { return button(window(), buttonText) != nullptr; }, ms))
        return false;
    return click(window(), buttonText);
}

QImage AccountFrame::shot()
{
    QCoreApplication::processEvents();
    return window()->grab().toImage();
}

QString localMinute(const QString& iso)
{
    return QDateTime::fromString(iso, Qt::ISODate).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace vemora::test
