// The profile tab, settings, about and feedback pages, driven by clicks over
// the development API on a fake backend.

#include "accessibility_walk.h"
#include "account_frame.h"

#include "config/app_config.h"
#include "features/profile/pages/about_page.h"
#include "features/profile/pages/feedback_page.h"
#include "features/profile/pages/profile_page.h"
#include "features/profile/pages/settings_page.h"
#include "features/profile/providers/profile_provider.h"
#include "shared/providers/app_setting_provider.h"
#include "shared/theme/theme_mode_notifier.h"
#include "shared/widgets/auth_required_widget.h"
#include "shared/widgets/overlay_dialog.h"
#include "utils/file_util.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPlainTextEdit>

#include "shared/widgets/svg_icon.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kProfile = QStringLiteral("/api/v1/users/profile");
const QString kFeedback = QStringLiteral("/api/v1/users/feedback");
const QString kUpgrade = QStringLiteral("/api/v1/config/upgrade");

// The two parameters are the fields the page's texts depend on in these tests: the count appears
// in the remaining-uses entry and the agency flag goes with the banner's subtitle. The rest stays
// fixed so that cases differ in nothing else.
QJsonObject profileJson(int available, bool agency)
{
    return {{"open_id", "u_1"}, {"nick_name", QStringLiteral("小明")}, {"phone_num", "138****8000"},
            {"available_dubbings", available}, {"is_agency", agency}};
}

// A frame already standing on the profile tab, still signed out. Tests that need particular
// profile data set the backend's answer first and then call signIn(), since signing in is what
// brings the profile request; showsLoaded() is the wait that follows.
struct ProfileTab {
    AccountFrame f;
    ProfilePage* page = nullptr;

    ProfileTab()
    {
        f.router().go(QStringLiteral("/profile"));
        // The queue is run once before the lookup. If the tab is still not built by then, page
        // stays null, and the helpers below would dereference it.
        QCoreApplication::processEvents();
        page = f.window()->findChild<ProfilePage*>();
    }
    // The header's existence is the sign that a profile has arrived, as the signed-out prompt and
    // the loading state do without it. Gives false after five seconds, so callers assert on it
    // before touching anything in the page.
    bool showsLoaded()
    {
        return QTest::qWaitFor([&] { return page->findChild<ProfileHeader*>() != nullptr; }, 5000);
    }
    // Searches below the page, not the whole window, so a button with the same label in a dialog
    // or elsewhere in the frame does not count.
    QAbstractButton* entry(const QString& label) { return AccountFrame::button(page, label); }
};

} // namespace

TEST(ProfilePage, SignedOutShowsOnlyThePromptAndReadsNoProfile)
{
    ProfileTab t;
    ASSERT_NE(t.page, nullptr);
    EXPECT_NE(t.page->findChild<AuthRequiredWidget*>(), nullptr);
    EXPECT_TRUE(AccountFrame::labels(t.page).contains(QStringLiteral("登录后可查看\"我的\"页面")));
    auto* lock = t.page->findChild<SvgIconView*>(QStringLiteral("authIcon"));
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->path(), QStringLiteral(":/assets/svgs/ic_lock_outline.svg"));
    // Two separate checks: the provider was not even created, and no request went out. Creating it
    // while signed out would be enough to fail the first.
    EXPECT_FALSE(t.f.container().exists(profileProvider));
    EXPECT_EQ(t.f.ctx.backend.requestCount(kProfile), 0);

    // Its button opens the sign-in page.
    ASSERT_TRUE(AccountFrame::click(t.page, QStringLiteral("登录")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return t.f.router().currentRouteName() == QStringLiteral("login"); }, 5000));
}

TEST(ProfilePage, HeaderRemainingUsesAndBannerFollowTheProfile)
{
    // The first case has no uses left and no agency flag, the second has 12 uses and the flag.
    // Both texts change between the cases, so a page that ignored the answer would fail one of
    // them.
    const struct {
        int available;
        bool agency;
        QString remain, subtitle;
    } cases[] = {{0, false, "剩余：0条", "购买98元以上送Lumbix"}, {12, true, "剩余：12条", "单条配音最低2.92元"}};
    for (const auto& c : cases) {
        // A new frame per case keeps the first profile from lingering in the second. The answer is
        // registered before signIn() so that the first request already meets it.
        ProfileTab t;
        t.f.ctx.backend.onJson("GET", kProfile, 200, profileJson(c.available, c.agency));
        t.f.signIn();
        ASSERT_TRUE(t.showsLoaded());
        EXPECT_TRUE(AccountFrame::labels(t.page).contains(c.remain));
        auto* banner = t.page->findChild<PackageBanner*>();
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(banner->subtitle(), c.subtitle);
        // Every entry is a named button; the debug card is not there.
        for (const char* label : {"配音作品", "草稿箱", "联系客服", "使用教程", "消费记录", "意见反馈", "好评鼓励",
                                  "清除缓存", "关于我们", "更多设置", "退出登录"})
            EXPECT_NE(t.entry(QString::fromUtf8(label)), nullptr) << label;
        // The label is looked for among the buttons and the card's title among the labels, so
        // neither half of the debug card can remain unnoticed.
        EXPECT_EQ(t.entry(QStringLiteral("RCSP测试")), nullptr);
        EXPECT_FALSE(AccountFrame::labels(t.page).contains(QStringLiteral("调试功能")));
    }
}

TEST(ProfilePage, EntriesOpenTheirRoutes)
{
    ProfileTab t;
    t.f.signIn();
    ASSERT_TRUE(t.showsLoaded());
    const std::pair<const char*, const char*> routes[] = {
        {"消费记录", "orderRecord"}, {"意见反馈", "feedback"}, {"关于我们", "about"},  {"更多设置", "settings"},
        {"剩余：0条", "myPackage"},  {"使用教程", "help"},     {"配音作品", "myWorks"}, {"草稿箱", "myDrafts"},
    };
    // One of the entries is found by its label "剩余：0条", so the count has to be a known 0. The
    // answer is fixed and the profile read again to its end before the first click.
    t.f.ctx.backend.onJson("GET", kProfile, 200, profileJson(0, false));
    runTask(t.f.container().read(profileProvider)->refreshProfile());
    for (const auto& [label, route] : routes) {
        ASSERT_TRUE(AccountFrame::click(t.page, QString::fromUtf8(label))) << label;
        EXPECT_TRUE(QTest::qWaitFor([&] { return t.f.router().currentRouteName() == QString::fromLatin1(route); }, 10000))
            << label;
        // Back to the tab before the next entry is clicked; the queue is run so that the tab is in
        // place again when the loop goes on.
        t.f.router().pop();
        QCoreApplication::processEvents();
    }
    // The help page opens on the application's own tab (no "tab" query).
    AccountFrame::click(t.page, QStringLiteral("使用教程"));
    // The route name alone would also match a location with a query, so the full location is
    // compared here.
    EXPECT_EQ(t.f.router().currentLocation(), QStringLiteral("/help"));
}

TEST(ProfilePage, CustomerServiceAndStore)
{
    ProfileTab t;
    t.f.signIn();
    ASSERT_TRUE(t.showsLoaded());
    // No link in the server settings: the deployment's default.
    ASSERT_TRUE(AccountFrame::click(t.page, QStringLiteral("联系客服")));
    // Exactly one opening per tap; the list then grows over the test, which is why the later
    // checks look at last().
    ASSERT_EQ(t.f.opener->opened.size(), 1);
    EXPECT_EQ(t.f.opener->opened.last(), QUrl(AppConfig::defaultCustomerServiceLink()));

    AppSetting setting;
    setting.wechatCustomerServiceLink = QStringLiteral("https://work.example/kf/abc");
    t.f.container().read(appSettingProvider)->set(setting);
    runTask(t.f.container().read(profileProvider)->refreshProfile()); // the page reads the setting when it renders
    AccountFrame::click(t.page, QStringLiteral("联系客服"));
    EXPECT_EQ(t.f.opener->opened.last(), QUrl(QStringLiteral("https://work.example/kf/abc")));

    // With answer false the opener reports that the link could not be opened. The page has to turn
    // that into a message, since nothing else on screen would change.
    t.f.opener->answer = false;
    AccountFrame::click(t.page, QStringLiteral("联系客服"));
    EXPECT_TRUE(t.f.waitToast(QStringLiteral("联系微信客服失败，请确保您已经安装微信.")));

    // The store page opens outside; when nothing answers, the user is told.
    t.f.opener->answer = true;
    AccountFrame::click(t.page, QStringLiteral("好评鼓励"));
    // The store link does not have to be there right after the click, so this waits for it. The
    // last opened link before the click was the customer service one, so an old entry cannot
    // satisfy the condition.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return t.f.opener->opened.last() == QUrl(QStringLiteral("https://store.example/vemora")); }, 3000));
    t.f.opener->answer = false;
    AccountFrame::click(t.page, QStringLiteral("好评鼓励"));
    EXPECT_TRUE(t.f.waitToast(QStringLiteral("无法打开应用商店，请稍后重试")));
}

TEST(ProfilePage, OnlyACompletedPurchaseRefreshesTheProfile)
{
    ProfileTab t;
    t.f.signIn();
    ASSERT_TRUE(t.showsLoaded());
    // The third case is an empty std::any, as when the purchase page is left without a result. It
    // has to count as no purchase, so the page must check that the result holds a bool before
    // reading it.
    for (const auto& [result, refreshes] :
         std::vector<std::pair<std::any, bool>>{{std::any(true), true}, {std::any(false), false}, {std::any(), false}}) {
        // Counts run on through the loop, so each round measures against its own start: after the
        // first round the number is one higher and has to stay there for the other two.
        const int before = t.f.ctx.backend.requestCount(kProfile);
        ASSERT_TRUE(AccountFrame::click(t.page, QStringLiteral("购买配音包")));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return t.f.router().currentRouteName() == QStringLiteral("purchasePackage"); }, 3000));
        // Stands in for the purchase page closing itself: the top page is removed with the given
        // result, which goes back to the profile page that opened it.
        t.f.router().remove(t.f.router().topPage(), result);
        if (refreshes)
            EXPECT_TRUE(t.f.ctx.backend.waitForRequests(kProfile, before + 1));
        // An unwanted request would come from events still in the queue. They are let through
        // first, otherwise the unchanged count in the two false cases would prove nothing.
        ASSERT_TRUE(waitForPostedEvents(3));
        EXPECT_EQ(t.f.ctx.backend.requestCount(kProfile), before + (refreshes ? 1 : 0));
    }
}

TEST(ProfilePage, ClearingTheCacheAsksFirst)
{
    ProfileTab t;
    t.f.signIn();
    ASSERT_TRUE(t.showsLoaded());
    // A real file of 4096 bytes is put where the application keeps its downloads. mkpath() also
    // succeeds when the directory exists, so the order of tests does not matter.
    const QString dir = FileUtil::downloadDirectory();
    QDir().mkpath(dir);
    QFile file(QDir(dir).filePath(QStringLiteral("work.mp3")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    // Closed before the page is asked to clear, so that the data is written out and no open handle
    // stands in the way of deleting the file.
    file.close();

    ASSERT_TRUE(AccountFrame::click(t.page, QStringLiteral("清除缓存")));
    EXPECT_TRUE(AccountFrame::labels(t.f.window()).contains(QStringLiteral("是否清除缓存")));
    ASSERT_TRUE(t.f.answerDialog(QStringLiteral("取消")));
    // Gives a wrongly started deletion the chance to run before the file is looked for.
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_TRUE(QFile::exists(file.fileName()));
    EXPECT_FALSE(t.f.frame.toasts().contains(QStringLiteral("缓存已清除")));

    ASSERT_TRUE(AccountFrame::click(t.page, QStringLiteral("清除缓存")));
    ASSERT_TRUE(t.f.answerDialog(QStringLiteral("确定")));
    EXPECT_TRUE(t.f.waitToast(QStringLiteral("缓存已清除")));
    // The contents go but the directory stays, so a later download finds its target. isEmpty() is
    // also false for a directory that cannot be read, hence the separate check that it exists.
    EXPECT_TRUE(QDir(dir).exists());
    EXPECT_TRUE(QDir(dir).isEmpty());
}

TEST(ProfilePage, SignOutAndFailedRefresh)
{
    ProfileTab t;
    t.f.signIn();
    ASSERT_TRUE(t.showsLoaded());

    // A failed pull keeps the profile on screen and says so.
    t.f.ctx.backend.onJson("GET", kProfile, 500, QJsonObject{});
    // Runs the page's own refresh to its end. The 500 applies to this request alone in effect,
    // because the profile on screen was loaded before the answer was changed.
    runTask(t.page->refresh());
    EXPECT_TRUE(t.f.waitToast(QStringLiteral("刷新失败，请稍后重试")));
    EXPECT_NE(t.page->findChild<ProfileHeader*>(), nullptr);

    // Cancelling the sign-out changes nothing; confirming shows the prompt at once.
    ASSERT_TRUE(AccountFrame::click(t.page, QStringLiteral("退出登录")));
    EXPECT_TRUE(AccountFrame::labels(t.f.window()).contains(QStringLiteral("确定要退出当前账号吗？")));
    ASSERT_TRUE(t.f.answerDialog(QStringLiteral("取消")));
    ASSERT_TRUE(waitForPostedEvents(3));
    // Both sides are checked after a cancel: the session is still signed in and the page still
    // shows the profile.
    EXPECT_TRUE(t.f.container().read(isAuthenticatedProvider)->state());
    EXPECT_NE(t.page->findChild<ProfileHeader*>(), nullptr);

    ASSERT_TRUE(AccountFrame::click(t.page, QStringLiteral("退出登录")));
    ASSERT_TRUE(t.f.answerDialog(QStringLiteral("确认退出")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return t.page->findChild<AuthRequiredWidget*>() != nullptr; }, 5000));
    // After the sign-out, reading the provider gives the loading state and not the former profile,
    // so the data of one account does not carry over to the next sign-in.
    EXPECT_TRUE(std::holds_alternative<ProfileStateLoading>(t.f.container().read(profileProvider)->state()));
}

TEST(SettingsPage, ThemeCyclesAndClosingTheAccountSignsOut)
{
    AccountFrame f;
    f.signIn();
    auto* page = f.open<SettingsPage>(QStringLiteral("settings"));
    ASSERT_NE(page, nullptr);
    // The page watches the WeChat binding: one identities request per opening.
    EXPECT_TRUE(f.ctx.backend.waitForRequests(QStringLiteral("/api/v1/user/identities"), 1));

    auto theme = f.container().read(themeModeProvider);
    // The starting mode is taken as it is instead of being assumed, and the loop below works
    // relative to it.
    const ThemeMode start = theme->state();
    auto* card = AccountFrame::button(page, QStringLiteral("themeCard"));
    ASSERT_NE(card, nullptr);
    // Indexed by the numeric value of ThemeMode, so the order must match the enum: 0 is the first
    // text, 1 the second, 2 the third. A reordered enum or a fourth mode would need changes here
    // and in the modulus.
    const QString labels[] = {"跟随系统 >", "浅色 >", "深色 >"};
    for (int i = 1; i <= 3; ++i) {
        QTest::mouseClick(card, Qt::LeftButton);
        // With a start of 0 the three clicks give 1, 2 and (0 + 3) % 3 = 0; with a start of 2 they
        // give 0, 1 and 2. Either way the third click is back at the start, so the test leaves the
        // mode as it found it.
        const int mode = (static_cast<int>(start) + i) % 3;
        EXPECT_EQ(static_cast<int>(theme->state()), mode);
        EXPECT_TRUE(AccountFrame::labels(page).contains(labels[mode]));
    }
    EXPECT_EQ(theme->state(), start);

    ASSERT_TRUE(AccountFrame::click(page, QStringLiteral("注销账号")));
    EXPECT_TRUE(AccountFrame::labels(f.window()).contains(QStringLiteral("注销账号后，将无法使用此账号登录")));
    ASSERT_TRUE(f.answerDialog(QStringLiteral("确认")));
    EXPECT_TRUE(f.waitToast(QStringLiteral("注销成功")));
    // Closing the account has two effects to wait for or check: the settings page leaves the
    // window, and the session is no longer signed in.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.window()->findChild<SettingsPage*>() == nullptr; }, 10000));
    EXPECT_FALSE(f.container().read(isAuthenticatedProvider)->state());
}

TEST(AboutPage, UpdateRowAndItsTaps)
{
    AccountFrame f;
    // The first check is held: a tap meanwhile only says so.
    auto held = f.ctx.backend.hold("GET", kUpgrade);
    // The route is held before the page opens, because opening it starts the first check. Set up
    // later, the check could be answered before the tap.
    auto* page = f.open<AboutPage>(QStringLiteral("about"));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(held->waitFor(1));
    EXPECT_TRUE(AccountFrame::labels(page).contains(AppConfig::publisherLine()));
    ASSERT_TRUE(AccountFrame::click(page, QStringLiteral("版本更新")));
    EXPECT_TRUE(f.waitToast(QStringLiteral("正在检查更新中...")));
    ASSERT_TRUE(waitForPostedEvents(3));
    // The tap during the running check must not start another one: after the queue has been let
    // through, the held route has still seen a single request.
    EXPECT_EQ(held->count(), 1);
    held->releaseAll(FakeResponse::json(200, QJsonObject{{"has_update", false}}));
    // Looked up before the wait and used again further down, so the row has to keep this label and
    // change its text instead of building a new one.
    auto* update = page->findChild<QLabel*>(QStringLiteral("updateText"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return update->text() == QStringLiteral("无新版本"); }, 5000));
    f.ctx.backend.clearRoutes();

    f.ctx.backend.onJson("GET", kUpgrade, 200, QJsonObject{{"has_update", false}});
    // The same "no update" answer as the first check, but this time asked for by a tap, so the
    // result is also told in a toast.
    ASSERT_TRUE(AccountFrame::click(page, QStringLiteral("版本更新")));
    EXPECT_TRUE(f.waitToast(QStringLiteral("当前已是最新版本")));

    f.ctx.backend.onJson("GET", kUpgrade, 200,
                         QJsonObject{{"has_update", true}, {"latest_version", "9.1.0"}, {"description", "新功能"}});
    ASSERT_TRUE(AccountFrame::click(page, QStringLiteral("版本更新")));
    // With an update the row shows the server's version text as it came, hasUpdate() turns true,
    // and a dialog opens as well.
    EXPECT_TRUE(QTest::qWaitFor([&] { return update->text() == QStringLiteral("9.1.0"); }, 5000));
    EXPECT_TRUE(page->hasUpdate());
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.window()->findChild<OverlayDialog*>() != nullptr; }, 10000));

    // The documents open by name and title.
    f.router().pop();
    // The dialog lay over the page and was popped just before; the document link can be clicked
    // once the page is on top again.
    ASSERT_TRUE(AccountFrame::click(page, QStringLiteral("《隐私政策》")));
    EXPECT_TRUE(QTest::qWaitFor([&] {
        // Compares the beginning of the location, since the title follows the document's name
        // there.
        return f.router().currentLocation().startsWith(QStringLiteral("/markdown/privacy_policy"));
    }, 3000));
}

TEST(FeedbackPage, BlankRefusedTrimmedSentFailureKeepsTheText)
{
    AccountFrame f;
    f.signIn();
    auto* page = f.open<FeedbackPage>(QStringLiteral("feedback"));
    ASSERT_NE(page, nullptr);
    auto* box = page->findChild<QPlainTextEdit*>(QStringLiteral("feedbackText"));
    ASSERT_NE(box, nullptr);

    // Three spaces, a line break and two spaces: the field is not empty, but nothing is left after
    // trimming. The page has to refuse this itself, which the request count of 0 confirms.
    QTest::keyClicks(box, QStringLiteral("   "));
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, QStringLiteral("  "));
    ASSERT_TRUE(AccountFrame::click(page, QStringLiteral("提交")));
    EXPECT_TRUE(f.waitToast(QStringLiteral("请输入建议内容")));
    EXPECT_EQ(f.ctx.backend.requestCount(kFeedback), 0);

    box->clear();
    // Leading spaces, a trailing space and a line break surround the text, so that what is sent
    // and what stays in the field can be told apart below.
    QTest::keyClicks(box, QStringLiteral("  more voices please "));
    QTest::keyClick(box, Qt::Key_Return);
    f.ctx.backend.onJson("POST", kFeedback, 500, QJsonObject{{"error", QJsonObject{{"type", "internal_server_error"},
                                                                                   {"message", QStringLiteral("服务繁忙")}}}});
    ASSERT_TRUE(AccountFrame::click(page, QStringLiteral("提交")));
    // The text comes from the message in the server's error object, not from a general phrase of
    // the page.
    EXPECT_TRUE(f.waitToast(QStringLiteral("服务繁忙")));
    ASSERT_EQ(f.ctx.backend.requestCount(kFeedback), 1);
    // The body is parsed and compared as an object, so the order of its keys does not matter,
    // while an extra or missing key fails.
    const QJsonObject body = QJsonDocument::fromJson(f.ctx.backend.requests(kFeedback).last().body).object();
    EXPECT_EQ(body, (QJsonObject{{"content", QStringLiteral("more voices please")}, {"platform", "android"}}));
    // Trimming applies to the copy that is sent. After a failure the field still holds the text as
    // typed, including its spaces and line break, and the user can send it again.
    EXPECT_EQ(box->toPlainText(), QStringLiteral("  more voices please \n"));
    // Comparing with the same pointer shows that the page stayed open and was not replaced by a
    // fresh one with an empty field.
    EXPECT_EQ(f.window()->findChild<FeedbackPage*>(), page);

    f.ctx.backend.onJson("POST", kFeedback, 200, QJsonObject{});
    ASSERT_TRUE(AccountFrame::click(page, QStringLiteral("提交")));
    EXPECT_TRUE(f.waitToast(QStringLiteral("提交成功")));
    // Success is the case that closes the page, so the retry above is possible exactly as long as
    // sending has not worked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.window()->findChild<FeedbackPage*>() == nullptr; }, 10000));
}

// A keyboard user on the profile tab: every stop of the Tab chain is a named
// control, the banner is bought from through its "去购买" button, and a page
// opened over the tab leaves nothing of the tab behind in the chain.
TEST(ProfilePage, TheKeyboardReachesEveryNamedControlAndBuysFromTheBanner)
{
    ProfileTab t;
    t.f.ctx.backend.onJson("GET", kProfile, 200, profileJson(0, false));
    t.f.signIn();
    ASSERT_TRUE(t.showsLoaded());
    // Keyboard focus needs an active window, so this comes before setFocus() and the walk through
    // the chain.
    test::activate(t.f.window());
    auto* buy = t.page->findChild<QAbstractButton*>(QStringLiteral("packageBuyButton"));
    ASSERT_NE(buy, nullptr);
    buy->setFocus();
    QStringList names;
    // The walk starts from the focused banner button. A stop without an accessible name would be
    // announced by a screen reader without saying what it does; the class and object name in the
    // message help to find it.
    for (QWidget* w : test::tabChain()) {
        names << test::accessibleNameOf(w);
        EXPECT_FALSE(names.last().isEmpty()) << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
    // Membership, not equality: further named controls may join the chain without breaking the
    // test.
    for (const char* expected : {"去购买", "剩余：0条", "更多设置", "意见反馈", "我的", "新建配音"})
        EXPECT_TRUE(names.contains(QString::fromUtf8(expected))) << expected << " in " << names.join(u',').toStdString();
    // The interface is what assistive technology gets to see. Role, name and the focusable state
    // are checked there because a custom-painted button can look right and still miss one of them.
    QAccessibleInterface* pill = QAccessible::queryAccessibleInterface(buy);
    EXPECT_EQ(pill->role(), QAccessible::Button);
    EXPECT_EQ(pill->text(QAccessible::Name), QStringLiteral("去购买"));
    EXPECT_TRUE(pill->state().focusable);

    ASSERT_TRUE(test::tabTo(QStringLiteral("去购买")));
    test::pressKey(Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return t.f.router().currentRouteName() == QStringLiteral("purchasePackage"); }, 3000));
    // The covered tab is hidden, which takes its controls out of the Tab chain.
    EXPECT_FALSE(t.page->isVisible());
    // isAncestorOf() is false for the page itself, so a stop has to be a control inside the top
    // page; the page as a whole may not take focus either.
    for (QWidget* w : test::tabChain())
        EXPECT_TRUE(t.f.router().topPage()->isAncestorOf(w)) << w->metaObject()->className();
    test::pressKey(Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return t.f.router().depth() == 1; }, 3000));
    // Focus returns to the very button that opened the page, so a keyboard user goes on from where
    // they were and does not start at the top again.
    EXPECT_EQ(QApplication::focusWidget(), buy);

    // The feedback page's hint is read with its field.
    ASSERT_TRUE(test::tabTo(QStringLiteral("意见反馈")));
    test::pressKey(Qt::Key_Return);
    auto* feedback = t.f.router().topPage();
    // Asserted without a wait, and the top page is fetched just before: the route has to change
    // within the key press itself.
    ASSERT_EQ(t.f.router().currentRouteName(), QStringLiteral("feedback"));
    auto* field = feedback->findChild<QPlainTextEdit*>(QStringLiteral("feedbackText"));
    ASSERT_NE(field, nullptr);
    // The field's label serves as the name and the hint as the description. A hint that is merely
    // painted in the field would not reach a screen reader.
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(field);
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("意见或建议"));
    EXPECT_TRUE(box->text(QAccessible::Description).startsWith(QStringLiteral("您可以在此处填写您的意见或建议")));
}
