#include "qcoro_test_helpers.h"

#include "fake_backend/backend_test_context.h"
#include "fake_backend/dubbing_routes.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/widgets/audio_settings_sheet.h"
#include "features/dubbing/widgets/dubbing_app_bar.h"
#include "features/dubbing/widgets/dubbing_speaker_bar.h"
#include "features/dubbing/widgets/playback_bar.h"
#include "features/dubbing/widgets/processing_dialog.h"
#include "features/dubbing/widgets/waveform/bgm_wave_track.h"
#include "features/dubbing/widgets/waveform/voice_wave_track.h"
#include "features/speaker/pages/choose_speaker_page.h"
#include "resources/app_resources.h"
#include "shared/widgets/theme_installer.h"
#include <QVBoxLayout>
#include <cmath>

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

#include "fake_backend/backend_test_context.h"
#include "fake_platform/fake_url_audio_player.h"
#include "features/template/widgets/template_list_item.h"
#include "shared/services/music_player.h"
#include "shared/widgets/skeleton_painter.h"
#include "shared/widgets/theme_installer.h"

#include <QVBoxLayout>

#include "app/features/template/pages/pages_frame.h"
#include "features/home/pages/home_page.h"
#include "features/home/widgets/category_grid_widget.h"
#include "features/home/widgets/featured_list_widget.h"
#include "features/home/widgets/home_banner_widget.h"
#include "features/template/pages/template_page.h"
#include "features/template/pages/template_search_page.h"
#include "features/template/widgets/template_card_list.h"
#include "shared/widgets/banner_carousel.h"
#include "shared/widgets/cover_image.h"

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

// The editor's views and the speaker picker, light and dark, over the fake backend.
TEST(Screens, EditorViewsAndSpeakerPickerInBothThemes)
{
    for (const bool dark : {false, true}) {
        QTemporaryDir temp;
        test::BackendTestContext ctx;
        initAppResources();
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        AppRouter::setAnimationsEnabled(false);
        StorageManager::setTemporaryDirectory(temp.path());
        ctx.container.overrideWithValue(appFrameHooksProvider, std::make_shared<AppFrameHooks>(AppFrameHooks::inert()));
        QJsonArray categories;
        for (int i = 1; i <= 7; ++i)
            categories.append(QJsonObject{{"id", QStringLiteral("c%1").arg(i)}, {"name", QStringLiteral("分类%1").arg(i)}});
        ctx.backend.onJson("GET", QStringLiteral("/api/v1/speakers/categories"), 200, categories);
        QJsonArray speakers;
        for (int id = 1; id <= 6; ++id)
            speakers.append(QJsonObject{{"id", id},
                                        {"name", QStringLiteral("主播%1").arg(id)},
                                        {"des", QStringLiteral("温柔知性的女声，适合讲述故事")},
                                        {"tags", QJsonArray{QJsonObject{{"id", "a"}, {"name", QStringLiteral("热门")},
                                                                        {"color", "#FF5722"}},
                                                            QJsonObject{{"id", "b"}, {"name", QStringLiteral("新")},
                                                                        {"color", "4CAF50"}}}}});
        test::onCursorPages(ctx.backend, QStringLiteral("/api/v1/speakers"), speakers);

        auto dubbing = ctx.container.read(dubbingProvider);
        Speaker current;
        current.id = 1;
        current.name = QStringLiteral("主播1");
        dubbing->initEditing(current, QStringLiteral("欢迎光临"));
        TtsResult tts;
        tts.ttsId = QStringLiteral("t1");
        tts.peaksPerSecond = 50;
        tts.durationMs = 12345;
        for (int i = 0; i < 600; ++i)
            tts.peaks.append(static_cast<int>(std::abs(std::sin(i / 7.0)) * 26000));
        dubbing->setTtsResult(tts);
        BgmResult bgm;
        bgm.bgmId = QStringLiteral("b1");
        bgm.bgmName = QStringLiteral("清晨的阳光");
        bgm.peaksPerSecond = 50;
        bgm.durationMs = 60000;
        for (int i = 0; i < 3000; ++i)
            bgm.peaks.append(static_cast<int>(std::abs(std::cos(i / 11.0)) * 18000 + 2000));
        dubbing->setBgmResult(bgm);

        QWidget page;
        page.setProperty("routePage", true);
        page.setAutoFillBackground(true);
        page.resize(390, 760);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new DubbingAppBar([] {}, [] {}));
        auto* bar = new DubbingSpeakerBar(ctx.container, [](const Speaker&) {}, [] {}, true);
        layout->addWidget(bar);
        layout->addStretch();
        layout->addWidget(new VoiceWaveTrack(tts, 1200, 1.0, {}, {}));
        layout->addWidget(new BgmWaveTrack(bgm, 5000, {}, {}, [] {}));
        layout->addWidget(new PlaybackBar(ctx.container, {[] {}, {}, [] {}, [] {}}));
        page.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->chips().isEmpty(); }, 5000));
        QTest::qWait(50);
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        keep(page.grab().toImage(), QStringLiteral("editor_views_") + theme);

        auto sheet = AudioSettingsSheet::showSheet(&page, ctx.container, [] {});
        QTest::qWait(50);
        keep(page.grab().toImage(), QStringLiteral("audio_settings_sheet_") + theme);
        ASSERT_NE(OverlayDialog::topmost(&page), nullptr);
        OverlayDialog::topmost(&page)->finish({});
        test::runTask(std::move(sheet));

        dubbing->setProcessing(true, QStringLiteral("语音合成中..."));
        dubbing->updateProgress(40, QStringLiteral("语音合成中..."));
        auto processing = ProcessingDialog::show(&page, ctx.container, [] {});
        QTest::qWait(50);
        keep(page.grab().toImage(), QStringLiteral("processing_dialog_") + theme);
        dubbing->setProcessing(false, QString());
        test::runTask(std::move(processing));

        auto* router = ctx.container.read(routerProvider).get();
        router->setExitHandler([] {});
        QWidget window;
        window.resize(390, 760);
        auto* wl = new QVBoxLayout(&window);
        wl->setContentsMargins(0, 0, 0, 0);
        wl->addWidget(router->createView(&window));
        window.show();
        router->go(QStringLiteral("/home"));
        auto picked = router->push(QStringLiteral("speakerPicker"));
        auto* picker = qobject_cast<ChooseSpeakerPage*>(router->topPage());
        ASSERT_NE(picker, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return picker->showing() == QStringLiteral("list"); }, 5000));
        QTest::qWait(50);
        keep(window.grab().toImage(), QStringLiteral("speaker_picker_") + theme);
        router->handleBackRequest();
        test::runTask(std::move(picked));
    }
}

namespace {

// Whether `image` holds a pixel within a small distance of `color`.
bool holdsColor(const QImage& image, const QColor& color)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (qAbs(c.red() - color.red()) + qAbs(c.green() - color.green()) + qAbs(c.blue() - color.blue()) < 40)
                return true;
        }
    }
    return false;
}

} // namespace

TEST(Screens, TemplateCardsInBothThemes)
{
    test::BackendTestContext ctx;
    ctx.container.overrideWithValue<UrlAudioPlayer>(urlAudioPlayerProvider, std::make_shared<test::FakeUrlAudioPlayer>());
    ctx.backend.onJson("GET", "/api/v1/speakers", 200,
                       QJsonObject{{"data", QJsonArray{QJsonObject{{"id", 6}, {"name", "晓雅"}}}},
                                   {"pagination", QJsonObject{{"next_cursor", QJsonValue::Null}}}});
    auto make = [](const QString& text) {
        TemplateParam p;
        p.dubbingName = QStringLiteral("新品上市");
        p.speakerId = 6;
        p.text = text;
        p.audioUrl = QStringLiteral("https://cdn.example/t1.mp3");
        return Template{QStringLiteral("t1"), 0, p};
    };
    const QString longText = QStringLiteral("<speak>新品上市，全场八折，欢迎进店选购！会员再享九五折，满三百元送精美礼品一份，活动仅限本周末，先到先得。新老顾客均可参加，详情请咨询店内工作人员，祝您购物愉快！</speak>");

    for (const bool dark : {false, true}) {
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        QWidget window;
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        auto* normal = new TemplateListItem(ctx.container, make(longText), [] {}, QString(), 2);
        auto* expanded = new TemplateListItem(ctx.container, make(longText), [] {}, QString(), 2);
        auto* highlighted = new TemplateListItem(ctx.container, make(longText), [] {}, QStringLiteral("新品"), 2);
        auto* skeleton = new TemplateListItem(ctx.container, Template::placeholder(), {}, QString(), 2);
        skeleton->setSkeleton(true);
        for (auto* card : {normal, expanded, highlighted, skeleton})
            layout->addWidget(card);
        layout->addStretch(1);
        window.resize(390, 900);
        window.show();
        QTest::mouseClick(expanded->contentText(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return highlighted->speaker().has_value(); }, 5000));
        QCoreApplication::processEvents();
        const QImage shot = window.grab().toImage();
        keep(shot, dark ? QStringLiteral("template_cards_dark") : QStringLiteral("template_cards_light"));

        const QColor primary = AppTheme::current().colors.primary;
        EXPECT_TRUE(holdsColor(highlighted->titleText()->grab().toImage(), primary));
        EXPECT_FALSE(holdsColor(normal->titleText()->grab().toImage(), primary));
        EXPECT_GT(expanded->height(), normal->height());
        // The skeleton shows grey shapes only: none of the texts' colours.
        const QImage bones = skeleton->grab().toImage();
        EXPECT_TRUE(holdsColor(bones, SkeletonPainter::shapeColor()));
        EXPECT_FALSE(holdsColor(bones, window.palette().color(QPalette::WindowText)));
    }
    installTheme(AppTheme::lightTheme());
}

TEST(Screens, TemplatePagesAndHomeInBothThemes)
{
    for (const bool dark : {false, true}) {
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        test::PagesFrame f(dark);
        const QColor listBackground = AppTheme::current().colors.surfaceContainerHigh;

        // Home while everything loads, then loaded.
        auto heldBanners = f.ctx.backend.hold("GET", QStringLiteral("/api/v1/config/banners"));
        auto heldCategories = f.ctx.backend.hold("GET", QStringLiteral("/api/v1/templates/categories"));
        f.goTo(QStringLiteral("/home"));
        auto* shell = qobject_cast<MainShell*>(f.router->topPage());
        ASSERT_NE(shell, nullptr);
        auto* home = qobject_cast<HomePage*>(shell->navigation()->branchPage(0));
        ASSERT_NE(home, nullptr);
        ASSERT_TRUE(heldCategories->waitFor(1));
        QCoreApplication::processEvents();
        keep(f.window.grab().toImage(), QStringLiteral("home_loading_") + mode);
        EXPECT_EQ(home->categoryGrid()->showing(), QStringLiteral("loading"));
        const QString base = f.ctx.backend.baseUrl();
        QJsonArray banners;
        for (int i = 1; i <= 3; ++i)
            banners.append(QJsonObject{{"image_url", base + QStringLiteral("/files/images/banner-%1.png").arg(i)},
                                       {"link_url", QJsonValue::Null}, {"action", "jump_page@/templates"}});
        QJsonArray categories;
        const char* ids[] = {"shop", "greeting", "notice", "story", "restaurant", "education", "realestate"};
        const char* names[] = {"店铺促销", "节日祝福", "通知公告", "故事朗读", "餐饮美食", "教育培训", "房产中介"};
        for (int i = 0; i < 7; ++i) {
            const QString id = QString::fromLatin1(ids[i]);
            categories.append(QJsonObject{{"id", id}, {"name", QString::fromUtf8(names[i])},
                                          {"image_url", i == 3 ? QJsonValue(QJsonValue::Null)
                                                               : QJsonValue(base + "/files/images/category-" + id + ".png")}});
        }
        heldBanners->releaseAll(test::FakeResponse::json(200, banners));
        heldCategories->releaseAll(test::FakeResponse::json(200, categories));
        f.ctx.backend.onJson("GET", QStringLiteral("/api/v1/templates/categories"), 200, categories);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const QList<CoverImage*> pictures = home->findChildren<CoverImage*>();
            return home->featuredList()->showing() == QLatin1String("list") && home->bannerWidget()->carousel()
                && !pictures.isEmpty()
                && std::all_of(pictures.begin(), pictures.end(), [](CoverImage* c) {
                       return c->url().isEmpty() || !c->pixmap().isNull();
                   });
        }, 10000));
        QTest::qWait(100);
        const QImage loaded = f.window.grab().toImage();
        keep(loaded, QStringLiteral("home_") + mode);
        // Between the panels the page shows the list background of the theme.
        EXPECT_EQ(loaded.pixelColor(3, loaded.height() - 140).rgb(), listBackground.rgb());

        // The library on its second category.
        auto library = f.open(QStringLiteral("templates"), QStringLiteral("greeting"));
        auto* page = f.waitTop<TemplatePage>();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->listView(1) && page->listView(1)->showing() == QLatin1String("list"); }, 5000));
        QTest::qWait(100);
        keep(f.window.grab().toImage(), QStringLiteral("template_library_") + mode);

        // The search: hint, skeleton, results highlighted.
        QTest::mouseClick(page->findChild<QAbstractButton*>(QStringLiteral("templateSearchBox")), Qt::LeftButton);
        auto* search = f.waitTop<TemplateSearchPage>();
        ASSERT_NE(search, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return search->field()->hasFocus(); }, 5000));
        keep(f.window.grab().toImage(), QStringLiteral("template_search_hint_") + mode);
        auto held = f.ctx.backend.hold("GET", QStringLiteral("/api/v1/templates"));
        test::typeText(search->field(), QStringLiteral("新"));
        ASSERT_TRUE(held->waitFor(1));
        QCoreApplication::processEvents();
        const QImage skeleton = f.window.grab().toImage();
        keep(skeleton, QStringLiteral("template_search_skeleton_") + mode);
        EXPECT_EQ(search->showing(), QStringLiteral("skeleton"));
        QJsonArray found;
        const char* titles[] = {"新品上市", "新店开业", "新春祝福"};
        const char* texts[] = {"<speak>新品上市，全场八折，欢迎进店选购！</speak>",
                               "<speak>新店开业大酬宾，前一百名顾客进店即送精美礼品一份，欢迎光临！</speak>",
                               "<speak>新春快乐，万事如意，阖家幸福！</speak>"};
        for (int i = 0; i < 3; ++i)
            found.append(QJsonObject{{"id", QStringLiteral("s%1").arg(i)},
                                     {"param", QJsonObject{{"dubbing_name", QString::fromUtf8(titles[i])},
                                                           {"speaker_id", 6 + i},
                                                           {"text", QString::fromUtf8(texts[i])},
                                                           {"audio_url", base + "/files/template-t1.mp3"}}}});
        held->releaseAll(test::FakeResponse::json(
            200, QJsonObject{{"data", found}, {"pagination", QJsonObject{{"next_cursor", QJsonValue::Null}}}}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return search->showing() == QLatin1String("results"); }, 5000));
        QTest::qWait(100);
        const QImage results = f.window.grab().toImage();
        keep(results, QStringLiteral("template_search_results_") + mode);
        EXPECT_TRUE(holdsColor(search->results()->column()->cards().first()->titleText()->grab().toImage(),
                               AppTheme::current().colors.primary));
    }
    installTheme(AppTheme::lightTheme());
}
