#include "account_frame.h"

#include "dev_api.h"

#include "resources/app_resources.h"
#include "shared/core/app_frame_hooks.h"
#include "shared/core/router/router_global_navigator.h"
#include "shared/core/storage_manager.h"
#include "shared/services/platform_services.h"
#include "shared/services/store_launcher.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/host_toast_service.h"
#include "shared/widgets/theme_installer.h"
#include "shared/widgets/toast.h"

#include <QDateTime>
#include <QVBoxLayout>

namespace vemora::test {

AccountFrame::AccountFrame()
{
    initAppResources();
    installTheme(AppTheme::lightTheme());
    AppRouter::setAnimationsEnabled(false);
    StorageManager::setTemporaryDirectory(temp.path());
    Container& c = ctx.container;
    c.overrideWithValue(appFrameHooksProvider, std::make_shared<AppFrameHooks>(AppFrameHooks::inert()));
    c.overrideWithValue<ToastService>(toastServiceProvider, std::make_shared<HostToastService>());
    c.overrideWithValue<UrlLauncher>(urlLauncherProvider, opener);
    c.overrideWithValue(storeLauncherProvider,
                        std::make_shared<StoreLauncher>(opener, QStringLiteral("https://store.example/vemora")));
    c.overrideWith(globalNavigatorProvider,
                   [](Container& c) { return std::make_shared<RouterGlobalNavigator>(*c.read(routerProvider)); });
    devbackend::DevApiOptions options;
    options.useEspeak = false;
    options.eventIntervalMs = 5;
    api = std::make_unique<devbackend::DevApi>(ctx.backend, options);

    m_router = c.read(routerProvider).get();
    m_router->setExitHandler([] {});
    window = std::make_unique<QWidget>();
    window->resize(390, 760);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_router->createView(window.get()));
    auto* host = new ToastHost(window.get());
    QObject::connect(host, &ToastHost::toastShown, window.get(), [this](const QString& m) { toasts.append(m); });
    window->show();
    m_router->go(QStringLiteral("/home"));
    auth = c.read(authProvider);
    runTask(auth->initialized());
}

AccountFrame::~AccountFrame()
{
    m_router->go(QStringLiteral("/home"));
    QCoreApplication::processEvents();
    QTest::qWait(20);
    window.reset();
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
    QTest::qWaitFor([&] { return button(window.get(), buttonText) != nullptr; }, ms);
    return click(window.get(), buttonText);
}

QImage AccountFrame::shot()
{
    QCoreApplication::processEvents();
    return window->grab().toImage();
}

QString localMinute(const QString& iso)
{
    return QDateTime::fromString(iso, Qt::ISODate).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace vemora::test
