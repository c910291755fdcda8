/*
 * Drives the app's router in a test window and checks which page a route opens, which arguments
 * reach it, and what becomes of results, focus, hidden pages and the page record. A typical test
 * builds a fixture, attaches its view and goes to /home, which leaves the tab shell alone on the
 * stack at depth 1; pages are then pushed over it. A push returns a task that completes when its
 * page leaves the stack, and tests that don't need the result just hold the task while they look
 * at the stack. Sign-in, dialogs, keyboard use and accessibility are checked through the same
 * stack.
 */
#include "accessibility_walk.h"
#include "frame_fixture.h"
#include "qcoro_test_helpers.h"

#include "config/app_config.h"
#include "features/device/services/device_connection.h"
#include "features/auth/models/captcha_page_args.h"
#include "features/profile/pages/dubbing_consumption_page.h"
#include "features/profile/models/work.h"
#include "features/dubbing/models/dubbing_edit_entry.h"
#include "features/template/models/template_models.h"
#include "shared/core/router/app_routes.h"
#include "features/template/pages/template_page.h"
#include "shared/core/router/page_control.h"
#include "shared/core/router/router_global_navigator.h"
#include "shared/core/router/start_login.h"
#include "shared/pages/main_shell.h"
#include "features/device/pages/device_send_page.h"
#include "features/device/pages/scan_bind_page.h"
#include "features/dubbing/pages/correction_page.h"
#include "features/profile/pages/my_works_page.h"
#include "shared/pages/help_page.h"
#include "shared/pages/md_page.h"
#include "shared/pages/web_view_page.h"
#include "shared/widgets/auth_required_widget.h"
#include "shared/widgets/confirm_dialog.h"
#include "shared/widgets/overlay_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace vemora;
using vemora::test::FrameFixture;

namespace {

// One row of the route table: how to open a page and what must come of it. The query and params
// maps count only for a push by name, as a location carries its own in its text.
struct RouteCase {
    const char* label;
    QString location;              // pushed as a location when `name` is empty
    QString name;                  // pushed by name otherwise
    std::any extra;
    QMap<QString, QString> query;
    QMap<QString, QString> params;
    QString expectedClass;         // "ErrorPage" for the error page
    QVariantMap expectedArgs;      // checked key by key
};

// gtest finds this overload through the argument's namespace and prints the label in failure
// messages, instead of the raw bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.label; }

class RouteTable : public ::testing::TestWithParam<RouteCase> {};

// What the real pages were given, read back from them.
QVariantMap pageArguments(QWidget* page)
{
    // qobject_cast gives null when the class doesn't fit, so just the blocks that fit the page add
    // their keys. A page without a block here yields an empty map, and a row that expects a key
    // from such a page fails at the contains check in the test.
    QVariantMap out;
    if (auto* help = qobject_cast<HelpPage*>(page))
        out[QStringLiteral("tab")] = help->selectedTab() == HelpTutorialTab::lumbix ? QStringLiteral("lumbix")
                                                                                    : QStringLiteral("vemora");
    if (auto* md = qobject_cast<MdPage*>(page)) {
        out[QStringLiteral("name")] = md->name();
        out[QStringLiteral("title")] = md->title();
    }
    if (auto* bind = qobject_cast<ScanBindPage*>(page)) {
        // Sorted so that the comparison doesn't depend on the order in which the values come out.
        // The row that passes a, a, b expects a, b, so duplicates must be gone by then.
        QStringList ids = bind->boundDeviceIds().values();
        ids.sort();
        out[QStringLiteral("boundDeviceIds")] = ids;
    }
    if (auto* web = qobject_cast<WebViewPage*>(page))
        out[QStringLiteral("url")] = web->url();
    if (auto* send = qobject_cast<DeviceSendPage*>(page)) {
        out[QStringLiteral("filePath")] = send->filePath();
        out[QStringLiteral("fileName")] = send->fileName();
    }
    if (auto* works = qobject_cast<MyWorksPage*>(page)) {
        out[QStringLiteral("showShareDialog")] = works->inputs().showShareDialog;
        // A missing work id reads as empty text, which is why rows without one expect "".
        out[QStringLiteral("workId")] = works->inputs().workId.value_or(QString());
        out[QStringLiteral("enableBatchDelete")] = works->inputs().enableBatchDelete;
    }
    if (auto* correction = qobject_cast<CorrectionPage*>(page))
        out[QStringLiteral("text")] = correction->correctedText();
    if (auto* consumption = qobject_cast<DubbingConsumptionPage*>(page))
        out[QStringLiteral("packageId")] = consumption->userPackageId();
    return out;
}

} // namespace

TEST_P(RouteTable, OpensThePageWithItsArguments)
{
    const RouteCase& c = GetParam();
    FrameFixture f;
    f.attach();
    f.router().go(QStringLiteral("/home"));
    if (c.name.isEmpty()) {
        // The task is dropped unawaited at the end of this block. The call itself opens the page,
        // which stays on the stack without the task and can be read straight after.
        auto pushed = f.router().pushLocation(c.location, c.extra);
    } else {
        RouteArgs args;
        args.extra = c.extra;
        args.queryParameters = c.query;
        args.pathParameters = c.params;
        auto pushed = f.router().push(c.name, args);
    }
    QWidget* top = f.router().topPage();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->objectName(), c.expectedClass);
    // The category is compared with the row's own extra instead of an expected argument:
    // templates_on_category passes "greeting" and the page must report the same text.
    if (auto* library = qobject_cast<TemplatePage*>(top))
        EXPECT_EQ(library->categoryId(), extraText(c.extra));
    const QVariantMap given = pageArguments(top);
    // Keys a row doesn't list aren't compared. An empty map therefore checks the page class alone,
    // and my_works_share_wrong_types says nothing about enableBatchDelete.
    for (auto it = c.expectedArgs.cbegin(); it != c.expectedArgs.cend(); ++it) {
        // value() gives an invalid QVariant for a missing key, so asserting the key first tells a
        // page without that argument from one with a wrong value.
        ASSERT_TRUE(given.contains(it.key())) << it.key().toStdString();
        EXPECT_EQ(given.value(it.key()), it.value()) << it.key().toStdString();
    }
}

// Each row runs as a test of its own, named by its label through the lambda at the end; gtest
// needs these names to be unique and made of letters, digits and underscores. An empty name means
// the row opens by location: help_plain pushes the name "help", help_other pushes /help?tab=other,
// and both must land on the vemora tab. Extras of the wrong type count as absent:
// my_works_share_wrong_types gives text for the flag and a number for the id, and expects false
// and "".
INSTANTIATE_TEST_SUITE_P(
    Routes, RouteTable,
    ::testing::Values(
        RouteCase{"help_lumbix", {}, "help", {}, {{"tab", "lumbix"}}, {}, "HelpPage", {{"tab", "lumbix"}}},
        RouteCase{"help_plain", {}, "help", {}, {}, {}, "HelpPage", {{"tab", "vemora"}}},
        RouteCase{"help_other", "/help?tab=other", {}, {}, {}, {}, "HelpPage", {{"tab", "vemora"}}},
        RouteCase{"help_lumbix_path", "/help/lumbix", {}, {}, {}, {}, "HelpPage", {{"tab", "lumbix"}}},
        RouteCase{"markdown_titled", {}, "markdown", {}, {{"title", "用户使用协议"}}, {{"name", "user_agreement"}},
                  "MdPage", {{"name", "user_agreement"}, {"title", "用户使用协议"}}},
        RouteCase{"markdown_untitled", "/markdown/privacy_policy", {}, {}, {}, {}, "MdPage",
                  {{"name", "privacy_policy"}, {"title", ""}}},
        RouteCase{"device_bind_set", {}, "deviceBind",
                  QVariantMap{{"boundDeviceIds", QStringList{"a", "a", "b"}}}, {}, {}, "ScanBindPage",
                  {{"boundDeviceIds", QStringList{"a", "b"}}}},
        RouteCase{"device_bind_none", {}, "deviceBind", {}, {}, {}, "ScanBindPage", {{"boundDeviceIds", QStringList{}}}},
        RouteCase{"my_works_default", {}, "myWorks", {}, {}, {}, "MyWorksPage",
                  {{"showShareDialog", false}, {"workId", ""}, {"enableBatchDelete", true}}},
        RouteCase{"my_works_share", {}, "myWorks", QVariantMap{{"showShareDialog", true}, {"workId", "w1"}}, {}, {},
                  "MyWorksPage", {{"showShareDialog", true}, {"workId", "w1"}, {"enableBatchDelete", true}}},
        RouteCase{"my_works_share_wrong_types", {}, "myWorks", QVariantMap{{"showShareDialog", "yes"}, {"workId", 7}},
                  {}, {}, "MyWorksPage", {{"showShareDialog", false}, {"workId", ""}}},
        RouteCase{"my_drafts", "/my-drafts", {}, {}, {}, {}, "MyDraftsPage", {}},
        RouteCase{"work_player_with_work", {}, "workPlayer", Work{QStringLiteral("w1"), QStringLiteral("completed"), {}, {}, {}},
                  {}, {}, "WorkPlayerPage", {}},
        RouteCase{"web_view_default", {}, "webView", {}, {}, {}, "WebViewPage",
                  {{"url", AppConfig::homePageUrl()}}},
        RouteCase{"correction_text", {}, "textCorrection", QString("文本"), {}, {}, "CorrectionPage", {{"text", "文本"}}},
        RouteCase{"correction_without_text", "/text-correction", {}, {}, {}, {}, "CorrectionPage", {{"text", ""}}},
        RouteCase{"consumption_absent", {}, "dubbingConsumption", {}, {}, {}, "DubbingConsumptionPage",
                  {{"packageId", ""}}},
        RouteCase{"consumption_given", {}, "dubbingConsumption", QString("pkg-1"), {}, {}, "DubbingConsumptionPage",
                  {{"packageId", "pkg-1"}}},
        RouteCase{"device_send", {}, "deviceSend", QVariantMap{{"filePath", "/tmp/a.mp3"}}, {}, {}, "DeviceSendPage",
                  {{"filePath", "/tmp/a.mp3"}, {"fileName", ""}}},
        RouteCase{"dubbing_number", {}, "dubbing", 42, {}, {}, "DubbingPage", {}},
        RouteCase{"dubbing_entry", {}, "dubbing",
                  DubbingEditEntry{Work{"w1", "completed", {}, {}, {}}, DubbingEditMode::freeRevision}, {}, {},
                  "DubbingPage", {}},
        RouteCase{"dubbing_draft", {}, "dubbing", Work{"d1", "draft", {}, {}, {}}, {}, {}, "DubbingPage", {}},
        RouteCase{"dubbing_template", {}, "dubbing", Template{"t1", 0, {}}, {}, {}, "DubbingPage", {}},
        RouteCase{"login_text_extra", {}, "login", QString("x"), {}, {}, "LoginPage", {}},
        RouteCase{"template_search", {}, "templateSearch", {}, {}, {}, "TemplateSearchPage", {}},
        RouteCase{"templates_on_category", {}, "templates", QString("greeting"), {}, {}, "TemplatePage", {}},
        RouteCase{"templates_first_category", "/templates", {}, {}, {}, {}, "TemplatePage", {}},
        RouteCase{"rcsp_console", "/rcsp-test", {}, {}, {}, {}, "JieliRcspConsolePage", {}},
        RouteCase{"native_console", {}, "bluetoothTest", {}, {}, {}, "JieliNativeConsolePage", {}},
        RouteCase{"purchase_package", {}, "purchasePackage", {}, {}, {}, "PurchaseDubbingPackagePage", {}},
        // Required arguments missing: the error page, not a crash.
        RouteCase{"work_player_without_work", "/work-player", {}, {}, {}, {}, "ErrorPage", {}},
        RouteCase{"work_player_with_text", {}, "workPlayer", QString("w1"), {}, {}, "ErrorPage", {}},
        RouteCase{"captcha_without_args", "/captcha", {}, {}, {}, {}, "ErrorPage", {}},
        RouteCase{"device_manage_without_service", {}, "deviceManage", QVariantMap{{"vid", 1}}, {}, {}, "ErrorPage", {}},
        RouteCase{"device_manage_with_other_service", {}, "deviceManage", QVariantMap{{"rcspService", 1}}, {}, {},
                  "ErrorPage", {}},
        RouteCase{"device_manage_with_gone_service", {}, "deviceManage",
                  QVariantMap{{"rcspService", QVariant::fromValue(RcspServicePointer())}}, {}, {}, "ErrorPage", {}},
        RouteCase{"unknown_path", "/no-such-page", {}, {}, {}, {}, "ErrorPage", {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Router, EveryRouteOfTheTableOpensAPage)
{
    FrameFixture f;
    f.attach();
    f.router().go(QStringLiteral("/home"));
    const QStringList needExtra{QStringLiteral("captcha"), QStringLiteral("workPlayer"), QStringLiteral("deviceManage")};
    const QStringList names = f.router().routeNames();
    EXPECT_EQ(names.size(), 4 + 1 + 30); // four tabs, the splash and the 30 root routes
    for (const QString& name : names) {
        if (name == QLatin1String("splash"))
            continue;
        RouteArgs args;
        // Passed with every push, because a pattern such as /markdown/:name needs its placeholder
        // filled in.
        args.pathParameters.insert(QStringLiteral("name"), QStringLiteral("doc"));
        // These three routes show the error page without a fitting extra, as rows of the table
        // above check, so each gets one of the type it takes.
        if (name == QLatin1String("deviceManage"))
            args.extra = QVariantMap{{QStringLiteral("rcspService"),
                                      QVariant::fromValue(RcspServicePointer(
                                          f.container().read(deviceConnectionProvider)->shared()))}};
        else if (name == QLatin1String("workPlayer"))
            args.extra = Work{QStringLiteral("w1"), QStringLiteral("completed"), {}, {}, {}};
        else if (name == QLatin1String("captcha"))
            args.extra = CaptchaPageArgs{QStringLiteral("13800138000"), 60, 6, SendCodePurpose::login, {}, {}};
        else if (needExtra.contains(name))
            args.extra = QString("given");
        auto pushed = f.router().push(name, args);
        // The four tab names show a page inside the shell, so the page to check is the shell's
        // current branch and not the top of the stack.
        QWidget* top = name == QLatin1String("home") || name == QLatin1String("works") || name == QLatin1String("deviceList")
                || name == QLatin1String("profile")
            ? f.router().shellNavigation()->branchPage(f.router().shellNavigation()->currentIndex())
            : f.router().topPage();
        ASSERT_NE(top, nullptr) << name.toStdString();
        EXPECT_NE(top->objectName(), QStringLiteral("ErrorPage")) << name.toStdString();
        // The check above passes for any page but the error page; for these two the exact class is
        // checked as well.
        if (name == QLatin1String("deviceManage") || name == QLatin1String("selectWorks"))
            EXPECT_EQ(top->objectName(), name == QLatin1String("deviceManage") ? QStringLiteral("DeviceManagePage")
                                                                               : QStringLiteral("SelectWorksPage"));
    }
}

TEST(Router, GoHomeShowsTheShellAloneAndPushAwaitsTheResult)
{
    FrameFixture f;
    f.attach();
    f.router().go(QStringLiteral("/home"));
    EXPECT_EQ(f.router().depth(), 1);
    EXPECT_NE(f.top<MainShell>(), nullptr);
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/home"));

    // The router comes in as a parameter and not as a capture. A coroutine lambda's captures live
    // in the lambda object, while its parameters are copied into the coroutine frame and so last
    // across the co_await.
    auto picker = [](AppRouter* r) -> QCoro::Task<QString> {
        const std::any result = co_await r->push(QStringLiteral("musicPicker"));
        if (const auto* text = std::any_cast<QString>(&result))
            co_return *text;
        co_return QStringLiteral("<none>");
    };
    // The coroutine runs up to its co_await within this call, so the picker page is already open
    // on the next line, before anything waits for the task.
    auto task = picker(&f.router());
    EXPECT_EQ(f.router().topPage()->objectName(), QStringLiteral("SelectMusicPage"));
    // Queued instead of called directly, so that the result arrives while runTask is waiting for
    // the task.
    QTimer::singleShot(0, &f.router(), [&] { f.router().pop(QStringLiteral("chosen")); });
    EXPECT_EQ(test::runTask(std::move(task)), QStringLiteral("chosen"));
    EXPECT_EQ(f.router().depth(), 1);

    // Popped without a result, and replaced pages complete empty.
    auto second = picker(&f.router());
    f.router().replace(QStringLiteral("settings"));
    EXPECT_EQ(test::runTask(std::move(second)), QStringLiteral("<none>"));
    EXPECT_EQ(f.router().topPage()->objectName(), QStringLiteral("SettingsPage"));
    // The stack holds the shell and the settings page. The first pop can succeed, but the second
    // finds the shell alone and must return false.
    EXPECT_FALSE(f.router().pop() && f.router().pop());
}

TEST(Router, ObserverKeepsPageControlInStep)
{
    // The page record outlives a single fixture, so it is cleared before this one starts to
    // navigate.
    PageControl::reset();
    FrameFixture f;
    f.attach();
    f.router().go(QStringLiteral("/home"));
    auto a = f.router().push(QStringLiteral("settings"));
    auto b = f.router().push(QStringLiteral("about"));
    EXPECT_EQ(PageControl::currentPage(), QStringLiteral("about"));
    f.router().pop();
    EXPECT_EQ(PageControl::currentPage(), QStringLiteral("settings"));
    f.router().replace(QStringLiteral("feedback"));
    EXPECT_EQ(PageControl::currentPage(), QStringLiteral("feedback"));
    // One entry comes from going to /home, the other is feedback, which took over from settings.
    ASSERT_EQ(PageControl::pageList().size(), 2u);
    EXPECT_EQ(PageControl::pageList().back(), QStringLiteral("feedback"));
}

TEST(Router, StartLoginSkipsWhileASignInPageShows)
{
    FrameFixture f;
    f.attach();
    f.router().go(QStringLiteral("/home"));
    auto captcha = f.router().push(QStringLiteral("captcha"),
                                  RouteArgs{CaptchaPageArgs{QStringLiteral("13800138000"), 60, 6,
                                                            SendCodePurpose::login, {}, {}},
                                            {}, {}});
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/captcha"));
    // The captcha page counts as a sign-in page, so no login page is pushed and the depth stays at
    // 2, the shell and the captcha page.
    startLogin(f.router());
    EXPECT_EQ(f.router().depth(), 2);

    // Going home takes the captcha page away, so the next startLogin meets an ordinary page. That
    // makes the final depth 3: shell, my works, and login pushed over it.
    f.router().go(QStringLiteral("/home"));
    auto works = f.router().push(QStringLiteral("myWorks"));
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/my-works"));
    startLogin(f.router());
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/login"));
    EXPECT_EQ(f.router().depth(), 3);
}

TEST(Router, ErrorPageLeadsBackToTheHomeTab)
{
    FrameFixture f;
    f.attach();
    f.router().go(QStringLiteral("/profile"));
    f.router().go(QStringLiteral("/nowhere"));
    QWidget* page = f.router().topPage();
    ASSERT_EQ(page->objectName(), QStringLiteral("ErrorPage"));
    auto* text = page->findChild<QLabel*>(QStringLiteral("errorText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("抱歉，页面不存在"));
    // The profile tab was showing before the bad location, yet the button leads to the home tab
    // and not back to where the user was.
    QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("homeButton")), Qt::LeftButton);
    EXPECT_NE(f.top<MainShell>(), nullptr);
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/home"));
}

TEST(Router, GlobalNavigatorReportsThePatternAndPushes)
{
    FrameFixture f;
    // Built before attach() on purpose, to see how the navigator answers while there is no view
    // yet.
    RouterGlobalNavigator navigator(f.router());
    EXPECT_FALSE(navigator.hasCurrentContext());
    navigator.pushNamed(QStringLiteral("bindPhone")); // nothing happens before the view exists
    f.attach();
    f.router().go(QStringLiteral("/home"));
    EXPECT_TRUE(navigator.hasCurrentContext());
    auto doc = f.router().pushLocation(QStringLiteral("/markdown/user_agreement?title=x"));
    // The pattern keeps the placeholder and drops the query: /markdown/user_agreement?title=x is
    // reported as /markdown/:name.
    EXPECT_EQ(navigator.currentPathPattern(), QStringLiteral("/markdown/:name"));
    navigator.pushNamed(QStringLiteral("bindPhone"));
    EXPECT_EQ(navigator.currentPathPattern(), QStringLiteral("/bind-phone"));
    navigator.startLogin(); // a sign-in page is showing: nothing more
    // Shell, markdown page and bind-phone page. /bind-phone counts as a sign-in page too; a login
    // page pushed on top would have made this 4.
    EXPECT_EQ(f.router().depth(), 3);
}

TEST(Router, PopClosesTheTopDialogFirst)
{
    FrameFixture f;
    f.attach();
    f.router().go(QStringLiteral("/home"));
    auto settings = f.router().push(QStringLiteral("settings"));
    // With a dialog open on the settings page, the pop below has two things it could close.
    auto task = ConfirmDialog::show(f.router().topPage(), QStringLiteral("m"), QStringLiteral("ok"));
    ASSERT_NE(OverlayDialog::topmost(f.router().topPage()), nullptr);
    EXPECT_TRUE(f.router().pop());
    // An empty optional means that the dialog was closed without an answer.
    EXPECT_EQ(test::runTask(std::move(task)), std::nullopt);
    // The pop was spent on the dialog, so settings still lies over the shell.
    EXPECT_EQ(f.router().depth(), 2);
}

TEST(AuthRequiredWidget, ItsButtonStartsSignIn)
{
    FrameFixture f;
    f.attach();
    f.router().go(QStringLiteral("/home"));
    // The prompt isn't placed on any page of the stack; it reaches the login page through the
    // router it is given.
    AuthRequiredWidget prompt(f.router(), QStringLiteral("登录后可查看配音作品"));
    EXPECT_EQ(prompt.findChild<QLabel*>(QStringLiteral("authMessage"))->text(), QStringLiteral("登录后可查看配音作品"));
    QTest::mouseClick(prompt.findChild<QPushButton*>(QStringLiteral("loginButton")), Qt::LeftButton);
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/login"));
    // The login page is already showing, so a second click must not stack another one: the depth
    // stays at 2, not 3.
    QTest::mouseClick(prompt.findChild<QPushButton*>(QStringLiteral("loginButton")), Qt::LeftButton);
    EXPECT_EQ(f.router().depth(), 2);
}

TEST(Router, GoingToATabKeepsTheShellAndRemovesWhatCoversIt)
{
    FrameFixture f;
    f.attach();
    f.router().go(QStringLiteral("/home"));
    // Kept to compare by address after the tab change. The same shell widget has to be on top
    // then, and a newly built one would fail.
    QWidget* shell = f.router().topPage();
    auto settings = f.router().push(QStringLiteral("settings"));
    auto about = f.router().push(QStringLiteral("about"));
    // The stack is three deep here; settings and about both go, and the shell switches its tab in
    // place.
    f.router().go(QStringLiteral("/profile"));
    EXPECT_EQ(f.router().depth(), 1);
    EXPECT_EQ(f.router().topPage(), shell);
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/profile"));
    EXPECT_EQ(f.router().currentRouteName(), QStringLiteral("profile"));
    // The home branch built earlier is still there.
    EXPECT_NE(f.router().shellNavigation()->branchPage(0), nullptr);
}

// A page that reacts late (to a notifier, an awaited answer) names itself:
// whatever has been pushed over it meanwhile stays where it is.
TEST(Router, ReplaceAndRemoveActOnTheNamedPageNotOnTheTop)
{
    PageControl::reset();
    FrameFixture f;
    f.attach();
    f.router().go(QStringLiteral("/home"));
    auto awaitResult = [](AppRouter* r, QString name) -> QCoro::Task<QString> {
        const std::any result = co_await r->push(name);
        if (const auto* text = std::any_cast<QString>(&result))
            co_return *text;
        co_return QStringLiteral("<none>");
    };
    auto settingsDone = awaitResult(&f.router(), QStringLiteral("settings"));
    // Guarded, because the page leaves the stack below and may be deleted. The later calls then
    // pass either a page that is off the stack or null, and the router must find neither.
    QPointer<QWidget> settings = f.router().topPage();
    auto about = f.router().push(QStringLiteral("about"));
    QWidget* aboutPage = f.router().topPage();

    // Replaced under the page that covers it: the top keeps showing.
    EXPECT_TRUE(f.router().replace(settings, QStringLiteral("feedback")));
    // The push of settings completes empty as soon as its page is replaced, even though the about
    // page that covered it is still open.
    EXPECT_EQ(test::runTask(std::move(settingsDone)), QStringLiteral("<none>"));
    ASSERT_EQ(f.router().depth(), 3);
    // pageAt counts from the bottom: 0 is the shell, 1 the replaced page and 2 the about page.
    QWidget* feedback = f.router().pageAt(1);
    EXPECT_EQ(feedback->objectName(), QStringLiteral("FeedbackPage"));
    EXPECT_EQ(f.router().topPage(), aboutPage);
    EXPECT_FALSE(f.router().isOnStack(settings));
    // The record follows the order in which pages start, not the order of the stack. Settings ends
    // and feedback starts after about did, so feedback is the last entry although about is on top.
    EXPECT_EQ(PageControl::pageList().back(), std::optional<QString>(QStringLiteral("feedback")));

    // A page that is gone: nothing happens.
    EXPECT_FALSE(f.router().replace(settings, QStringLiteral("help")));
    EXPECT_FALSE(f.router().remove(settings));
    EXPECT_EQ(f.router().depth(), 3);

    // Removed from under the top, with its result.
    auto feedbackDone = awaitResult(&f.router(), QStringLiteral("myDrafts"));
    // Four pages are on the stack now: shell, feedback, about and drafts. Taking about out from
    // the middle leaves drafts on top and a depth of 3.
    QWidget* drafts = f.router().topPage();
    EXPECT_TRUE(f.router().remove(aboutPage));
    EXPECT_EQ(f.router().topPage(), drafts);
    EXPECT_EQ(f.router().depth(), 3);
    // The value given on removal is what the push of the drafts page completes with, just as if
    // the page had been popped with it.
    EXPECT_TRUE(f.router().remove(drafts, QStringLiteral("picked")));
    EXPECT_EQ(test::runTask(std::move(feedbackDone)), QStringLiteral("picked"));
    EXPECT_EQ(f.router().topPage(), feedback);
    EXPECT_EQ(PageControl::currentPage(), QStringLiteral("feedback"));
    EXPECT_EQ(PageControl::pageList().size(), 2u);

    // A dialog open on a removed page closes without a result; the last page stays.
    auto asked = ConfirmDialog::show(feedback, QStringLiteral("m"), QStringLiteral("ok"));
    EXPECT_TRUE(f.router().remove(feedback));
    EXPECT_EQ(test::runTask(std::move(asked)), std::nullopt);
    EXPECT_FALSE(f.router().remove(f.router().topPage()));
    EXPECT_EQ(f.router().depth(), 1);
}

TEST(Router, EveryPageAPersonCanOpenByItselfMayBeOpenedFromOutsideContent)
{
    // No view is attached: the names, the locations and the verdicts come from the route table
    // alone.
    FrameFixture f;
    // Refused: the start-up page, the consoles, pages that need an extra, pages whose caller takes
    // their result, and unknown locations.
    const QSet<QString> refused{
        QStringLiteral("splash"),        QStringLiteral("bluetoothTest"), QStringLiteral("rcspTest"),
        QStringLiteral("captcha"),       QStringLiteral("workPlayer"),    QStringLiteral("deviceManage"),
        QStringLiteral("deviceSend"),    QStringLiteral("dubbingConsumption"), QStringLiteral("textCorrection"),
        QStringLiteral("speakerPicker"), QStringLiteral("musicPicker"),   QStringLiteral("uploadMusic"),
        QStringLiteral("selectWorks"),   QStringLiteral("deviceBind"),
    };
    for (const QString& name : f.router().routeNames()) {
        RouteArgs args;
        // The markdown route can't be turned into a location without a value for its name
        // placeholder.
        args.pathParameters = {{QStringLiteral("name"), QStringLiteral("user_agreement")}};
        const QString location = f.router().locationOf(name, args);
        // Name to location and back must give the same name. Otherwise the next line would judge
        // some other route than the one named in the refused set.
        ASSERT_EQ(f.router().routeNameAt(location), name) << location.toStdString();
        EXPECT_EQ(isJumpableLocation(f.router(), location), !refused.contains(name)) << name.toStdString();
    }
    // Cases the loop above doesn't reach: a query leaves the verdict as it is, spaces around a
    // path are tolerated, and unknown, empty or blank text is refused.
    const struct {
        const char* location;
        bool allowed;
    } cases[] = {
        {"/login", true},
        {"/device-bind", false},
        {"/bind-phone", true},
        {"/markdown/user_agreement?title=x", true},
        {"/help?tab=lumbix", true},
        {" /profile ", true},
        {"/rcsp-test", false},
        {"/device-send", false},
        {"/no-such-page", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isJumpableLocation(f.router(), QString::fromUtf8(c.location)), c.allowed) << c.location;
}

// Only the top page is there for the keyboard and for assistive technology:
// the pages it covers are hidden once it has slid in, and come back as they
// were (scrolled, with the keyboard where it was) when it goes.
TEST(Router, CoveredPagesLeaveTheTreeAndTheTabChainAndComeBackAsTheyWere)
{
    FrameFixture f;
    f.attach();
    // Qt reports a focus widget only while a window of the application is active, and the focus
    // checks below depend on that.
    test::activate(&f.window());
    f.router().go(QStringLiteral("/home"));
    QWidget* shell = f.router().topPage();
    auto* scroll = new QScrollArea(shell);
    auto* tall = new QWidget;
    // At 3000 pixels high in a 200 pixel area there is room to scroll to 700. A scroll bar clamps
    // its value to its range, so a short widget would read back less and spoil the later
    // comparison.
    tall->setFixedSize(200, 3000);
    scroll->setWidget(tall);
    scroll->setGeometry(0, 0, 220, 200);
    scroll->show();
    scroll->verticalScrollBar()->setValue(700);
    auto* centre = shell->findChild<QAbstractButton*>(QStringLiteral("centreButton"));
    ASSERT_NE(centre, nullptr);
    // Gives the shell a focus of its own to lose, so that its return after the pop can be seen.
    centre->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), centre);

    auto settings = f.router().push(QStringLiteral("settings"));
    QWidget* top = f.router().topPage();
    EXPECT_TRUE(shell->isHidden());
    // The new page has the keyboard, on a named control of its own.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(top->isAncestorOf(focused));
    EXPECT_FALSE(test::accessibleNameOf(focused).isEmpty());
    for (QAccessibleInterface* iface : test::shownAccessibles(&f.window())) {
        // Not every accessible interface belongs to a widget. The cast gives null for the others,
        // and the check below lets them through.
        auto* w = qobject_cast<QWidget*>(iface->object());
        EXPECT_FALSE(w && (w == shell || shell->isAncestorOf(w))) << iface->text(QAccessible::Name).toStdString();
    }
    // Walked in both directions, since a covered page could be cut off from Tab and still be
    // reachable with Shift+Tab.
    for (bool forward : {true, false}) {
        const QList<QWidget*> stops = test::tabChain(forward);
        EXPECT_GE(stops.size(), 2);
        for (QWidget* w : stops) {
            EXPECT_TRUE(top->isAncestorOf(w)) << w->metaObject()->className();
            EXPECT_FALSE(test::accessibleNameOf(w).isEmpty()) << w->metaObject()->className();
        }
    }

    f.router().pop();
    EXPECT_FALSE(shell->isHidden());
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 700);
    EXPECT_EQ(QApplication::focusWidget(), centre);

    // A page replaced under the top one stays hidden there.
    auto about = f.router().push(QStringLiteral("about"));
    auto feedback = f.router().push(QStringLiteral("feedback"));
    // pageAt(1) is the about page, covered by feedback. Settings takes over index 1 and must not
    // show itself on being created, nor uncover the shell beneath it.
    ASSERT_TRUE(f.router().replace(f.router().pageAt(1), QStringLiteral("settings")));
    EXPECT_TRUE(f.router().pageAt(1)->isHidden());
    EXPECT_TRUE(shell->isHidden());
    EXPECT_FALSE(f.router().topPage()->isHidden());

    // Going to a tab uncovers the shell.
    f.router().go(QStringLiteral("/profile"));
    EXPECT_FALSE(shell->isHidden());
}

// The home tab and the about page: their scroll areas are no stops of the Tab
// chain and read as the page; every stop is a named control.
TEST(Router, ScrollAreasOfTheHomeAndAboutPagesAreNamedAndNoTabStops)
{
    FrameFixture f;
    f.attach();
    test::activate(&f.window());
    f.router().go(QStringLiteral("/home"));
    auto about = f.router().push(QStringLiteral("about"));
    const struct {
        QWidget* page;
        const char* scroll;
        const char* name;
    } pages[] = {{f.router().pageAt(0), "homeScroll", "首页"}, {f.router().topPage(), "aboutScroll", "关于Vemora"}};
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        if (p.page != f.router().topPage())
            f.router().pop();
        auto* scroll = p.page->findChild<QScrollArea*>(QString::fromLatin1(p.scroll));
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(test::accessibleNameOf(scroll), QString::fromUtf8(p.name));
        EXPECT_EQ(scroll->focusPolicy(), Qt::NoFocus);
        // Focus goes to the first visible button that accepts Tab, which gives the walk through
        // the Tab chain a starting point.
        for (auto* button : p.page->findChildren<QAbstractButton*>()) {
            // Tests the flag and not equality, so a button with StrongFocus counts as well, while
            // one that takes focus by click alone is passed over.
            if (button->isVisible() && (button->focusPolicy() & Qt::TabFocus)) {
                button->setFocus();
                break;
            }
        }
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        for (QWidget* w : test::tabChain())
            EXPECT_FALSE(test::accessibleNameOf(w).isEmpty()) << w->metaObject()->className() << " "
                                                                << w->objectName().toStdString();
    }
}

// While a dialog is open on a page, the page under it is out of the tree and
// the Tab chain; it comes back when the dialog closes.
TEST(Router, ThePageUnderADialogLeavesTheTreeAndTheTabChain)
{
    FrameFixture f;
    f.attach();
    test::activate(&f.window());
    f.router().go(QStringLiteral("/home"));
    auto settings = f.router().push(QStringLiteral("settings"));
    QWidget* page = f.router().topPage();
    // Lists what assistive technology still sees of the page's own content. It runs both before
    // the dialog exists and while it is open, so the topmost dialog is looked up anew each time
    // and may be null.
    const auto pageNames = [&] {
        QStringList names;
        for (QAccessibleInterface* iface : test::shownAccessibles(&f.window())) {
            auto* w = qobject_cast<QWidget*>(iface->object());
            OverlayDialog* dialog = OverlayDialog::topmost(page);
            // The dialog lies inside the page it covers, so being a descendant of the page isn't
            // enough: the dialog's own parts have to be left out, or the list could never become
            // empty.
            if (w && w != page && page->isAncestorOf(w) && !(dialog && dialog->isAncestorOf(w)))
                names << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + iface->text(QAccessible::Name);
        }
        return names;
    };
    // Counts the whole window, so that the last check can tell when everything the dialog hid is
    // back and the dialog itself is gone.
    const int before = test::shownAccessibles(&f.window()).size();
    // Makes sure the page has something to lose. With an empty list here, the isEmpty check below
    // would pass without proving anything.
    ASSERT_GT(pageNames().size(), 3);

    auto* dialog = new OverlayDialog(page);
    auto* card = new QWidget;
    auto* row = new QHBoxLayout(card);
    auto* yes = new QPushButton(QStringLiteral("确定"));
    auto* no = new QPushButton(QStringLiteral("取消"));
    row->addWidget(yes);
    row->addWidget(no);
    dialog->setContent(card);
    dialog->open();
    EXPECT_TRUE(pageNames().isEmpty()) << pageNames().join(u',').toStdString();
    EXPECT_NE(test::findShown(&f.window(), QAccessible::Button, QStringLiteral("确定"), 0), nullptr);
    // Each stop has to lie inside the dialog in both directions, so the keyboard can't wander back
    // to the page underneath.
    for (bool forward : {true, false}) {
        for (QWidget* w : test::tabChain(forward))
            EXPECT_TRUE(dialog->isAncestorOf(w)) << w->metaObject()->className();
    }

    dialog->finish({});
    // Polled for up to 3 seconds, as the tree may need some turns of the event loop to reach its
    // earlier size.
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::shownAccessibles(&f.window()).size() == before; }, 3000));
}

TEST(Router, ThePageBelowShowsWhileTheNewOneSlidesInAndHidesAfter)
{
    FrameFixture f;
    f.attach();
    f.router().go(QStringLiteral("/home"));
    QWidget* shell = f.router().topPage();
    // The switch is static and outlasts this test, so it is turned off again at the end. Other
    // tests check that a covered page is hidden right after the push, without waiting for a slide
    // to finish.
    AppRouter::setAnimationsEnabled(true);
    auto about = f.router().push(QStringLiteral("about"));
    // Read before the event loop has run again, while the slide is still under way: the page below
    // must stay visible for the new one to move over it.
    EXPECT_FALSE(shell->isHidden());
    // Hiding is tied to the end of the slide, so it needs events to run; the wait gives up after 3
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shell->isHidden(); }, 3000));
    // Popped: the page below is there at once, under the one sliding out.
    f.router().pop();
    EXPECT_FALSE(shell->isHidden());
    AppRouter::setAnimationsEnabled(false);
}

// Enter presses the focused button, as Space does, on every page.
TEST(Router, EnterPressesTheFocusedButton)
{
    FrameFixture f;
    f.attach();
    test::activate(&f.window());
    // An unknown location is a quick way to a page with a single known button whose effect shows
    // in the location.
    f.router().go(QStringLiteral("/nowhere"));
    auto* home = f.router().topPage()->findChild<QPushButton*>(QStringLiteral("homeButton"));
    ASSERT_NE(home, nullptr);
    home->setFocus();
    // Key_Return is the main Enter key. The keypad one used further down is a different key,
    // Key_Enter, and arrives with KeypadModifier, so both are pressed once.
    test::pressKey(Qt::Key_Return);
    EXPECT_EQ(f.router().currentLocation(), QStringLiteral("/home"));

    auto about = f.router().push(QStringLiteral("about"));
    auto* back = f.router().topPage()->findChild<QAbstractButton*>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    back->setFocus();
    test::pressKey(Qt::Key_Enter, Qt::KeypadModifier);
    // The back button has popped the about page, which leaves the shell alone.
    EXPECT_EQ(f.router().depth(), 1);
}
