/*
 * Brings up the application's screens in the light and the dark theme, hands their pictures to
 * keepScreen() and checks the pixels, sizes and widget states that a wrong theme or layout would
 * change. Data comes from a fake backend, partly through the development API, or is put into the
 * providers directly. Passing states such as loading or exporting are frozen by holding a route or
 * an open stream until the picture is taken. Layouts have to settle before a grab. The theme
 * applies to the whole process, so a test installs the one it needs before it builds its widgets.
 */
#include "qcoro_test_helpers.h"

#include "fake_backend/backend_test_context.h"
#include "fake_backend/dubbing_routes.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/dubbing/widgets/audio_settings_sheet.h"
#include "features/dubbing/widgets/dubbing_app_bar.h"
#include "features/dubbing/widgets/dubbing_speaker_bar.h"
#include "features/dubbing/widgets/playback_bar.h"
#include "features/dubbing/widgets/processing_dialog.h"
#include "dev_api.h"
#include "features/auth/providers/auth_provider.h"
#include "features/dubbing/dialogs/save_choose_dialog.h"
#include "features/dubbing/pages/dubbing_page.h"
#include "features/dubbing/widgets/export_progress_dialog.h"
#include "utils/text_editing_controller.h"
#include "features/dubbing/widgets/waveform/bgm_wave_track.h"
#include "features/dubbing/widgets/waveform/voice_wave_track.h"
#include "features/dubbing/pages/correction_page.h"
#include "features/speaker/pages/choose_speaker_page.h"
#include "frame_fixture.h"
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
#include "shared/widgets/popup_dialog.h"
#include "fake_backend/fake_backend.h"
#include <QBuffer>
#include <QPushButton>

#include "fake_backend/backend_test_context.h"
#include "fake_platform/fake_url_audio_player.h"
#include "features/template/widgets/template_list_item.h"
#include "shared/services/music_player.h"
#include "shared/widgets/skeleton_painter.h"
#include "shared/widgets/theme_installer.h"

#include <QVBoxLayout>

#include "dev_api.h"
#include "features/auth/providers/auth_provider.h"
#include "features/profile/providers/profile_provider.h"
#include "shared/widgets/host_toast_service.h"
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
#include <QTemporaryDir>
#include <QTest>

#include "contrast.h"
#include "root_view_fixture.h"

#include <gtest/gtest.h>

using namespace vemora;
using test::keepScreen;

namespace {

// A synthesis of `durationMs` with `peakCount` wavy peaks, as if just made.
TtsResult sampleTts(int durationMs, int peakCount)
{
    TtsResult tts;
    tts.ttsId = QStringLiteral("t1");
    // The peak count should fit the duration: 400 peaks at 50 a second cover exactly the 8000 ms
    // used for the editor page.
    tts.peaksPerSecond = 50;
    tts.durationMs = durationMs;
    // The absolute sine gives humps between 0 and 26000, each about 22 peaks long (7 times pi).
    // The first peak is 0, and peak 11 comes to 25999.
    for (int i = 0; i < peakCount; ++i)
        tts.peaks.append(static_cast<int>(std::abs(std::sin(i / 7.0)) * 26000));
    return tts;
}

// A minute of analysed music.
BgmResult sampleBgm()
{
    BgmResult bgm;
    bgm.bgmId = QStringLiteral("b1");
    bgm.bgmName = QStringLiteral("清晨的阳光");
    bgm.peaksPerSecond = 50;
    bgm.durationMs = 60000;
    // 60 seconds at 50 peaks a second make 3000. The added 2000 keeps the curve between 2000 and
    // 20000, so the music is never drawn as silence.
    for (int i = 0; i < 3000; ++i)
        bgm.peaks.append(static_cast<int>(std::abs(std::cos(i / 11.0)) * 18000 + 2000));
    return bgm;
}

using RootFixture = test::RootViewFixture;

// Runs the event loop until the posted events have run and then every pending
// layout request, also those that layouts redone for new sizes post in turn:
// a grab after a change of content, style or size waits on this.
bool waitForLayouts()
{
    // False means that the posted events did not run in time, so callers assert on the result
    // before they take a picture.
    if (!test::waitForPostedEvents(2))
        return false;
    // A layout that gives its children new sizes makes them post requests of their own, so one
    // round settles about one level of nesting. The fixed number keeps the loop finite even if
    // widgets go on asking.
    for (int round = 0; round < 5; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    return true;
}

} // namespace

TEST(Screens, SplashWithTermsThenShellInBothThemes)
{
    for (const QString& mode : {QStringLiteral("light"), QStringLiteral("dark")}) {
        const bool dark = mode == QLatin1String("dark");
        {
            // The second argument says whether the terms were agreed to: false stops at the terms,
            // true leads to home. The enclosing block destroys this application before the next
            // one starts.
            RootFixture first(mode, false);
            ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(first.router().topPage()) != nullptr; }, 5000));
            QCoreApplication::processEvents();
            const QImage splash = first.root->grab().toImage();
            keepScreen(first.root.get(), splash, QStringLiteral("splash_terms_") + mode);
            // Checked before any colour is compared, so that a mode which was not applied shows up
            // here and not as a puzzling pixel.
            EXPECT_EQ(AppTheme::current().dark, dark);
            // The terms (while Tab walks its links), "同意并继续" and "不同意并退出应用"
            // all show the ring.
            EXPECT_GE(
                test::expectRingOnEveryTabStop(first.root->window(), QStringLiteral("splash_terms_") + mode).size(), 3);
        }
        RootFixture f(mode, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.router().currentLocation() == QLatin1String("/home"); }, 5000));
        QCoreApplication::processEvents();
        const QImage shell = f.root->grab().toImage();
        keepScreen(f.root.get(), shell, QStringLiteral("shell_") + mode);
        // The centre button is drawn in the primary colour at the bottom centre.
        auto* centre = f.root->findChild<QWidget*>(QStringLiteral("centreButton"));
        ASSERT_NE(centre, nullptr);
        // The point lies 18 pixels below the button's centre and is converted to the root view's
        // coordinates, which are those of the picture. pixelColor() counts device pixels, so the
        // two agree at a pixel ratio of 1.
        const QPoint c = centre->mapTo(f.root.get(), centre->rect().center() + QPoint(0, 18));
        EXPECT_EQ(shell.pixelColor(c).rgb(), AppTheme::current().colors.primary.rgb());

        // Despite its name this is the window around the root view. The dialog's picture is taken
        // of the whole window.
        auto* settings = f.root->window();
        auto task = ConfirmDialog::show(f.router().topPage(), QStringLiteral("确定要删除这个作品吗？"),
                                        QStringLiteral("删除"), QStringLiteral("提示"), QStringLiteral("取消"));
        QCoreApplication::processEvents();
        keepScreen(settings, QStringLiteral("confirm_") + mode);
        f.router().pop();
        // Closing the dialog through the router is no answer: the result is empty, neither a
        // confirmation nor a refusal. The task can only be run to its end after the pop.
        EXPECT_EQ(test::runTask(std::move(task)), std::nullopt);

        auto page = f.router().push(QStringLiteral("orderRecord"));
        QCoreApplication::processEvents();
        keepScreen(f.root.get(), QStringLiteral("placeholder_") + mode);
    }
}

TEST(Screens, ChangingTheThemeModeRestylesTheRunningView)
{
    RootFixture f(QStringLiteral("light"), true);
    ASSERT_FALSE(AppTheme::current().dark);
    auto themeMode = f.container.read(themeModeProvider);
    themeMode->setThemeMode(ThemeMode::dark);
    // No events are processed between the call and the checks: the new theme, the palette and the
    // stored preference all have to be there when setThemeMode() returns.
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
        // The overrides are handed in as a callback, so that they are part of the container from
        // the start and no page meets the real services.
        RootFixture f(mode, true, [&](Container& c) {
            c.overrideWithValue<WebViewFactory>(webViewFactoryProvider, views);
            c.overrideWithValue<UrlLauncher>(urlLauncherProvider, opener);
            c.overrideWithValue(storeLauncherProvider,
                                std::make_shared<StoreLauncher>(opener, QStringLiteral("https://store.example/vemora")));
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.router().currentLocation() == QLatin1String("/home"); }, 5000));
        AppSetting links;
        links.appHelpLink = QStringLiteral("https://help.example/app");
        // Set after home has appeared and before the help page is pushed, so the page opens with a
        // usable link for its first tab.
        f.container.read(appSettingProvider)->set(links);

        auto help = f.router().push(QStringLiteral("help"));
        QCoreApplication::processEvents();
        // The recording view stays at the reported value, which keeps the progress bar in the
        // picture.
        views->last()->reportProgress(60);
        keepScreen(f.root.get(), QStringLiteral("help_") + mode);
        f.router().pop();

        auto web = f.router().push(QStringLiteral("webView"), RouteArgs{QStringLiteral("https://www.vemora.cn/news"), {}, {}});
        QCoreApplication::processEvents();
        views->last()->reportProgress(35);
        // The picture is grabbed once and passed on, so what is kept is the state at 35 and not a
        // later one.
        const QImage webShot = f.root->grab().toImage();
        keepScreen(f.root.get(), webShot, QStringLiteral("web_view_") + mode);
        // The progress bar shows under the title bar while the page loads.
        auto* bar = f.router().topPage()->findChild<QProgressBar*>(QStringLiteral("webProgress"));
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->value(), 35);
        // A page that cannot be loaded: the application's own error view.
        views->last()->reportFailure();
        QCoreApplication::processEvents();
        keepScreen(f.root.get(), QStringLiteral("web_view_failed_") + mode);
        f.router().pop();

        auto doc = f.router().push(QStringLiteral("markdown"), RouteArgs{{}, {{QStringLiteral("title"), QStringLiteral("隐私政策")}}, {{QStringLiteral("name"), QStringLiteral("privacy_policy")}}});
        QCoreApplication::processEvents();
        // The document is read after the page opens. Without this wait the kept picture could show
        // an empty page.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            auto* page = qobject_cast<MdPage*>(f.router().topPage());
            return page && !page->text().isEmpty();
        }, 5000));
        keepScreen(f.root.get(), QStringLiteral("markdown_") + mode);
        f.router().pop();

        UpgradeInfo offer;
        offer.hasUpdate = true;
        offer.latestVersion = QStringLiteral("1.2.0");
        offer.description = QStringLiteral("优化配音合成速度\n修复已知问题");
        UpdateDialog::open(f.router().topPage(), offer, f.container);
        QCoreApplication::processEvents();
        keepScreen(f.root->window(), QStringLiteral("upgrade_plain_") + mode);
        f.router().pop();
        // The same offer is used again, now forced and without a description, so the second
        // picture also covers the dialog's layout when that text is missing.
        offer.forceUpdate = true;
        offer.description.clear();
        UpdateDialog::open(f.router().topPage(), offer, f.container);
        QCoreApplication::processEvents();
        keepScreen(f.root->window(), QStringLiteral("upgrade_forced_") + mode);
        f.router().pop();
    }
}

// The editor's views and the speaker picker, light and dark, over the fake backend.
TEST(Screens, EditorViewsAndSpeakerPickerInBothThemes)
{
    for (const bool dark : {false, true}) {
        // Declared before the context and therefore removed after it: the directory still exists
        // while the container and its services are shut down.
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
        // The two tags give their colour once with a leading "#" and once without it, so both
        // spellings occur in the data.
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
        // Editing has to be started first, since the synthesis and the music set below belong to
        // the script being edited.
        dubbing->initEditing(current, QStringLiteral("欢迎光临"));
        TtsResult tts = sampleTts(12345, 600);
        dubbing->setTtsResult(tts);
        BgmResult bgm = sampleBgm();
        dubbing->setBgmResult(bgm);

        // A plain widget takes the editor page's place, so its parts can be pictured without the
        // router. Being declared after the context, it is destroyed first, before the container
        // its children refer to.
        QWidget page;
        page.setProperty("routePage", true);
        page.setAutoFillBackground(true);
        page.resize(390, 760);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new DubbingAppBar([] {}, [] {}));
        // Kept in a variable because its chips come from the backend. They tell below when the
        // speakers have arrived.
        auto* bar = new DubbingSpeakerBar(ctx.container, [](const Speaker&) {}, [] {}, true);
        layout->addWidget(bar);
        layout->addStretch();
        layout->addWidget(new VoiceWaveTrack(tts, 1200, 1.0, {}, {}));
        layout->addWidget(new BgmWaveTrack(bgm, 5000, {}, {}, [] {}));
        layout->addWidget(new PlaybackBar(ctx.container, {[] {}, {}, [] {}, [] {}}));
        page.show();
        // The other widgets show their data at once, so the chips are the last content to wait for
        // before the layout is settled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->chips().isEmpty(); }, 5000));
        ASSERT_TRUE(waitForLayouts()); // the chips take their places
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        keepScreen(&page, QStringLiteral("editor_views_") + theme);

        auto sheet = AudioSettingsSheet::showSheet(&page, ctx.container, [] {});
        ASSERT_TRUE(waitForLayouts());
        keepScreen(&page, QStringLiteral("audio_settings_sheet_") + theme);
        ASSERT_NE(OverlayDialog::topmost(&page), nullptr);
        // An empty result closes the sheet. Without it the task run on the next line would wait
        // for a user.
        OverlayDialog::topmost(&page)->finish({});
        test::runTask(std::move(sheet));

        dubbing->setProcessing(true, QStringLiteral("语音合成中..."));
        // Progress is set before the dialog is built, so it opens at 40 and needs no further
        // update for the picture.
        dubbing->updateProgress(40, QStringLiteral("语音合成中..."));
        auto processing = ProcessingDialog::show(&page, ctx.container, [] {});
        ASSERT_TRUE(waitForLayouts());
        keepScreen(&page, QStringLiteral("processing_dialog_") + theme);
        // The dialog follows the provider: ending the processing closes it, and that lets its task
        // finish without a call to finish().
        dubbing->setProcessing(false, QString());
        test::runTask(std::move(processing));

        // From here on the router is used. It comes from the same container, so the picker works
        // with the same state and backend as the widgets above.
        auto* router = ctx.container.read(routerProvider).get();
        // The router asks for an exit through this handler. An empty one keeps a back request from
        // ending the test program.
        router->setExitHandler([] {});
        QWidget window;
        window.resize(390, 760);
        auto* wl = new QVBoxLayout(&window);
        wl->setContentsMargins(0, 0, 0, 0);
        wl->addWidget(router->createView(&window));
        window.show();
        // The picker needs a page beneath it, to which the back request below can return.
        router->go(QStringLiteral("/home"));
        auto picked = router->push(QStringLiteral("speakerPicker"));
        auto* picker = qobject_cast<ChooseSpeakerPage*>(router->topPage());
        ASSERT_NE(picker, nullptr);
        // Waits for the list itself, so the picture cannot show the loading state.
        ASSERT_TRUE(QTest::qWaitFor([&] { return picker->showing() == QStringLiteral("list"); }, 5000));
        ASSERT_TRUE(waitForLayouts());
        keepScreen(&window, QStringLiteral("speaker_picker_") + theme);
        // Leaving by the back request ends the picker without a choice and completes the task of
        // the push.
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
            // The distance is the sum of the differences of the three channels, which allows for
            // smoothed edges. Against pure white, a grey of 242 is 3 times 13 = 39 away and
            // matches, while 241 is 42 away and does not. An empty image matches nothing.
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
    // The cards can play their audio address, so a fake player keeps the test from touching a
    // sound device.
    ctx.container.overrideWithValue<UrlAudioPlayer>(urlAudioPlayerProvider, std::make_shared<test::FakeUrlAudioPlayer>());
    // The single speaker has the id that the templates below refer to, so a card can find its
    // name. A null cursor marks the only page, after which no more are requested.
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
    // It has to be longer than a collapsed card shows. With a short text the clicked card would
    // not grow and the height comparison below would find no difference.
    const QString longText = QStringLiteral("<speak>新品上市，全场八折，欢迎进店选购！会员再享九五折，满三百元送精美礼品一份，活动仅限本周末，先到先得。新老顾客均可参加，详情请咨询店内工作人员，祝您购物愉快！</speak>");

    for (const bool dark : {false, true}) {
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        QWidget window;
        window.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&window);
        auto* normal = new TemplateListItem(ctx.container, make(longText), [] {}, QString(), 2);
        auto* expanded = new TemplateListItem(ctx.container, make(longText), [] {}, QString(), 2);
        // The key word is part of the title "新品上市", so the title has a stretch to highlight. The
        // normal card has the same title and no key word, which makes it the counterpart.
        auto* highlighted = new TemplateListItem(ctx.container, make(longText), [] {}, QStringLiteral("新品"), 2);
        // Built from a placeholder template, without an action of its own, then switched to grey
        // shapes.
        auto* skeleton = new TemplateListItem(ctx.container, Template::placeholder(), {}, QString(), 2);
        skeleton->setSkeleton(true);
        for (auto* card : {normal, expanded, highlighted, skeleton})
            layout->addWidget(card);
        layout->addStretch(1);
        window.resize(390, 900);
        window.show();
        // The "expanded" card is built exactly like the normal one. Only this click on its text
        // makes the difference.
        QTest::mouseClick(expanded->contentText(), Qt::LeftButton);
        // The speaker's name arrives from the backend. It has to be in the cards before the grab.
        ASSERT_TRUE(QTest::qWaitFor([&] { return highlighted->speaker().has_value(); }, 5000));
        QCoreApplication::processEvents();
        const QImage shot = window.grab().toImage();
        keepScreen(&window, shot,
                   dark ? QStringLiteral("template_cards_dark") : QStringLiteral("template_cards_light"));

        const QColor primary = AppTheme::current().colors.primaryText; // the key words' colour
        EXPECT_TRUE(holdsColor(highlighted->titleText()->grab().toImage(), primary));
        // Guards the check above: if the key words' colour occurred in every title, finding it in
        // the highlighted one would prove nothing.
        EXPECT_FALSE(holdsColor(normal->titleText()->grab().toImage(), primary));
        EXPECT_GT(expanded->height(), normal->height());
        // The skeleton shows grey shapes only: none of the texts' colours.
        const QImage bones = skeleton->grab().toImage();
        // The two checks belong together: the shapes have to be there, because an empty card would
        // also be free of the text colour.
        EXPECT_TRUE(holdsColor(bones, SkeletonPainter::shapeColor()));
        EXPECT_FALSE(holdsColor(bones, window.palette().color(QPalette::WindowText)));
    }
    // The theme outlives this test, so the light one is put back for whatever runs next.
    installTheme(AppTheme::lightTheme());
}

// Popups with a button and without (the picture is the control), light and dark.
TEST(Screens, PopupsWithAndWithoutButtonInBothThemes)
{
    test::FakeBackend images;
    QImage picture(600, 720, QImage::Format_RGB32);
    picture.fill(QColor(0xFF, 0x70, 0x43));
    {
        // The inner block ends the painter before the picture is saved, as an image should not be
        // read while a painter is still active on it.
        QPainter p(&picture);
        p.fillRect(QRect(60, 440, 480, 200), Qt::white);
    }
    QByteArray png;
    // Writes the encoded picture straight into the byte array, which then serves as the body of
    // the response. No file is needed.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    images.onResponse("GET", "/popup.png", test::FakeResponse{200, {}, true, {{"Content-Type", "image/png"}}, png});

    for (const QString& mode : {QStringLiteral("light"), QStringLiteral("dark")}) {
        RootFixture f(mode, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.router().currentLocation() == QLatin1String("/home"); }, 5000));
        for (const bool withButton : {true, false}) {
            PopupInfo info;
            info.name = QStringLiteral("screen");
            info.imageUrl = images.baseUrl() + QStringLiteral("/popup.png");
            // An empty button text is what tells the popup to do without a button and let the
            // picture take the click.
            info.buttonText = withButton ? QStringLiteral("立即查看") : QString();
            info.action = QStringLiteral("jump_page@/purchase-package");
            // The overlay is the dialog's frame and PopupDialog its content. Sizes are compared
            // between the two below.
            OverlayDialog* overlay = PopupDialog::open(f.router().topPage(), f.container, info);
            auto* view = qobject_cast<PopupDialog*>(overlay->content());
            ASSERT_NE(view, nullptr);
            // The picture is fetched over the network from the fake backend, and the popup's size
            // is checked only once it has arrived.
            ASSERT_TRUE(QTest::qWaitFor([&] { return view->image()->state() == PopupImage::State::loaded; }, 10000));
            QCoreApplication::processEvents();
            keepScreen(f.root->window(), QStringLiteral("popup_")
                                             + (withButton ? QStringLiteral("button_") : QStringLiteral("image_"))
                                             + mode);
            // Centred on the page, the picture 374 wide on a 390-wide window.
            EXPECT_EQ(view->image()->width(), 374);
            // The geometry is relative to the overlay, so it can be compared with the overlay's
            // own width and height.
            const QRect box = view->geometry();
            // QRect::center() rounds down: a box 374 wide at x = 8 has its centre at 194, while
            // half of 390 is 195. One pixel of difference is therefore still centred.
            EXPECT_LE(std::abs(box.center().x() - overlay->width() / 2), 1);
            // The popup may take up nine tenths of the height. The extra pixel makes up for the
            // cut to int: for a height of 755, 679.5 becomes 679 and the limit 680.
            EXPECT_LE(box.height(), int(overlay->height() * 0.9) + 1);
            auto* button = view->findChild<QPushButton*>(QStringLiteral("popupActionButton"));
            EXPECT_EQ(button != nullptr, withButton);
            // Both variants use the same running application, so the first popup has to close
            // before the second is opened.
            overlay->finish({});
            QCoreApplication::processEvents();
        }
    }
}

TEST(Screens, CorrectionPageAndItsReadingMenuInBothThemes)
{
    for (const bool dark : {false, true}) {
        test::FrameFixture f;
        // The theme is set before the page is built. In the light round it is changed once more
        // below, with the page open.
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        f.attach();
        f.window().show();
        f.router().go(QStringLiteral("/home"));
        RouteArgs args;
        // The text carries both kinds of marks: [=hang2] fixes the reading of the character before
        // it, and [0.5秒] is a pause. The second line has several characters with more than one
        // reading.
        args.extra = QStringLiteral("银行[=hang2]的工作人员说，这里的风景还行。[0.5秒]\n"
                                    "长长的河流从远处流过来，重重叠叠的山峰一直延伸到天边。");
        auto pushed = f.router().push(QStringLiteral("textCorrection"), args);
        auto* page = f.top<CorrectionPage>();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(waitForLayouts()); // the chips stand on their characters
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const QImage plain = f.window().grab().toImage();
        keepScreen(&f.window(), plain, QStringLiteral("correction_") + theme);
        // A corrected character stands out on its light violet ground in both themes.
        PolyphoneChip* marked = page->chips().first();
        // The text begins with 银行[=hang2], so the first chip is the corrected character. The
        // assertion makes sure of it before its ground colour is examined.
        ASSERT_TRUE(marked->hasMarker());
        // Samples one pixel in from the chip's left edge at half its height, to hit the ground and
        // not the character. The expected colour is fixed and does not come from the theme.
        EXPECT_EQ(plain.pixelColor(marked->mapTo(&f.window(), QPoint(1, marked->height() / 2))).rgb(),
                  QColor(0xF4, 0xED, 0xFF).rgb());

        // The menu of 还 (two readings) in the bar colour of the theme.
        PolyphoneChip* huan = nullptr;
        for (PolyphoneChip* chip : page->chips())
            if (chip->text() == QStringLiteral("还"))
                huan = chip;
        // The character occurs once in the text, so the loop cannot pick a wrong chip. The check
        // stops the test if no chip was made for it.
        ASSERT_NE(huan, nullptr);
        QTest::mouseClick(huan, Qt::LeftButton);
        ReadingMenu* menu = page->menu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(waitForLayouts());
        const QImage withMenu = f.window().grab().toImage();
        keepScreen(&f.window(), withMenu, QStringLiteral("correction_menu_") + theme);
        // Eight pixels in from the bar's left end at half its height, in window coordinates. The
        // same point is read again after the change of theme, which works because the menu stays
        // open in its place.
        const QPoint inBar = menu->mapTo(&f.window(), QPoint(menu->barRect().left() + 8, menu->barRect().center().y()));
        EXPECT_EQ(withMenu.pixelColor(inBar).rgb(), AppTheme::current().colors.onSurface.rgb());
        // One direction is enough. In the dark round the page is already built with the colours
        // that the switch would bring.
        if (!dark) {
            // The open page and its menu follow a change of theme.
            installTheme(AppTheme::darkTheme());
            QCoreApplication::processEvents();
            const QImage switched = f.window().grab().toImage();
            EXPECT_EQ(switched.pixelColor(inBar).rgb(), AppTheme::darkTheme().colors.onSurface.rgb());
            auto* box = page->findChild<QWidget*>(QStringLiteral("correctionTextBox"));
            ASSERT_NE(box, nullptr);
            // In the middle of the box and 6 pixels above its lower edge, below the two lines of
            // text, so the sample shows the box's own ground.
            const QPoint inBox = box->mapTo(&f.window(), QPoint(box->width() / 2, box->height() - 6));
            EXPECT_EQ(switched.pixelColor(inBox).rgb(), AppTheme::darkTheme().colors.surfaceContainerHigh.rgb());
        }
        // The page is closed first, since the task of the push ends only with the page.
        f.router().pop();
        test::runTask(std::move(pushed));
    }
}

// The package purchase page over the development backend's routes: loaded
// (with and without the gift offer), loading, error and empty, light and dark.
TEST(Screens, PackagePurchasePageInBothThemes)
{
    test::BackendTestContext ctx;
    // The development API registers its answers on the context's backend. The test replaces single
    // routes later, which is why it has to be created first. Speech synthesis is switched off, as
    // no audio is needed here.
    devbackend::DevApiOptions options;
    options.useEspeak = false;
    devbackend::DevApi dev(ctx.backend, options);
    AppRouter::setAnimationsEnabled(false);
    ctx.container.overrideWithValue(appFrameHooksProvider, std::make_shared<AppFrameHooks>(AppFrameHooks::inert()));
    ctx.container.overrideWithValue<ToastService>(toastServiceProvider, std::make_shared<HostToastService>());
    AppRouter& router = *ctx.container.read(routerProvider);
    router.setExitHandler([] {});
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router.createView(&window));
    window.resize(390, 760);
    window.show();
    router.go(QStringLiteral("/home"));
    auto auth = ctx.container.read(authProvider);
    test::runTask(auth->initialized());
    test::runTask(auth->loginWithPhoneCode(QStringLiteral("13800000001"), QStringLiteral("123456")));
    auto profile = ctx.container.read(profileProvider);
    // The gift offer depends on the kind of user. The profile therefore has to be loaded before
    // the first page opens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<ProfileStateLoaded>(profile->state()); }, 10000));

    const QString pricing = QStringLiteral("/api/v1/config/pricing/packages");
    // Declared outside the list, so the hold set up by the last entry lasts while both of its
    // pictures are taken.
    std::shared_ptr<test::HeldRoute> held;
    // One state of the page: the name for its pictures, the step that changes the backend, and the
    // object name of the view that must then be visible.
    struct Shot {
        QString name;
        std::function<void()> setUp;
        QString shownView;
    };
    // The order matters, as each step builds on the ones before. The agency profile stays in force
    // from the second entry on, so the gift banner appears in the first alone. The pricing route
    // is replaced by an error, then by an empty list, and is finally held without an answer.
    const QList<Shot> shots{
        {QStringLiteral("purchase"), [] {}, QStringLiteral("purchaseContent")},
        {QStringLiteral("purchase_agency"),
         [&] {
             ctx.backend.onJson("GET", "/api/v1/users/profile", 200, QJsonObject{{"open_id", "a1"}, {"is_agency", true}});
             // Changing the route is not enough: the profile is already in memory and has to be
             // fetched again before the page sees the agency flag.
             test::runTask(profile->refreshProfile());
         },
         QStringLiteral("purchaseContent")},
        {QStringLiteral("purchase_error"),
         [&] { ctx.backend.onResponse("GET", pricing, test::FakeResponse::error(500, "internal_server_error")); },
         QStringLiteral("purchaseError")},
        {QStringLiteral("purchase_empty"), [&] { ctx.backend.onJson("GET", pricing, 200, QJsonArray{}); },
         QStringLiteral("purchaseEmpty")},
        {QStringLiteral("purchase_loading"), [&] { held = ctx.backend.hold("GET", pricing); },
         QStringLiteral("purchaseLoading")},
    };
    for (const Shot& shot : shots) {
        // Runs once per state. Both themes then open a new page over the same backend.
        shot.setUp();
        for (const bool dark : {false, true}) {
            installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
            auto opened = router.push(QStringLiteral("purchasePackage"));
            QWidget* page = router.topPage();
            ASSERT_EQ(page->objectName(), QStringLiteral("PurchaseDubbingPackagePage"));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    // Visibility is checked as well as existence, because a view may be present
                    // while another one is shown.
                    auto* view = page->findChild<QWidget*>(shot.shownView);
                    return view && view->isVisible();
                },
                10000))
                << shot.name.toStdString();
            ASSERT_TRUE(waitForLayouts()) << shot.name.toStdString();
            const QImage image = window.grab().toImage();
            keepScreen(&window, image, shot.name + (dark ? QStringLiteral("_dark") : QStringLiteral("_light")));
            // A page that kept the colours of the other theme would not contain this background.
            EXPECT_TRUE(holdsColor(image, AppTheme::current().colors.background)) << shot.name.toStdString();
            auto* banner = page->findChild<QWidget*>(QStringLiteral("giftBanner"));
            // The banner is looked up in every state and has to exist even where it is hidden. It
            // shows for the ordinary user with loaded packages only.
            EXPECT_EQ(banner->isVisible(), shot.name == QLatin1String("purchase"));
            if (shot.name == QLatin1String("purchase")) {
                // An open page follows a change of theme.
                auto* bar = page->findChild<QWidget*>(QStringLiteral("purchaseBottomBar"));
                // Switches to the opposite theme while the page is open. The next round installs
                // its own theme first, so nothing has to be undone here.
                installTheme(dark ? AppTheme::lightTheme() : AppTheme::darkTheme());
                QCoreApplication::processEvents();
                EXPECT_TRUE(holdsColor(bar->grab().toImage(), AppTheme::current().colors.surfaceContainerHigh));
            }
            // The page is taken off the stack by its pointer, so that the next round starts from
            // home again.
            router.remove(page);
            QCoreApplication::processEvents();
        }
    }
    installTheme(AppTheme::lightTheme());
}

// The editor page (new, with its strips, in free revision) and its dialogs,
// light and dark, over the development API; an open editor follows a theme change.
TEST(Screens, EditorPageAndItsDialogsInBothThemes)
{
    for (const bool dark : {false, true}) {
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QTemporaryDir temp;
        test::BackendTestContext ctx;
        initAppResources();
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        AppRouter::setAnimationsEnabled(false);
        StorageManager::setTemporaryDirectory(temp.path());
        ctx.container.overrideWithValue(appFrameHooksProvider, std::make_shared<AppFrameHooks>(AppFrameHooks::inert()));
        devbackend::DevApiOptions options;
        options.useEspeak = false;
        // A short pause between streamed events keeps the development API's simulated progress
        // from slowing the test down.
        options.eventIntervalMs = 5;
        devbackend::DevApi api(ctx.backend, options);
        test::FakeExchangePtr exporting;
        // Registered after the development API, so it takes over the export route. It sends a
        // single progress event and leaves the stream open, which holds the export dialog still
        // until the test finishes the exchange by hand.
        ctx.backend.on("POST", QStringLiteral("/api/v1/dubbing/export"), [&](const test::FakeExchangePtr& ex) {
            exporting = ex;
            ex->startChunked(200, {{"Content-Type", "text/event-stream"}});
            ex->sendChunk(test::sseEvent(QStringLiteral("progress"),
                                         QJsonObject{{"step", "uploading"}, {"percent", 40}, {"message", "上传"}}));
        });
        auto auth = ctx.container.read(authProvider);
        test::runTask(auth->initialized());
        test::runTask(auth->loginWithPhoneCode(QStringLiteral("13800138000"), QStringLiteral("123456")));

        auto* router = ctx.container.read(routerProvider).get();
        router->setExitHandler([] {});
        QWidget window;
        window.resize(390, 760);
        auto* wl = new QVBoxLayout(&window);
        wl->setContentsMargins(0, 0, 0, 0);
        wl->addWidget(router->createView(&window));
        window.show();
        router->go(QStringLiteral("/home"));
        auto dubbing = ctx.container.read(dubbingProvider);

        auto editor = router->push(QStringLiteral("dubbing"));
        auto* page = qobject_cast<DubbingPage*>(router->topPage());
        ASSERT_NE(page, nullptr);
        // editingOf() gives nullptr until the editor has reached its editing state. Nothing below
        // makes sense before that.
        ASSERT_TRUE(QTest::qWaitFor([&] { return editingOf(dubbing->state()) != nullptr; }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !page->speakerBar()->chips().isEmpty(); }, 5000));
        // The empty script shows its hint; every stop of the Tab key shows the ring.
        keepScreen(&window, QStringLiteral("editor_empty_") + theme);
        // More than eight stops: the count makes sure that the focus really travelled through the
        // editor, as a walk that got stuck early would show few rings.
        EXPECT_GT(test::expectRingOnEveryTabStop(&window, QStringLiteral("editor_") + theme).size(), 8);
        // Entered through the page's text controller, as typed text would be. The pause mark in
        // brackets is part of the script.
        page->textController()->setText(QStringLiteral("欢迎光临本店[0.3秒]，新品上市全场八折，会员再享九五折！"));
        ASSERT_TRUE(waitForLayouts());
        keepScreen(&window, QStringLiteral("editor_new_") + theme);

        // The results are put into the provider directly. The strips then appear without a
        // synthesis or an upload, and with the same curves in every run.
        dubbing->setTtsResult(sampleTts(8000, 400));
        dubbing->setBgmResult(sampleBgm());
        ASSERT_TRUE(waitForLayouts()); // the strips take their places
        EXPECT_TRUE(page->waveformArea()->isVisible());
        keepScreen(&window, QStringLiteral("editor_strips_") + theme);

        auto asked = SaveChooseDialog::show(page);
        ASSERT_TRUE(waitForLayouts());
        keepScreen(&window, QStringLiteral("save_choose_dialog_") + theme);
        ASSERT_NE(OverlayDialog::topmost(page), nullptr);
        OverlayDialog::topmost(page)->finish({});
        // An empty result from the overlay is reported as "dismissed", a value of its own that
        // cannot be taken for one of the choices.
        EXPECT_EQ(test::runTask(std::move(asked)), SaveChooseDialog::dismissed);

        // The export starts before its dialog is shown. The dialog only follows the provider's
        // progress, so the order leaves nothing out.
        auto run = dubbing->exportDubbing(std::nullopt, QStringLiteral("早安"));
        auto progress = ExportProgressDialog::show(page, ctx.container, [] { return true; });
        // The dialog's wording is its own: the event says "上传", the dialog "上传中...". Waiting for
        // this text proves that the progress event has passed through the provider to the dialog.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            auto* d = ExportProgressDialog::find(page);
            return d && d->message() == QStringLiteral("上传中...");
        }, 8000));
        ASSERT_TRUE(waitForLayouts());
        keepScreen(&window, QStringLiteral("export_progress_dialog_") + theme);
        // Only now does the server report the finished work. Ending the stream lets the export
        // task complete, and the application moves on to the list of works by itself.
        exporting->sendChunk(test::sseEvent(QStringLiteral("done"), QJsonObject{{"work_id", "w1"}}));
        exporting->finish();
        test::runTask(std::move(run));
        ASSERT_TRUE(QTest::qWaitFor([&] { return router->currentRouteName() == QStringLiteral("myWorks"); }, 8000));

        TemplateParam p;
        p.text = QStringLiteral("<speak>原来的配音文案，只调声音</speak>");
        // The entry hands the editor an existing work together with the mode, in the route's first
        // slot. In free revision the wording stays and only the voice is changed.
        auto revision = router->push(QStringLiteral("dubbing"),
                                     RouteArgs{DubbingEditEntry{Work{QStringLiteral("w1"), QStringLiteral("completed"), p, {}, {}},
                                                                DubbingEditMode::freeRevision},
                                               {}, {}});
        auto* free = qobject_cast<DubbingPage*>(router->topPage());
        ASSERT_NE(free, nullptr);
        // The state is checked again because this is a second editor page with a script of its
        // own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return editingOf(dubbing->state()) != nullptr; }, 10000));
        ASSERT_TRUE(waitForLayouts());
        keepScreen(&window, QStringLiteral("editor_free_revision_") + theme);

        // The open editor takes the other theme's colours.
        auto* bar = free->findChild<QWidget*>(QStringLiteral("dubbingBottomBar"));
        ASSERT_NE(bar, nullptr);
        installTheme(dark ? AppTheme::lightTheme() : AppTheme::darkTheme());
        QCoreApplication::processEvents();
        const QImage after = bar->grab().toImage();
        // Reads the centre of the bar, which has to be free of buttons for this check to see the
        // ground. The expected colour comes from the theme installed just before.
        EXPECT_EQ(after.pixelColor(after.width() / 2, after.height() / 2).rgb(), AppTheme::current().colors.surface.rgb());
        // Leaves the editor while the window and the container still exist.
        router->go(QStringLiteral("/home"));
        QCoreApplication::processEvents();
    }
    installTheme(AppTheme::lightTheme());
}

TEST(Screens, TemplatePagesAndHomeInBothThemes)
{
    for (const bool dark : {false, true}) {
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        test::PagesFrame f(dark);
        // Read after the frame has been built, because the frame installs the theme. Read earlier,
        // it would be the colour of the previous round.
        const QColor listBackground = AppTheme::current().colors.surfaceContainerHigh;

        // Home while everything loads, then loaded.
        auto heldBanners = f.ctx.backend.hold("GET", QStringLiteral("/api/v1/config/banners"));
        // Both routes are held before home is opened. Otherwise the answers could arrive before
        // the loading state has been pictured.
        auto heldCategories = f.ctx.backend.hold("GET", QStringLiteral("/api/v1/templates/categories"));
        f.goTo(QStringLiteral("/home"));
        auto* shell = qobject_cast<MainShell*>(f.router->topPage());
        ASSERT_NE(shell, nullptr);
        auto* home = qobject_cast<HomePage*>(shell->navigation()->branchPage(0));
        ASSERT_NE(home, nullptr);
        // Waits until the request has reached the backend, so the page is known to be loading and
        // not merely about to start.
        ASSERT_TRUE(heldCategories->waitFor(1));
        QCoreApplication::processEvents();
        keepScreen(&f.window, QStringLiteral("home_loading_") + mode);
        EXPECT_EQ(home->categoryGrid()->showing(), QStringLiteral("loading"));
        const QString base = f.ctx.backend.baseUrl();
        QJsonArray banners;
        for (int i = 1; i <= 3; ++i)
            banners.append(QJsonObject{{"image_url", base + QStringLiteral("/files/images/banner-%1.png").arg(i)},
                                       {"link_url", QJsonValue::Null}, {"action", "jump_page@/templates"}});
        QJsonArray categories;
        const char* ids[] = {"shop", "greeting", "notice", "story", "restaurant", "education", "realestate"};
        const char* names[] = {"店铺促销", "节日祝福", "通知公告", "故事朗读", "餐饮美食", "教育培训", "房产中介"};
        // The ids and names above pair by index and both have seven entries. Entry 3, "story",
        // gets no picture, so the grid also has to cope with a category without one.
        for (int i = 0; i < 7; ++i) {
            const QString id = QString::fromLatin1(ids[i]);
            categories.append(QJsonObject{{"id", id}, {"name", QString::fromUtf8(names[i])},
                                          {"image_url", i == 3 ? QJsonValue(QJsonValue::Null)
                                                               : QJsonValue(base + "/files/images/category-" + id + ".png")}});
        }
        // The held requests are answered now, and only those. The route is then set to the same
        // list for requests that come later.
        heldBanners->releaseAll(test::FakeResponse::json(200, banners));
        heldCategories->releaseAll(test::FakeResponse::json(200, categories));
        f.ctx.backend.onJson("GET", QStringLiteral("/api/v1/templates/categories"), 200, categories);
        // Waits for the data and for every picture. A cover without an address counts as done,
        // since it would never get a pixmap. The check for an empty list is needed because
        // all_of() is true when there is nothing to examine.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const QList<CoverImage*> pictures = home->findChildren<CoverImage*>();
            return home->featuredList()->showing() == QLatin1String("list") && home->bannerWidget()->carousel()
                && !pictures.isEmpty()
                && std::all_of(pictures.begin(), pictures.end(), [](CoverImage* c) {
                       return c->url().isEmpty() || !c->pixmap().isNull();
                   });
        }, 10000));
        ASSERT_TRUE(waitForLayouts()); // the pictures take their places
        const QImage loaded = f.window.grab().toImage();
        keepScreen(&f.window, loaded, QStringLiteral("home_") + mode);
        // Every stop of the Tab key on home shows the focus ring.
        EXPECT_GT(test::expectRingOnEveryTabStop(&f.window, QStringLiteral("home_") + mode).size(), 8);
        // Between the panels the page shows the list background of the theme.
        EXPECT_EQ(loaded.pixelColor(3, loaded.height() - 140).rgb(), listBackground.rgb());

        // The library on its second category.
        auto library = f.open(QStringLiteral("templates"), QStringLiteral("greeting"));
        // The library was opened with the id "greeting", second in the list above, so its tab has
        // index 1. That is the list view waited for next.
        auto* page = f.waitTop<TemplatePage>();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->listView(1) && page->listView(1)->showing() == QLatin1String("list"); }, 5000));
        ASSERT_TRUE(waitForLayouts());
        keepScreen(&f.window, QStringLiteral("template_library_") + mode);

        // The search: hint, skeleton, results highlighted.
        QTest::mouseClick(page->findChild<QAbstractButton*>(QStringLiteral("templateSearchBox")), Qt::LeftButton);
        auto* search = f.waitTop<TemplateSearchPage>();
        ASSERT_NE(search, nullptr);
        // The field has to take the focus by itself when the page opens, without a click, so that
        // a user can type at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return search->field()->hasFocus(); }, 5000));
        keepScreen(&f.window, QStringLiteral("template_search_hint_") + mode);
        // Held before the first character is typed, so the search stays on its skeleton until the
        // results are released.
        auto held = f.ctx.backend.hold("GET", QStringLiteral("/api/v1/templates"));
        test::typeText(search->field(), QStringLiteral("新"));
        // The search may start some time after the typing. The test goes by the arrival of the
        // request instead of a fixed delay.
        ASSERT_TRUE(held->waitFor(1));
        QCoreApplication::processEvents();
        const QImage skeleton = f.window.grab().toImage();
        keepScreen(&f.window, skeleton, QStringLiteral("template_search_skeleton_") + mode);
        EXPECT_EQ(search->showing(), QStringLiteral("skeleton"));
        QJsonArray found;
        // Each title contains the typed character, so there is something to highlight in every
        // result, including the first card checked below.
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
        // The null cursor ends the list after these three, and no second page is requested.
        held->releaseAll(test::FakeResponse::json(
            200, QJsonObject{{"data", found}, {"pagination", QJsonObject{{"next_cursor", QJsonValue::Null}}}}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return search->showing() == QLatin1String("results"); }, 5000));
        ASSERT_TRUE(waitForLayouts());
        const QImage results = f.window.grab().toImage();
        keepScreen(&f.window, results, QStringLiteral("template_search_results_") + mode);
        // Grabs the title alone. Elsewhere on the page the same colour could occur for other
        // reasons and hide a missing highlight.
        EXPECT_TRUE(holdsColor(search->results()->column()->cards().first()->titleText()->grab().toImage(),
                               AppTheme::current().colors.primaryText));
    }
    // Puts the light theme back once both rounds are over, for the tests that follow in the same
    // process.
    installTheme(AppTheme::lightTheme());
}
