/*
 * Opens the help, web view and markdown pages, the update dialog and the web view plugin through
 * the router of an application frame, then checks which addresses were loaded and which widgets
 * show. The shared fixture puts recording factories in place of the web engine and the system's
 * URL opener, so a test reads back requested addresses instead of fetching them. One derived
 * fixture adds upgrade offers and a store address, another exchanges the recording views for the
 * plugin and serves it pages from a fake backend. A provider override has to be in place before
 * the page or dialog that reads it is opened.
 */
#include "fake_backend/backend_test_context.h"
#include "fake_platform/recording_url_launcher.h"
#include "fake_platform/recording_web_view.h"
#include "frame_fixture.h"
#include "qcoro_test_helpers.h"

#include "config/app_config.h"
#include "plugins/web_view_plugin.h"
#include "shared/core/router/app_router.h"
#include "shared/pages/help_page.h"
#include "shared/pages/main_shell.h"
#include "shared/pages/md_page.h"
#include "shared/pages/web_view_page.h"
#include "shared/providers/app_setting_provider.h"
#include "shared/services/app_preferences.h"
#include "shared/services/platform_services.h"
#include "shared/services/store_launcher.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/update_dialog.h"
#include "shared/widgets/web_view_content.h"
#include "utils/web_url.h"

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

using namespace vemora;

namespace {

// The application's frame with web views that record their loads.
struct PagesFixture {
    // Declared first and therefore destroyed last, after the fixture's own references to the
    // recorders below have been released.
    test::FrameFixture frame;
    std::shared_ptr<test::RecordingWebViewFactory> views = std::make_shared<test::RecordingWebViewFactory>();
    std::shared_ptr<test::RecordingUrlLauncher> opener = std::make_shared<test::RecordingUrlLauncher>();

    // Both overrides come before attach() and go(), so even the first page built finds the
    // recorders instead of the real services.
    PagesFixture()
    {
        frame.container().overrideWithValue<WebViewFactory>(webViewFactoryProvider, views);
        frame.container().overrideWithValue<UrlLauncher>(urlLauncherProvider, opener);
        frame.attach();
        // Leaves a page at the bottom of the stack. The tests push on top of it, so their pop()
        // calls always have something to return to.
        frame.router().go(QStringLiteral("/home"));
    }
    AppRouter& router() { return frame.router(); }
    void setLinks(const QString& app, const QString& lumbix)
    {
        // The whole setting object is replaced, not merged: a link passed as an empty string is
        // cleared, and the other fields go back to their defaults.
        AppSetting s;
        s.appHelpLink = app;
        s.lumbixHelpLink = lumbix;
        frame.container().read(appSettingProvider)->set(s);
    }
    template<typename T>
    T* open(const QString& name, RouteArgs args = {})
    {
        // The task of the push is dropped when this function returns, while the page stays on the
        // stack, so callers work with the page pointer and never wait for the page's result. One
        // pass of the event loop runs what opening the page has posted.
        auto task = router().push(name, std::move(args));
        QCoreApplication::processEvents();
        return frame.top<T>();
    }
};

// The first slot of RouteArgs carries a page's own argument, such as an address, the second the
// query and the third the path parameters. Only the query is filled here.
RouteArgs query(const QString& key, const QString& value) { return RouteArgs{{}, {{key, value}}, {}}; }

} // namespace

TEST(WebUrl, OnlyHttpAndHttpsAddressesWithAHost)
{
    const std::vector<std::pair<QString, bool>> cases{
        {QStringLiteral("https://help.example/app"), true}, {QStringLiteral("HTTP://help.example"), true},
        {QStringLiteral("ftp://help.example/app"), false},  {QStringLiteral("https://"), false},
        {QStringLiteral("http:///path"), false},            {QString(), false},
        {QStringLiteral("help.example/app"), false},        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("javascript:alert(1)"), false},     {QStringLiteral("https://exa mple.com"), false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(isValidWebUrl(text), valid) << text.toStdString();
}

TEST(HelpPage, TabFromTheRouteAndOneViewReloadedOnASwitch)
{
    PagesFixture f;
    f.setLinks(QStringLiteral("https://help.example/app"), QStringLiteral("https://help.example/box"));
    // The value is compared with case: "Lumbix" does not match "lumbix" and ends on the vemora
    // tab, the same as a route without the parameter.
    const std::vector<std::pair<RouteArgs, HelpTutorialTab>> routes{
        {query(QStringLiteral("tab"), QStringLiteral("lumbix")), HelpTutorialTab::lumbix},
        {query(QStringLiteral("tab"), QStringLiteral("vemora")), HelpTutorialTab::vemora},
        {query(QStringLiteral("tab"), QStringLiteral("Lumbix")), HelpTutorialTab::vemora},
        {RouteArgs{}, HelpTutorialTab::vemora},
    };
    for (const auto& [args, tab] : routes) {
        auto* page = f.open<HelpPage>(QStringLiteral("help"), args);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->selectedTab(), tab);
        // Closes the page before the next route is tried, so that each round finds a newly built
        // page on top of home.
        f.router().pop();
    }
    // This route has no query: its own path, /help/lumbix, is what selects the tab.
    auto* page = f.open<HelpPage>(QStringLiteral("lumbixHelp"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/help/lumbix"));
    EXPECT_EQ(page->selectedTab(), HelpTutorialTab::lumbix);
    auto* view = f.views->last();
    ASSERT_NE(view, nullptr);
    // Compares the whole list, not just its last entry: the page must load once, without first
    // loading the address of the default tab.
    EXPECT_EQ(view->loads, QList<QUrl>{QUrl(QStringLiteral("https://help.example/box"))});

    // A click on the other tab loads its address in the same view.
    const int viewsBefore = f.views->views.size();
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("vemoraTab")), Qt::LeftButton);
    EXPECT_EQ(page->selectedTab(), HelpTutorialTab::vemora);
    // No second view was created, so the load checked next has to have arrived in the view fetched
    // before the click.
    EXPECT_EQ(f.views->views.size(), viewsBefore);
    EXPECT_EQ(view->loads.last(), QUrl(QStringLiteral("https://help.example/app")));
    EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("vemoraTab"))->isChecked());
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("lumbixTab"))->isChecked());

    // Assistive technology toggles a tab rather than clicking it: the same switch.
    QAccessibleInterface* lumbix = QAccessible::queryAccessibleInterface(page->findChild<QPushButton*>(QStringLiteral("lumbixTab")));
    ASSERT_NE(lumbix, nullptr);
    // Screen readers announce this name, so it is part of what the page promises and not only a
    // label.
    EXPECT_EQ(lumbix->text(QAccessible::Name), QStringLiteral("Lumbix 教程"));
    // Qt's toggle action calls toggle() on the button, which emits toggled but not clicked. A page
    // that listened for clicks alone would mark the tab and keep the old address on show.
    lumbix->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(page->selectedTab(), HelpTutorialTab::lumbix);
    EXPECT_EQ(view->loads.last(), QUrl(QStringLiteral("https://help.example/box")));
    EXPECT_FALSE(page->findChild<QPushButton*>(QStringLiteral("vemoraTab"))->isChecked());
    // Toggling the tab on show changes nothing.
    const auto loads = view->loads.size();
    // On its own, toggling a checked button unchecks it, which would leave neither tab selected.
    // The tab has to stay checked, and the load count taken above shows that the page is not
    // fetched again.
    lumbix->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(page->selectedTab(), HelpTutorialTab::lumbix);
    EXPECT_TRUE(page->findChild<QPushButton*>(QStringLiteral("lumbixTab"))->isChecked());
    EXPECT_EQ(view->loads.size(), loads);

    // The view's settings are the one default configuration.
    EXPECT_EQ(view->settings(), WebViewSettings{});
}

TEST(HelpPage, UnusableLinksFallBackToTheHomePage)
{
    PagesFixture f;
    // One link with a foreign scheme, one without a host and one empty. The other tab's link stays
    // valid throughout, so the test also shows that the page falls back to the home page and not
    // to its neighbour's address.
    for (const QString& link : {QStringLiteral("ftp://help.example/app"), QStringLiteral("https://"), QString()}) {
        f.setLinks(link, QStringLiteral("https://help.example/box"));
        auto* page = f.open<HelpPage>(QStringLiteral("help"));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->currentUrl(), AppConfig::homePageUrl()) << link.toStdString();
        // Every round opens a new page, so the newest view is the one that belongs to it.
        EXPECT_EQ(f.views->last()->loads.last(), QUrl(AppConfig::homePageUrl()));
        f.router().pop();
    }
    // Settings that arrive while the page is open are followed.
    f.setLinks(QString(), QString());
    // Opened without usable links, the page starts on the home page. The next setLinks() has to
    // reach the page that is already open and load the new address there, with currentUrl()
    // following along.
    auto* page = f.open<HelpPage>(QStringLiteral("help"));
    f.setLinks(QStringLiteral("https://help.example/late"), QString());
    EXPECT_EQ(f.views->last()->loads.last(), QUrl(QStringLiteral("https://help.example/late")));
    EXPECT_EQ(page->currentUrl(), QStringLiteral("https://help.example/late"));
}

TEST(WebViewPage, OpensTheHomePageWithoutAnAddressAndOnlyWebAddresses)
{
    PagesFixture f;
    auto* page = f.open<WebViewPage>(QStringLiteral("webView"));
    ASSERT_NE(page, nullptr);
    // Exactly one load: a missing address is replaced before the view is told anything, not after
    // a first empty load.
    EXPECT_EQ(f.views->last()->loads, QList<QUrl>{QUrl(AppConfig::homePageUrl())});

    // The progress bar shows while the page loads and hides at 100.
    auto* bar = page->findChild<QProgressBar*>(QStringLiteral("webProgress"));
    ASSERT_NE(bar, nullptr);
    // The recording view reports progress only when told to, so the bar can be examined at 40 for
    // as long as the test needs.
    f.views->last()->reportProgress(40);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->value(), 40);
    f.views->last()->reportProgress(100);
    EXPECT_FALSE(bar->isVisible());

    // The back arrow closes the page.
    QTest::mouseClick(page->findChild<QWidget*>(QStringLiteral("backButton")), Qt::LeftButton);
    // Asks the router about the pointer instead of asking the page itself, which may have been
    // destroyed once it was closed.
    EXPECT_FALSE(f.router().isOnStack(page));

    // An address that is given but not allowed is treated differently from a missing one: the page
    // still opens, yet nothing is loaded, not even the home page.
    for (const QString& address : {QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"),
                                   QStringLiteral("ftp://files.example/a")}) {
        auto* refused = f.open<WebViewPage>(QStringLiteral("webView"), RouteArgs{address, {}, {}});
        ASSERT_NE(refused, nullptr);
        EXPECT_TRUE(f.views->last()->loads.isEmpty()) << address.toStdString();
        f.router().pop();
    }
}

// A page that cannot be loaded shows the application's error view, not the
// engine's; "重试" loads the same address again in the same view.
TEST(WebViewPage, ALoadFailureShowsTheErrorViewAndRetryLoadsAgain)
{
    PagesFixture f;
    auto* page = f.open<WebViewPage>(QStringLiteral("webView"), RouteArgs{QStringLiteral("https://help.example/a"), {}, {}});
    ASSERT_NE(page, nullptr);
    // Kept across the retry. If the retry built a new view, this one would still hold a single
    // load and the comparison below would fail.
    test::RecordingWebView* view = f.views->last();
    view->reportFailure();
    auto* error = page->findChild<QWidget*>(QStringLiteral("webLoadError"));
    ASSERT_NE(error, nullptr);
    // isHidden() tells whether the widget itself was hidden, whatever the state of its parents, so
    // it shows directly that the error view and the web view have changed places.
    EXPECT_FALSE(error->isHidden());
    EXPECT_TRUE(view->widget()->isHidden());
    auto* retry = error->findChild<QAbstractButton*>();
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(retry->text(), QStringLiteral("重试"));
    QTest::mouseClick(retry, Qt::LeftButton);
    // The first entry is the load on opening, the second the retry. The address has to survive the
    // failure for both to be equal.
    EXPECT_EQ(view->loads, (QList<QUrl>{QUrl(QStringLiteral("https://help.example/a")), QUrl(QStringLiteral("https://help.example/a"))}));
    // The views change back as soon as the retry starts: no progress has been reported since the
    // failure.
    EXPECT_TRUE(error->isHidden());
    EXPECT_FALSE(view->widget()->isHidden());
}

TEST(MdPage, ShippedDocumentsOnlyWithTheTitleGiven)
{
    PagesFixture f;
    // The title travels in the query and the document's name in the path parameters, which is how
    // a location such as /markdown/secret?title=x is taken apart further down.
    auto* page = f.open<MdPage>(QStringLiteral("markdown"),
                                RouteArgs{{}, {{QStringLiteral("title"), QStringLiteral("用户使用协议")}},
                                          {{QStringLiteral("name"), QStringLiteral("user_agreement")}}});
    ASSERT_NE(page, nullptr);
    // The text is not there yet when the page opens, so the test waits for it. The assertion stops
    // the test on a timeout, as every check that follows needs the text.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->text().isEmpty(); }, 5000));
    EXPECT_TRUE(page->text().startsWith(QStringLiteral("# 用户使用协议")));
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("appBarTitle"))->text(), QStringLiteral("用户使用协议"));
    // text() is the markdown source with its "# " heading, whereas toPlainText() is what the
    // browser shows after rendering. Checking both tells a document that was read from one that is
    // displayed.
    EXPECT_TRUE(page->browser()->toPlainText().contains(QStringLiteral("用户使用协议")));
    f.router().pop();

    // The documents a user agrees to are the real ones, each under its title.
    const QStringList titles{QStringLiteral("# 用户使用协议"), QStringLiteral("# 隐私政策"), QStringLiteral("# 消费协议")};
    // The titles above pair with documentNames() by index. A document added there needs its title
    // at the same place in this list, otherwise at(i) runs past the end.
    for (qsizetype i = 0; i < MdPage::documentNames().size(); ++i) {
        const QString text = MdPage::readDocument(MdPage::documentNames().at(i));
        EXPECT_TRUE(text.startsWith(titles.at(i))) << text.left(40).toStdString();
        // The word means "placeholder": a text still waiting for its real content must not pass.
        EXPECT_FALSE(text.contains(QStringLiteral("占位"))) << titles.at(i).toStdString();
    }

    // Without a title: an empty title.
    page = f.open<MdPage>(QStringLiteral("markdown"), RouteArgs{{}, {}, {{QStringLiteral("name"), QStringLiteral("privacy_policy")}}});
    ASSERT_NE(page, nullptr);
    // The title bar stays blank. Neither the document's heading nor its name is used as a
    // substitute.
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("appBarTitle"))->text(), QString());
    f.router().pop();

    // Any other name shows the empty page and reads no file.
    for (const QString& name : {QStringLiteral("secret"), QStringLiteral("..%2F..%2Fetc%2Fpasswd"),
                                QStringLiteral("../md/user_agreement")}) {
        // Names have to match as a whole. The last one ends in the name of a shipped document, so
        // a comparison by ending would let it through.
        EXPECT_TRUE(MdPage::readDocument(name).isEmpty()) << name.toStdString();
    }
    f.router().pushLocation(QStringLiteral("/markdown/secret?title=x"));
    QCoreApplication::processEvents();
    auto* unknown = f.frame.top<MdPage>();
    ASSERT_NE(unknown, nullptr);
    // A second pass gives a delayed read the chance to fill the page before it is found empty.
    QCoreApplication::processEvents();
    EXPECT_TRUE(unknown->text().isEmpty());
    EXPECT_TRUE(unknown->browser()->toPlainText().isEmpty());
}

// ---------------------------------------------------------------------------
// The upgrade dialog.

namespace {

// Adds upgrade offers to the page fixture. The store launcher uses the same recorder as the URL
// launcher, so store and download addresses both end up in opener->opened and a test can tell
// which one was chosen.
struct DialogFixture : PagesFixture {
    UpgradeInfo info(bool forced, const QString& download = {})
    {
        UpgradeInfo i;
        i.hasUpdate = true;
        i.forceUpdate = forced;
        i.latestVersion = QStringLiteral("1.2.0");
        i.description = QStringLiteral("修复已知问题");
        i.downloadUrl = download;
        return i;
    }
    void storePage(const QString& url)
    {
        // To be called before the dialog opens. An empty address stands for a build without a
        // store page.
        frame.container().overrideWithValue(storeLauncherProvider, std::make_shared<StoreLauncher>(opener, url));
    }
    // Looks on the page that is on top at the moment of the call and gives nullptr once the dialog
    // has closed, so it is asked again after each step instead of being kept.
    OverlayDialog* dialog() { return OverlayDialog::topmost(router().topPage()); }
};

} // namespace

TEST(UpdateDialog, PlainOfferClosesWithLaterOrBackAndUpdateOpensTheStorePage)
{
    DialogFixture f;
    f.storePage(QStringLiteral("https://store.example/app/vemora"));
    // The offer carries a download address as well, so the single address recorded below proves
    // that the store page takes precedence.
    auto task = UpdateDialog::show(f.router().topPage(), f.info(false, QStringLiteral("https://dl.example/v.deb")),
                                   f.frame.container());
    QCoreApplication::processEvents();
    ASSERT_NE(f.dialog(), nullptr);
    EXPECT_EQ(f.dialog()->findChild<QLabel*>(QStringLiteral("updateTitle"))->text(), QStringLiteral("发现新版本 1.2.0"));
    EXPECT_EQ(f.dialog()->findChild<QLabel*>(QStringLiteral("updateDescription"))->text(), QStringLiteral("修复已知问题"));

    // "立即更新" opens the store page and the dialog stays.
    QTest::mouseClick(f.dialog()->findChild<QPushButton*>(QStringLiteral("updateButton")), Qt::LeftButton);
    EXPECT_EQ(f.opener->opened, QList<QUrl>{QUrl(QStringLiteral("https://store.example/app/vemora"))});
    ASSERT_NE(f.dialog(), nullptr);
    QTest::mouseClick(f.dialog()->findChild<QPushButton*>(QStringLiteral("laterButton")), Qt::LeftButton);
    // The task ends with the dialog, so running it to its end also shows that "later" has resolved
    // it.
    test::runTask(std::move(task));
    EXPECT_EQ(f.dialog(), nullptr);

    // A back request closes a plain offer.
    auto again = UpdateDialog::show(f.router().topPage(), f.info(false), f.frame.container());
    QCoreApplication::processEvents();
    ASSERT_NE(f.dialog(), nullptr);
    // The request goes to the router and not to the dialog: the router has to offer it to the open
    // dialog before it closes or leaves the page beneath.
    f.router().handleBackRequest();
    test::runTask(std::move(again));
    EXPECT_EQ(f.dialog(), nullptr);
}

TEST(UpdateDialog, ForcedOfferHasOnlyUpdateAndIgnoresBack)
{
    DialogFixture f;
    f.storePage(QString()); // no store page in this build: the download address
    // open() returns the dialog itself and not a task, which suits an offer that the test never
    // expects to close.
    auto* dialog = UpdateDialog::open(f.router().topPage(), f.info(true, QStringLiteral("https://dl.example/v.deb")),
                                      f.frame.container());
    QCoreApplication::processEvents();
    // The button is not merely hidden, it does not exist. Together with the count of one, this
    // leaves a single push button in the dialog.
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("laterButton")), nullptr);
    const auto buttons = dialog->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("立即更新"));
    f.router().handleBackRequest();
    QTest::keyClick(dialog, Qt::Key_Escape);
    QCoreApplication::processEvents();
    // Compares pointers, so a dialog that closed and was put up again would not pass.
    EXPECT_EQ(f.dialog(), dialog);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    // With an empty store address the launcher falls back to the download address, which is used
    // because it is a web address.
    EXPECT_EQ(f.opener->opened, QList<QUrl>{QUrl(QStringLiteral("https://dl.example/v.deb"))});
    EXPECT_EQ(f.dialog(), dialog);

    // Neither a store page nor a web download address: offered as a plain one.
    auto* plain = UpdateDialog::open(f.router().topPage(), f.info(true, QStringLiteral("file:///tmp/v.deb")),
                                     f.frame.container());
    // A forced offer with nothing to open would trap the user behind a button that leads nowhere.
    // Here the store address is empty and the download is a file address, so the way out returns
    // although forceUpdate is set.
    EXPECT_NE(plain->findChild<QPushButton*>(QStringLiteral("laterButton")), nullptr);
}

TEST(UpgradeCheckOfTheShell, ForcedOfferOverTheShellAfterStartUp)
{
    test::BackendTestContext ctx;
    // With the terms already agreed to, start-up goes on to the shell instead of stopping at the
    // terms.
    ctx.preferences->setBool(AppPreferences::userTermAgreedKey, true);
    // A copy of the hooks in force with only the SDK set-up replaced. The upgrade check stays the
    // application's own, which is what this test is about.
    auto hooks = std::make_shared<AppFrameHooks>(AppFrameHooks::inForce());
    hooks->initSDKs = [](Container&) -> QCoro::Task<> { co_return; };
    auto opener = std::make_shared<test::RecordingUrlLauncher>();
    // The answer has to be registered before start(), since start-up leads to the request without
    // any further step of the test.
    ctx.backend.onJson("GET", QStringLiteral("/api/v1/config/upgrade"), 200,
                       QJsonObject{{QStringLiteral("has_update"), true}, {QStringLiteral("force_update"), true},
                                   {QStringLiteral("latest_version"), QStringLiteral("2.0.0")}});
    // The frame over the app's own start-up hooks.
    test::FrameFixture frame(ctx, [&](Container& c) {
        c.overrideWithValue(appFrameHooksProvider, hooks);
        c.overrideWithValue(storeLauncherProvider,
                            std::make_shared<StoreLauncher>(opener, QStringLiteral("https://store.example/vemora")));
    });
    AppRouter* router = &frame.router();
    frame.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(router->topPage()) != nullptr; }, 10000));
    auto* dialog = OverlayDialog::topmost(router->topPage());
    EXPECT_EQ(dialog->objectName(), QStringLiteral("UpdateDialog"));
    // The dialog lies over the shell and is no page of its own: the router's top page is still the
    // shell.
    EXPECT_NE(qobject_cast<MainShell*>(router->topPage()), nullptr);
    router->handleBackRequest();
    QCoreApplication::processEvents();
    EXPECT_EQ(OverlayDialog::topmost(router->topPage()), dialog);
    // Showing a forced offer must not record a time, so that it cannot count as a recently shown
    // one.
    EXPECT_FALSE(ctx.preferences->containsKey(AppPreferences::lastUpdateShowTimeKey));
}

// ---------------------------------------------------------------------------
// The real web view plugin, on pages of the fake backend.

namespace {

// Runs the same pages against the plugin. The base constructor has already installed the recording
// factory, so the overrides here replace it for pages opened later.
struct RealWebFixture : PagesFixture {
    test::FakeBackend web;
    std::shared_ptr<PluginRegistry> registry = std::make_shared<PluginRegistry>();
    host::WebViewPlugin* plugin = new host::WebViewPlugin;

    RealWebFixture()
    {
        registry->registerPlugin(plugin_keys::webView, plugin);
        frame.container().overrideWithValue(pluginRegistryProvider, registry);
        // Back to the host's own factory, through the registry.
        frame.container().overrideWith(webViewFactoryProvider, [this](Container&) {
            // The aliasing constructor: the pointer leads to the plugin but shares ownership of
            // the registry. The registry stays alive as long as a factory is held, and the plugin
            // gets no second owner that would delete it.
            return std::shared_ptr<WebViewFactory>(registry, plugin);
        });
        web.onResponse("GET", QStringLiteral("/page"),
                       test::FakeResponse::text(200, "<html><body><h1>Vemora</h1></body></html>", "text/html"));
        // The page tries a file address first; only when that is refused does
        // it reach the next page.
        web.onResponse("GET", QStringLiteral("/escape"),
                       test::FakeResponse::text(200,
                                                "<html><body><script>"
                                                "setTimeout(function(){ location.href='file:///etc/hostname';"
                                                " setTimeout(function(){ location.href='/after'; }, 300); }, 0);"
                                                "</script></body></html>",
                                                "text/html"));
        web.onResponse("GET", QStringLiteral("/after"),
                       test::FakeResponse::text(200, "<html><body>after</body></html>", "text/html"));
    }
};

} // namespace

TEST(WebViewPlugin, LoadsTheEngineOnFirstUseAndAFakeBackendPageToFullProgress)
{
    RealWebFixture f;
    // Registering the plugin and showing the home page must not start the engine. Only opening a
    // web page does.
    EXPECT_FALSE(f.plugin->engineLoaded());
    auto* page = f.open<WebViewPage>(QStringLiteral("webView"), RouteArgs{f.web.baseUrl() + QStringLiteral("/page"), {}, {}});
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(f.plugin->engineLoaded());
    ASSERT_NE(page->controller(), nullptr);
    // The first start of the engine and the load both fall into this wait, hence the long limit.
    // It ends as soon as 100 is reached.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->progress() == 100; }, 60000));
    EXPECT_FALSE(page->findChild<QProgressBar*>(QStringLiteral("webProgress"))->isVisible());
    EXPECT_EQ(page->controller()->url(), QUrl(f.web.baseUrl() + QStringLiteral("/page")));
    EXPECT_EQ(page->controller()->settings(), WebViewSettings{});

    // Addresses of other schemes are refused by the view itself.
    QSignalSpy refused(page->controller(), &WebView::navigationRefused);
    // A refusal shows in three ways: loadUrl() returns false, navigationRefused is emitted once
    // per address, and the page on show keeps its URL.
    EXPECT_FALSE(page->controller()->loadUrl(QUrl(QStringLiteral("file:///etc/hostname"))));
    EXPECT_FALSE(page->controller()->loadUrl(QUrl(QStringLiteral("javascript:alert(1)"))));
    EXPECT_EQ(refused.size(), 2);
    EXPECT_EQ(page->controller()->url(), QUrl(f.web.baseUrl() + QStringLiteral("/page")));

    // A page that navigates to a file address stays where it is.
    ASSERT_TRUE(page->controller()->loadUrl(QUrl(f.web.baseUrl() + QStringLiteral("/escape"))));
    // The address is streamed into the message, so a timeout tells where the view had stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->controller()->url().path() == QLatin1String("/after"); }, 60000))
        << page->controller()->url().toString().toStdString();
}

// A click into a page gives it the focus, with accessibility on: Qt then asks
// every accessibility factory of the application about the engine's own item,
// whose class carries no C++ type information. Help pages and web pages alike.
TEST(WebViewPlugin, AClickIntoAPageGivesItTheFocus)
{
    RealWebFixture f;
    const QString address = f.web.baseUrl() + QStringLiteral("/page");
    // Both tabs get the same address, so the help page loads the backend's page whichever tab it
    // starts on.
    f.setLinks(address, address);
    // Switched on before any view exists and off again at the end, because the setting holds for
    // the whole process.
    QAccessible::setActive(true);
    struct Kind {
        QString route;
        RouteArgs args;
        // The two pages reach their web view by different ways, the help page through its content
        // widget. Each function returns nullptr while the top page is of another class, so it can
        // be polled.
        std::function<WebView*(QWidget*)> controller;
    };
    const std::vector<Kind> kinds{
        {QStringLiteral("webView"), RouteArgs{address, {}, {}},
         [](QWidget* top) {
             auto* page = qobject_cast<WebViewPage*>(top);
             return page ? page->controller() : nullptr;
         }},
        {QStringLiteral("help"), RouteArgs{},
         [](QWidget* top) {
             auto* page = qobject_cast<HelpPage*>(top);
             return page ? page->webContent()->controller() : nullptr;
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.route.toStdString());
        auto task = f.router().push(kind.route, kind.args);
        WebView* controller = nullptr;
        // The assignment inside the condition is intended: the wait ends on a non-null pointer and
        // keeps it for the steps below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return (controller = kind.controller(f.router().topPage())); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->progress() == 100; }, 60000));
        QWidget* view = controller->widget();
        // The engine passes focus to an inner widget that appears some time after the view. Clicks
        // have to go to that widget, so the test waits until it is there.
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->focusProxy() != nullptr; }, 10000));
        QWidget* surface = view->focusProxy();
        f.frame.window().activateWindow();
        // A widget can hold the keyboard focus only in the active window, so without this step the
        // check below could fail for reasons unrelated to the page.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f.frame.window()));
        QTest::mouseClick(surface, Qt::LeftButton, {}, surface->rect().center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return surface->hasFocus(); }, 10000));
        f.router().pop();
        // Lets the events posted by the closing page run before the next kind of page opens.
        QCoreApplication::processEvents();
    }
    QAccessible::setActive(false);
}
