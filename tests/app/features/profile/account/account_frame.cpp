#include "account_frame.h"

#include "dev_api.h"

#include "shared/services/platform_services.h"
#include "shared/services/store_launcher.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/theme_installer.h"

#include <QDateTime>

namespace vemora::test {

AccountFrame::AccountFrame()
    : frame(ctx, [this](Container& c) {
          c.overrideWithValue<UrlLauncher>(urlLauncherProvider, opener);
          c.overrideWithValue(storeLauncherProvider,
                              std::make_shared<StoreLauncher>(opener, QStringLiteral("https://store.example/vemora")));
      })
{
    installTheme(AppTheme::lightTheme());
    devbackend::DevApiOptions options;
    options.useEspeak = false;
    options.eventIntervalMs = 5;
    api = std::make_unique<devbackend::DevApi>(ctx.backend, options);
    frame.attach();
    frame.router().go(QStringLiteral("/home"));
    auth = ctx.container.read(authProvider);
    runTask(auth->initialized());
}

AccountFrame::~AccountFrame()
{
    frame.router().go(QStringLiteral("/home"));
    QCoreApplication::processEvents();
    QTest::qWait(20);
}

void AccountFrame::signIn(const QString& phone)
{
    runTask(auth->loginWithPhoneCode(phone, QStringLiteral("123456")));
}

QAbstractButton* AccountFrame::button(QWidget* root, const QString& name)
{
    if (!root)
        return nullptr;
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if ((b->text() == name || b->accessibleName() == name || b->objectName() == name) && b->isVisibleTo(root))
            return b;
    }
    return nullptr;
}

bool AccountFrame::click(QWidget* root, const QString& name)
{
    QAbstractButton* b = button(root, name);
    if (!b)
        return false;
    QTest::mouseClick(b, Qt::LeftButton);
    return true;
}

QStringList AccountFrame::labels(QWidget* root)
{
    QStringList texts;
    if (!root)
        return texts;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (l->isVisibleTo(root))
            texts << l->text();
    }
    return texts;
}

bool AccountFrame::answerDialog(const QString& buttonText, int ms)
{
    QTest::qWaitFor([&] { return button(window(), buttonText) != nullptr; }, ms);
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
