#include "qcoro_test_helpers.h"

#include "shared/core/app_frame_hooks.h"
#include "shared/core/router/app_router.h"
#include "shared/core/storage_manager.h"
#include "shared/pages/main_shell.h"
#include "shared/providers/global_providers.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/theme_mode_notifier.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/vemora_root_view.h"

#include "fake_platform/recording_url_launcher.h"
#include "fake_platform/recording_web_view.h"
#include "shared/pages/md_page.h"
#include "shared/providers/app_setting_provider.h"
#include "shared/services/platform_services.h"
#include "shared/services/store_launcher.h"
#include "shared/widgets/update_dialog.h"

#include <QApplication>
#include <QProgressBar>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;

namespace {

// Saves the picture when VEMORA_SCREENSHOT_DIR names a folder (for looking at the screens by eye).
void keep(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("VEMORA_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        image.save(QDir(dir).filePath(name + QStringLiteral(".png")));
}

struct RootFixture {
    QTemporaryDir temp;
    std::shared_ptr<InMemoryPreferences> prefs = std::make_shared<InMemoryPreferences>();
    Container container;
    std::unique_ptr<Vemora> root;

    explicit RootFixture(const QString& themeMode, bool termsAgreed, std::function<void(Container&)> setUp = {})
    {
        AppRouter::setAnimationsEnabled(false);
        StorageManager::setTemporaryDirectory(temp.path());
        prefs->setString(QStringLiteral("theme_mode"), themeMode);
        if (termsAgreed)
            prefs->setBool(QStringLiteral("USER_TERM_AGREED"), true);
        container.overrideWithValue<SharedPreferences>(sharedPreferencesProvider, prefs);
        container.overrideWithValue(deviceInfoProvider, std::make_shared<DeviceInfo>());
        container.overrideWithValue(appFrameHooksProvider, std::make_shared<AppFrameHooks>(AppFrameHooks::inert()));
        if (setUp)
            setUp(container);
        root = std::make_unique<Vemora>(container);
        root->resize(390, 760);
        root->show();
    }
    ~RootFixture()
    {
        root.reset();
    }
    AppRouter& router() { return *container.read(routerProvider); }
};

} // namespace

TEST(Screens, SplashWithTermsThenShellInBothThemes)
{
    for (const QString& mode : {QStringLiteral("light"), QStringLiteral("dark")}) {
        const bool dark = mode == QLatin1String("dark");
        {
            RootFixture first(mode, false);
            ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(first.router().topPage()) != nullptr; }, 5000));
            QCoreApplication::processEvents();
            const QImage splash = first.root->grab().toImage();
            keep(splash, QStringLiteral("splash_terms_") + mode);
            EXPECT_EQ(AppTheme::current().dark, dark);
        }
        RootFixture f(mode, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.router().currentLocation() == QLatin1String("/home"); }, 5000));
        QCoreApplication::processEvents();
        const QImage shell = f.root->grab().toImage();
        keep(shell, QStringLiteral("shell_") + mode);
        // The centre button is drawn in the primary colour at the bottom centre.
        auto* centre = f.root->findChild<QWidget*>(QStringLiteral("centreButton"));
        ASSERT_NE(centre, nullptr);
        const QPoint c = centre->mapTo(f.root.get(), centre->rect().center() + QPoint(0, 18));
        EXPECT_EQ(shell.pixelColor(c).rgb(), AppTheme::current().colors.primary.rgb());

        auto* settings = f.root->window();
        auto task = ConfirmDialog::show(f.router().topPage(), QStringLiteral("确定要删除这个作品吗？"),
                                        QStringLiteral("删除"), QStringLiteral("提示"), QStringLiteral("取消"));
        QCoreApplication::processEvents();
        keep(settings->grab().toImage(), QStringLiteral("confirm_") + mode);
        f.router().pop();
        EXPECT_EQ(test::runTask(std::move(task)), std::nullopt);

        auto page = f.router().push(QStringLiteral("orderRecord"));
        QCoreApplication::processEvents();
        keep(f.root->grab().toImage(), QStringLiteral("placeholder_") + mode);
    }
}

TEST(Screens, ChangingTheThemeModeRestylesTheRunningView)
{
    RootFixture f(QStringLiteral("light"), true);
    ASSERT_FALSE(AppTheme::current().dark);
    auto themeMode = f.container.read(themeModeProvider);
    themeMode->setThemeMode(ThemeMode::dark);
    EXPECT_TRUE(AppTheme::current().dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), AppTheme::darkTheme().colors.background);
    EXPECT_EQ(f.prefs->getString(QStringLiteral("theme_mode")), QStringLiteral("dark"));
    themeMode->setThemeMode(ThemeMode::light);
    EXPECT_FALSE(AppTheme::current().dark);
}

TEST(Screens, HelpDocumentWebPageAndUpgradeOffersInBothThemes)
{
    for (const QString& mode : {QStringLiteral("light"), QStringLiteral("dark")}) {
        auto views = std::make_shared<test::RecordingWebViewFactory>();
        auto opener = std::make_shared<test::RecordingUrlLauncher>();
        RootFixture f(mode, true, [&](Container& c) {
            c.overrideWithValue<WebViewFactory>(webViewFactoryProvider, views);
            c.overrideWithValue<UrlLauncher>(urlLauncherProvider, opener);
            c.overrideWithValue(storeLauncherProvider,
                                std::make_shared<StoreLauncher>(opener, QStringLiteral("https://store.example/vemora")));
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.router().currentLocation() == QLatin1String("/home"); }, 5000));
        AppSetting links;
        links.appHelpLink = QStringLiteral("https://help.example/app");
        f.container.read(appSettingProvider)->set(links);

        auto help = f.router().push(QStringLiteral("help"));
        QCoreApplication::processEvents();
        views->last()->reportProgress(60);
        keep(f.root->grab().toImage(), QStringLiteral("help_") + mode);
        f.router().pop();

        auto web = f.router().push(QStringLiteral("webView"), RouteArgs{QStringLiteral("https://www.vemora.cn/news"), {}, {}});
        QCoreApplication::processEvents();
        views->last()->reportProgress(35);
        const QImage webShot = f.root->grab().toImage();
        keep(webShot, QStringLiteral("web_view_") + mode);
        // The progress bar shows under the title bar while the page loads.
        auto* bar = f.router().topPage()->findChild<QProgressBar*>(QStringLiteral("webProgress"));
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->value(), 35);
        f.router().pop();

        auto doc = f.router().push(QStringLiteral("markdown"), RouteArgs{{}, {{QStringLiteral("title"), QStringLiteral("隐私政策")}}, {{QStringLiteral("name"), QStringLiteral("privacy_policy")}}});
        QCoreApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            auto* page = qobject_cast<MdPage*>(f.router().topPage());
            return page && !page->text().isEmpty();
        }, 5000));
        keep(f.root->grab().toImage(), QStringLiteral("markdown_") + mode);
        f.router().pop();

        UpgradeInfo offer;
        offer.hasUpdate = true;
        offer.latestVersion = QStringLiteral("1.2.0");
        offer.description = QStringLiteral("优化配音合成速度\n修复已知问题");
        UpdateDialog::open(f.router().topPage(), offer, f.container);
        QCoreApplication::processEvents();
        keep(f.root->window()->grab().toImage(), QStringLiteral("upgrade_plain_") + mode);
        f.router().pop();
        offer.forceUpdate = true;
        offer.description.clear();
        UpdateDialog::open(f.router().topPage(), offer, f.container);
        QCoreApplication::processEvents();
        keep(f.root->window()->grab().toImage(), QStringLiteral("upgrade_forced_") + mode);
        f.router().pop();
    }
}
