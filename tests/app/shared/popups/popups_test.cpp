/*
 * Drives the popup feature from the backend's list to the dialog on screen and the action it runs.
 * PopupFixture puts the real router and manager over a fake backend, with a settable clock and a
 * wait that returns at once, while links and toasts go into recorders. Tests of filtering and
 * order also install RecordedPresent, so a check ends without a dialog; the dialog tests leave the
 * real presenter in place, start the check as a pending task and find the open popup among the
 * application's widgets. Stamps live in the fixture's preferences, so successive checks on one
 * fixture influence each other. The action tests skip the manager and call the dialog or the
 * action runner directly.
 */
#include "fake_backend/dev_api_session.h"
#include "fake_backend/backend_test_context.h"
#include "frame_fixture.h"
#include "fake_platform/recording_url_launcher.h"
#include "gtest_qt_printers.h"
#include "param_names.h"
#include "qcoro_test_helpers.h"

#include "shared/core/api_error.h"
#include "shared/core/app_frame_hooks.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/router_global_navigator.h"
#include "shared/core/storage_manager.h"
#include "shared/models/app_setting.h"
#include "shared/providers/app_setting_provider.h"
#include "shared/services/app_preferences.h"
#include "shared/services/platform_channel.h"
#include "shared/services/picture_loader.h"
#include "shared/services/popup_api_service.h"
#include "shared/services/platform_services.h"
#include "shared/services/popup_action.h"
#include "shared/services/store_launcher.h"
#include "shared/services/toast_service.h"
#include "shared/ui/popup_manager.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/popup_dialog.h"
#include "utils/logger.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

constexpr qint64 msPerDay = 86'400'000;
constexpr qint64 msPerHour = 3'600'000;
// A day number counted from the Unix epoch. Stamps are in hours, so one stored during this day is
// expected to be day0 * 24 = 480000.
constexpr qint64 day0 = 20'000;

// Keeps the texts in the order they were raised and drops the duration. The using declaration
// keeps the base's show overloads callable, which the override would otherwise hide by name.
class RecordingToasts : public ToastService {
public:
    using ToastService::show;
    void show(const QString& text, std::chrono::milliseconds) override { shown.append(text); }
    QStringList shown;
};

// The 84 x 100 shape matters: ButtonActsAndThePictureIsInert derives the expected height of the
// shown picture from it. The buffer writes straight into bytes, so the array is complete once save
// returns.
QByteArray pngBytes()
{
    QImage image(84, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds one list entry with the two fields that parsing requires. Keys in extra replace the
// defaults, so popup("x", {{"name", 3}}) yields an entry whose name is the number 3.
QJsonObject popup(const QString& name, QJsonObject extra = {})
{
    QJsonObject o{{"name", name}, {"image_url", "http://127.0.0.1:1/p.png"}}; // refused at once
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// Log lines written while it lives.
struct LogCapture {
    QStringList lines;
    // The logger keeps a callback holding this object's address, so the capture must stay where it
    // was built until it ends.
    LogCapture() { AppLogger::instance().setOutput([this](const QString& line) { lines << line; }); }
    // Clears the output instead of putting an earlier one back, so captures must not overlap: the
    // first to end would cut off the other.
    ~LogCapture() { AppLogger::instance().setOutput(nullptr); }
    bool has(const QString& text) const
    {
        return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& l) { return l.contains(text); });
    }
};

// The application's router in a window over the fake backend, with the popup
// manager initialised on it and its clock and wait under the test's control.
struct PopupFixture {
    // Declaration order counts here. The preferences and the frame are built from ctx, and the
    // frame's overrides use toasts and opener, so those come first and are destroyed after the
    // frame.
    BackendTestContext ctx;
    std::shared_ptr<RecordingToasts> toasts = std::make_shared<RecordingToasts>();
    std::shared_ptr<RecordingUrlLauncher> opener = std::make_shared<RecordingUrlLauncher>();
    std::shared_ptr<AppPreferences> prefs = std::make_shared<AppPreferences>(ctx.preferences);
    qint64 now = day0 * msPerDay + 5; // just after 00:00 UTC
    QList<int> delays;
    QList<std::optional<qint64>> stampsAtDelay;
    FrameFixture frame{ctx, [this](Container& c) {
                           c.overrideWithValue<ToastService>(toastServiceProvider, toasts);
                           c.overrideWithValue<UrlLauncher>(urlLauncherProvider, opener);
                           // The store launcher shares the recording opener, so a store visit
                           // shows up in opener->opened just like any other link.
                           c.overrideWithValue(storeLauncherProvider,
                                               std::make_shared<StoreLauncher>(opener, QStringLiteral("https://store.example/vemora")));
                       }};
    AppRouter* router = &frame.router();
    QWidget& window = frame.window();

    PopupFixture()
    {
        frame.attach();
        router->go(QStringLiteral("/home"));

        manager().init(ctx.client(), prefs);
        manager().setClock([this] { return now; });
        // Stands in for the real wait: it notes the seconds asked for and finishes without
        // suspending, so a popup with a delay costs the test no time.
        manager().setDelay([this](int seconds) -> QCoro::Task<> {
            delays << seconds;
            // Looks up the stamp of the name "late" whichever popup is waiting, so a test that
            // reads stampsAtDelay has to give its delayed popup that name.
            stampsAtDelay << ctx.preferences->getInt(PopupManager::stampKey(QStringLiteral("late")));
            co_return;
        });
    }
    ~PopupFixture()
    {
        // The channel handler is set through a static call and is not owned by the fixture. The
        // one PopupAction installs refers to a list local to that test, so it must not stay
        // registered for the next one.
        MethodChannel::setHandler(QStringLiteral("wechat_sdk"), {});
    }

    // The answer stays in force for later checks until another one is set for the same route, so a
    // test can serve once and check many times.
    void serve(const QJsonArray& popups) { ctx.backend.onJson("GET", "/api/v1/config/popups", 200, popups); }
    Container& container() { return ctx.container; }
    PopupManager& manager() { return *ctx.container.read(popupManagerProvider); }
    // Returns only when the whole check has ended. With the real presenter that includes closing
    // each popup, so tests that show a dialog start the check themselves with startTask and drive
    // the dialog meanwhile.
    void check(const QString& page = QStringLiteral("dubbing"), const QString& event = QStringLiteral("enter"))
    {
        runTask(manager().check(router->view(), page, event));
    }
    // Empty when no stamp has been stored for the name, which is how a test tells "never shown"
    // from "shown at some hour".
    std::optional<qint64> stamp(const QString& name) const
    {
        return ctx.preferences->getInt(PopupManager::stampKey(name));
    }
};

// Records the popups presented (with the stamp stored at that moment) instead of showing them.
struct RecordedPresent {
    QStringList shown;
    QList<std::optional<qint64>> stampsAtShow;
    // The presenter keeps references to this object and to the fixture, so declare it after the
    // fixture and keep it alive for as long as checks run. It finishes at once, which lets the
    // manager move straight on to the next popup in the list.
    explicit RecordedPresent(PopupFixture& f)
    {
        f.manager().setPresent([this, &f](QWidget*, Container&, PopupInfo info) -> QCoro::Task<> {
            shown << info.name;
            // Read at the moment of showing, not afterwards, so a stamp written only after the
            // popup had been presented would appear here as empty or as the older value.
            stampsAtShow << f.stamp(info.name);
            co_return;
        });
    }
};

OverlayDialog* popupOverlay()
{
    for (QWidget* w : QApplication::allWidgets()) {
        auto* d = qobject_cast<OverlayDialog*>(w);
        // A closed overlay can still be among the widgets until it is deleted. Skipping finished
        // ones keeps a test from picking up the previous popup while it waits for the next.
        if (d && d->objectName() == QLatin1String("PopupOverlay") && !d->isFinished())
            return d;
    }
    return nullptr;
}

// Null both when no popup is open and when the overlay holds some other content, so it can be
// polled directly in a wait.
PopupDialog* popupView()
{
    OverlayDialog* overlay = popupOverlay();
    return overlay ? qobject_cast<PopupDialog*>(overlay->content()) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// The interval filter over the clock.

struct ClockCase {
    const char* name;
    QJsonValue interval; // undefined: absent (24)
    bool force;
    std::vector<std::pair<qint64, bool>> steps; // (ms since day0 00:00 UTC, shown)
};

class PopupInterval : public ::testing::TestWithParam<ClockCase> {};

// All steps of a case run on one fixture, so each is judged against the stamp left by the last
// step that showed the popup. This is why the offsets in a case must rise.
TEST_P(PopupInterval, ShowsWhenTheStampIsOldEnough)
{
    const ClockCase& c = GetParam();
    PopupFixture f;
    RecordedPresent present(f);
    QJsonObject extra{{"force", c.force}};
    // An absent interval has to be left out of the object altogether, so that the default is
    // exercised and not the parsing of some given value.
    if (!c.interval.isUndefined())
        extra.insert("popup_interval_hours", c.interval);
    f.serve(QJsonArray{popup("p", extra)});
    int expectedShown = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const auto& [at, shown] = c.steps[i];
        SCOPED_TRACE(i);
        f.now = day0 * msPerDay + at;
        f.check();
        // The flag adds 1 or 0, so the default case expects running totals of 1, 1, 2, 2. A
        // mismatch stops the case, since later steps would start from a wrong stamp.
        expectedShown += shown;
        ASSERT_EQ(present.shown.size(), expectedShown);
        const qint64 stamp = PopupManager::stampAt(f.now);
        if (shown) { // stored before it was shown
            EXPECT_EQ(present.stampsAtShow.last(), stamp);
        }
    }
}

// The expectations fit an age counted from the start of the UTC day. With 12 hours, 13:00 on the
// same day still counts as 0 hours old and is refused. With 25, the next day gives 24 < 25 and is
// refused, while the day after gives 48 >= 25 and is shown. The 24.9 case must become 24, or the
// next day's 24 hours would not be enough.
INSTANTIATE_TEST_SUITE_P(
    Table, PopupInterval,
    ::testing::Values(
        ClockCase{"Default24OncePerUtcDay", QJsonValue::Undefined, false,
                  {{5, true}, {msPerDay - 1, false}, {msPerDay, true}, {msPerDay + 1, false}}},
        ClockCase{"Twelve_LikeTwentyFour", 12, false, {{5, true}, {13 * msPerHour, false}, {msPerDay, true}}},
        ClockCase{"TwentyFive_EverySecondDay", 25, false, {{5, true}, {msPerDay, false}, {2 * msPerDay, true}}},
        ClockCase{"FortyEight_EverySecondDay", 48, false, {{5, true}, {msPerDay + 5, false}, {2 * msPerDay, true}}},
        ClockCase{"Zero_EveryEvent", 0, false, {{5, true}, {6, true}, {7, true}}},
        ClockCase{"Negative_EveryEvent", -5, false, {{5, true}, {6, true}}},
        ClockCase{"Fractional_Truncated", 24.9, false, {{5, true}, {msPerDay, true}}},
        ClockCase{"Forced_Always", 24, true, {{5, true}, {6, true}, {msPerDay, true}}}),
    CaseNameOf());

TEST(PopupManagerTest, OneNameOneStampUnderItsOwnKey)
{
    PopupFixture f;
    RecordedPresent present(f);
    // Stored before the check, so a stamp written under the popup's bare name would overwrite it
    // and the two checks on the agreement below would fail.
    f.ctx.preferences->setBool(AppPreferences::userTermAgreedKey, true);
    // A popup named like another preference entry, twice, the second forced on the next check.
    f.serve(QJsonArray{popup("USER_TERM_AGREED"), popup("USER_TERM_AGREED")});
    f.check();
    // Both entries pass through the same check, yet one is shown: the first stores the stamp for
    // the name, and the second then finds it too fresh.
    EXPECT_EQ(present.shown, QStringList{"USER_TERM_AGREED"});
    EXPECT_EQ(f.stamp("USER_TERM_AGREED"), day0 * 24);
    EXPECT_EQ(f.ctx.preferences->getBool(AppPreferences::userTermAgreedKey), true);
    EXPECT_TRUE(f.prefs->userTermAgreed());

    // The stamp from the first check still blocks the plain entry, so the one new showing, from 1
    // to 2, comes from the forced entry alone.
    f.serve(QJsonArray{popup("USER_TERM_AGREED"), popup("USER_TERM_AGREED", {{"force", true}})});
    f.check();
    EXPECT_EQ(present.shown.size(), 2);
}

TEST(PopupManagerTest, DelayIsWaitedAfterTheStampIsStored)
{
    PopupFixture f;
    RecordedPresent present(f);
    f.serve(QJsonArray{popup("late", {{"show_delay_seconds", 3}}), popup("soon", {{"show_delay_seconds", 0}})});
    f.check();
    // Only the 3 is recorded: a delay of 0 does not call the wait at all. The stamp seen during
    // that wait is already 480000, so it was stored before the waiting began.
    EXPECT_EQ(f.delays, QList<int>{3});
    ASSERT_EQ(f.stampsAtDelay.size(), 1);
    EXPECT_EQ(f.stampsAtDelay[0], day0 * 24);
    EXPECT_EQ(present.shown, (QStringList{"late", "soon"}));
}

TEST(PopupManagerTest, NothingShownOnAFailedOrUnreadableListOrWithoutInit)
{
    PopupFixture f;
    RecordedPresent present(f);
    // Each function replaces the backend's answer when called, so the answers are tried one after
    // another on the same fixture and none may leave a popup or a stamp behind.
    const QList<std::pair<const char*, std::function<void()>>> answers{
        {"server error", [&] { f.ctx.backend.onJson("GET", "/api/v1/config/popups", 500, QJsonObject{}); }},
        {"no name", [&] { f.serve(QJsonArray{popup("ok"), QJsonObject{{"image_url", "https://a/b.png"}}}); }},
        {"name not text", [&] { f.serve(QJsonArray{popup("ok"), popup("x", {{"name", 3}})}); }},
        {"no image", [&] { f.serve(QJsonArray{QJsonObject{{"name", "n"}}}); }},
        {"null body", [&] { f.ctx.backend.onJson("GET", "/api/v1/config/popups", 200, QJsonValue::Null); }},
        {"not a list", [&] { f.ctx.backend.onJson("GET", "/api/v1/config/popups", 200, QJsonObject{{"name", "n"}}); }},
    };
    for (const auto& [label, answer] : answers) {
        SCOPED_TRACE(label);
        answer();
        f.check(QStringLiteral("home"), QStringLiteral("exit"));
    }
    // Two of the answers contain the well-formed entry "ok" beside a malformed one. Neither
    // showing nor stamping it proves that one bad entry rejects the list as a whole.
    EXPECT_TRUE(present.shown.isEmpty());
    EXPECT_FALSE(f.stamp("ok"));
    const RecordedRequest last = f.ctx.backend.requests().last();
    EXPECT_EQ(last.query.queryItemValue("page"), "home");
    EXPECT_EQ(last.query.queryItemValue("event"), "exit");

    // No context: nothing asked. Not initialised: one warning, nothing asked.
    const int asked = f.ctx.backend.requestCount("/api/v1/config/popups");
    runTask(f.manager().check(nullptr, "dubbing", "enter"));
    // Starts only now, so that the warning found below can come only from the check made after the
    // reset.
    LogCapture log;
    f.manager().reset();
    f.check();
    EXPECT_TRUE(log.has(QStringLiteral("PopupManager 未初始化，跳过弹窗检查")));
    EXPECT_EQ(f.ctx.backend.requestCount("/api/v1/config/popups"), asked);
}

TEST(PopupManagerTest, TheShellHookInitialisesTheManager)
{
    PopupFixture f;
    // The fixture has already initialised the manager; without this reset the expectation would
    // hold even if the hook did nothing.
    f.manager().reset();
    AppFrameHooks::inForce().enablePopups(f.container());
    EXPECT_TRUE(f.manager().isInitialized());
}

TEST(PopupInfoTest, DefaultsTruncationAndRoundTrip)
{
    // The explicit null for button_text is read like a missing key and gives empty text, whereas
    // the absent miniprogram title stays without a value.
    const PopupInfo bare = PopupInfo::fromJson(QJsonObject{{"name", "n"}, {"image_url", "u"}, {"button_text", QJsonValue::Null}});
    EXPECT_EQ(bare.buttonText, "");
    EXPECT_EQ(bare.action, "");
    EXPECT_EQ(bare.showDelaySeconds, 0);
    EXPECT_EQ(bare.popupIntervalHours, 24);
    EXPECT_FALSE(bare.force);
    EXPECT_EQ(bare.miniprogramTitle, std::nullopt);

    const PopupInfo full = PopupInfo::fromJson(QJsonObject{{"name", "n"}, {"image_url", "u"}, {"button_text", "b"},
                                                           {"action", "a"}, {"show_delay_seconds", 2.9},
                                                           {"popup_interval_hours", 48}, {"force", true},
                                                           {"miniprogram_title", "t"}, {"miniprogram_user_name", "gh"},
                                                           {"miniprogram_path", "p"}, {"miniprogram_web_page_url", "w"}});
    // The fraction is cut off, not rounded: 2.9 becomes 2. The round trip below therefore starts
    // from the whole number.
    EXPECT_EQ(full.showDelaySeconds, 2);
    EXPECT_EQ(PopupInfo::fromJson(full.toJson()), full);
    EXPECT_EQ(PopupInfo::fromJson(bare.toJson()), bare);
    // A value of the wrong type is an error, not a reason to fall back on the default of false.
    EXPECT_THROW(PopupInfo::fromJson(QJsonObject{{"name", "n"}, {"image_url", "u"}, {"force", "yes"}}), JsonFormatError);
}

TEST(PopupApi, DevelopmentRoutesServeTheEditorsPopups)
{
    BackendTestContext ctx;
    const auto dev = startDevApi(ctx.backend);
    PopupApiService api(ctx.client());

    const auto enter = runTask(api.getPopups("dubbing", "enter"));
    ASSERT_TRUE(enter.isOk()) << enter.toString().toStdString();
    ASSERT_EQ(enter.value().size(), 1);
    const PopupInfo& offer = enter.value().first();
    EXPECT_FALSE(offer.buttonText.isEmpty());
    EXPECT_TRUE(offer.action.startsWith("jump_page@"));
    const auto exit = runTask(api.getPopups("dubbing", "exit"));
    ASSERT_TRUE(exit.isOk());
    ASSERT_EQ(exit.value().size(), 1);
    EXPECT_TRUE(exit.value().first().buttonText.isEmpty());
    // A page without popups is a success with an empty list, which a caller can tell apart from a
    // failed request.
    const auto none = runTask(api.getPopups("home", "enter"));
    ASSERT_TRUE(none.isOk());
    EXPECT_TRUE(none.value().isEmpty());

    // The picture is served as an image.
    ASSERT_TRUE(offer.imageUrl.startsWith(ctx.backend.baseUrl()));
    PopupImage image(ctx.container.read(pictureLoaderProvider), offer.imageUrl, 300);
    // The picture loads asynchronously, so wait until it leaves the loading state; either outcome
    // ends the wait and the next line tells which it was.
    ASSERT_TRUE(QTest::qWaitFor([&] { return image.state() != PopupImage::State::loading; }, 10000));
    EXPECT_EQ(image.state(), PopupImage::State::loaded);
}

// ---------------------------------------------------------------------------
// The popup view and its actions.

TEST(PopupDialogTest, ButtonActsAndThePictureIsInert)
{
    PopupFixture f;
    f.ctx.backend.onResponse("GET", "/img/a.png", FakeResponse{200, {}, true, {{"Content-Type", "image/png"}}, pngBytes()});
    f.serve(QJsonArray{popup("a", {{"image_url", f.ctx.backend.baseUrl() + "/img/a.png"},
                                   {"button_text", "去看看"},
                                   {"action", "jump_page@/help?tab=lumbix"}})});
    // Started, not run to its end: the check stays pending while the popup is open, and the clicks
    // below are what let it finish.
    auto run = startTask(f.manager().check(f.router->view(), "dubbing", "enter"));
    ASSERT_TRUE(QTest::qWaitFor([] { return popupView() != nullptr; }, 10000));
    PopupDialog* view = popupView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->image()->state() == PopupImage::State::loaded; }, 10000));
    // 390 wide: the content is 374 wide, the picture follows its 84 x 100 shape.
    EXPECT_EQ(view->image()->size(), QSize(374, 445));

    // Back requests and a click on the picture do nothing.
    f.router->handleBackRequest();
    QTest::mouseClick(view->image(), Qt::LeftButton);
    // Lets queued events run first, so a close that was merely posted would be noticed by the
    // checks that follow.
    QCoreApplication::processEvents();
    EXPECT_EQ(popupView(), view);
    EXPECT_EQ(f.router->depth(), 1);

    auto* button = view->findChild<QPushButton*>(QStringLiteral("popupActionButton"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), "去看看");
    EXPECT_GE(button->height(), 44);
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->currentRouteName() == QStringLiteral("help"); }, 5000));
    EXPECT_FALSE(run.done()); // waits for the pushed page
    // Leaving the help page completes the action, and with it the check that was awaiting the
    // popup.
    f.router->pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.done(); }, 5000));
    EXPECT_EQ(popupOverlay(), nullptr);
}

TEST(PopupDialogTest, PictureActsWithoutButtonAndTheLogoStandsIn)
{
    PopupFixture f;
    f.ctx.backend.onResponse("GET", "/img/missing.png", FakeResponse::error(404, "not_found_error"));
    // "jump_url@" with nothing after it only closes.
    f.serve(QJsonArray{popup("b", {{"image_url", f.ctx.backend.baseUrl() + "/img/missing.png"}, {"action", "jump_url@"}}),
                       popup("c", {{"action", "jump_url@https://example.com/a"}})});
    // Both entries belong to one check and are shown in turn: "c" appears only after "b" has been
    // closed, hence the waits on the popup's name and not just on its presence.
    auto run = startTask(f.manager().check(f.router->view(), "dubbing", "enter"));
    ASSERT_TRUE(QTest::qWaitFor([] { return popupView() && popupView()->info().name == "b"; }, 10000));
    PopupDialog* view = popupView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->image()->state() == PopupImage::State::failed; }, 10000));
    EXPECT_EQ(view->image()->size(), QSize(374, 180));
    // With no button text no button is built, and the picture itself becomes the control that runs
    // the action.
    EXPECT_EQ(view->findChild<QPushButton*>(QStringLiteral("popupActionButton")), nullptr);
    QTest::mouseClick(view->image(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return popupView() && popupView()->info().name == "c"; }, 5000));
    EXPECT_EQ(f.router->depth(), 1);

    // The second one opens the web page with its address; its cross only closes.
    view = popupView();
    QTest::keyClick(view->image(), Qt::Key_Space); // the picture takes the keyboard too
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->currentRouteName() == QStringLiteral("webView"); }, 5000));
    f.router->pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return run.done(); }, 5000));

    f.serve(QJsonArray{popup("d", {{"action", "jump_url@https://example.com/d"}, {"force", true}})});
    auto again = startTask(f.manager().check(f.router->view(), "dubbing", "enter"));
    ASSERT_TRUE(QTest::qWaitFor([] { return popupView() != nullptr; }, 10000));
    auto* close = popupView()->findChild<QToolButton*>(QStringLiteral("popupClose"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->accessibleName(), "关闭");
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.done(); }, 5000));
    // The depth is still 1 although the popup carries a web address, so the cross did not run the
    // action.
    EXPECT_EQ(f.router->depth(), 1);
}

// Up to 520 the content is the window less 16, so 520 gives 504 and 390 gives 374. From 521 on it
// is a fixed 420, which makes it narrower just above the limit than at it.
TEST(PopupDialogTest, ContentWidth)
{
    EXPECT_EQ(PopupDialog::contentWidth(1280), 420);
    EXPECT_EQ(PopupDialog::contentWidth(521), 420);
    EXPECT_EQ(PopupDialog::contentWidth(520), 504);
    EXPECT_EQ(PopupDialog::contentWidth(390), 374);
}

struct ActionCase {
    const char* name;
    QString action;
    QJsonObject extra;
    // May be left empty, in which case nothing is prepared; verify is called unconditionally and
    // so must be set in each row.
    std::function<void(PopupFixture&)> prepare;
    std::function<void(PopupFixture&, const LogCapture&, const QList<QPair<QString, QVariantMap>>&)> verify;
};

class PopupAction : public ::testing::TestWithParam<ActionCase> {};

TEST_P(PopupAction, RunsAndCloses)
{
    const ActionCase& c = GetParam();
    PopupFixture f;
    QList<QPair<QString, QVariantMap>> wechatCalls;
    // Records the call and answers true, as a WeChat side that accepts would. It is set before the
    // dialog opens, so no call can be missed.
    MethodChannel::setHandler(QStringLiteral("wechat_sdk"),
                              [&wechatCalls](QString method, QVariantMap arguments) -> QCoro::Task<QVariant> {
                                  wechatCalls.append({method, arguments});
                                  co_return QVariant(true);
                              });
    if (c.prepare)
        c.prepare(f);
    QJsonObject extra = c.extra;
    extra.insert("action", c.action);
    PopupInfo info = PopupInfo::fromJson(popup("act", extra));
    // Begins after the fixture is built, so start-up messages do not count; the empty-action row
    // requires that no line at all is logged from here on.
    LogCapture log;
    // Opens the dialog without the manager, so no interval, stamp or delay plays a part in these
    // rows.
    OverlayDialog* overlay = PopupDialog::open(f.router->topPage(), f.container(), info);
    // The overlay may be deleted while the action runs. The guard then turns null, which counts as
    // closed just as a finished overlay does.
    QPointer<OverlayDialog> guard(overlay);
    auto* view = qobject_cast<PopupDialog*>(overlay->content());
    ASSERT_TRUE(view);
    runTask(view->handleAction());
    EXPECT_TRUE(!guard || guard->isFinished());
    EXPECT_EQ(f.router->depth(), 1); // none of these opens a page
    c.verify(f, log, wechatCalls);
}

// Rows with an empty verify rely on the checks shared by the whole table: the popup has closed and
// the router is still at its root page.
INSTANTIATE_TEST_SUITE_P(
    Table, PopupAction,
    ::testing::Values(
        ActionCase{"ConsoleRefused", "jump_page@/rcsp-test", {}, {},
                   [](PopupFixture&, const LogCapture& log, const auto&) {
                       EXPECT_TRUE(log.has("/rcsp-test"));
                   }},
        ActionCase{"DeviceSendRefused", "jump_page@/device-send", {}, {}, [](auto&, const auto&, const auto&) {}},
        ActionCase{"WorkPlayerRefused", "jump_page@/work-player", {}, {}, [](auto&, const auto&, const auto&) {}},
        ActionCase{"EmptyPathOnlyCloses", "jump_page@", {}, {}, [](auto&, const auto&, const auto&) {}},
        ActionCase{"EmptyActionOnlyCloses", "", {}, {},
                   [](PopupFixture& f, const LogCapture& log, const auto& calls) {
                       EXPECT_TRUE(log.lines.isEmpty());
                       EXPECT_TRUE(calls.isEmpty());
                       EXPECT_TRUE(f.opener->opened.isEmpty());
                   }},
        ActionCase{"CustomerServiceOpened", "jump_online_customer_service", {},
                   [](PopupFixture& f) {
                       AppSetting s;
                       s.wechatCustomerServiceLink = QStringLiteral("https://work.example.com/kf");
                       f.container().read(appSettingProvider)->set(s);
                   },
                   [](PopupFixture& f, const auto&, const auto&) {
                       EXPECT_EQ(f.opener->opened, QList<QUrl>{QUrl("https://work.example.com/kf")});
                       EXPECT_TRUE(f.toasts->shown.isEmpty());
                   }},
        ActionCase{"CustomerServiceFailed", "jump_online_customer_service", {},
                   [](PopupFixture& f) { f.opener->answer = false; },
                   [](PopupFixture& f, const auto&, const auto&) {
                       EXPECT_EQ(f.toasts->shown, QStringList{"联系微信客服失败，请确保您已经安装微信"});
                   }},
        ActionCase{"StoreToRate", "jump_store_to_rate_app", {}, {},
                   [](PopupFixture& f, const auto&, const auto&) {
                       EXPECT_EQ(f.opener->opened, QList<QUrl>{QUrl("https://store.example/vemora")});
                   }},
        ActionCase{"OpenMiniProgram", "jump_to_wechat_miniprogram",
                   {{"miniprogram_user_name", "gh_1"}, {"miniprogram_path", "pages/index"}}, {},
                   [](PopupFixture&, const auto&, const QList<QPair<QString, QVariantMap>>& calls) {
                       // The launch may reach the channel after the action itself has returned, so
                       // it is waited for; the share row can look at its call at once.
                       ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.isEmpty(); }, 5000));
                       EXPECT_EQ(calls[0].first, "launchMiniProgram");
                       EXPECT_EQ(calls[0].second.value("userName"), "gh_1");
                       EXPECT_EQ(calls[0].second.value("path"), "pages/index");
                   }},
        ActionCase{"ShareMiniProgram", "share_miniprogram_to_wechat", {{"miniprogram_path", "pages/a"}}, {},
                   [](PopupFixture&, const auto&, const QList<QPair<QString, QVariantMap>>& calls) {
                       ASSERT_EQ(calls.size(), 1);
                       EXPECT_EQ(calls[0].first, "shareMiniProgram");
                       const QVariantMap& card = calls[0].second;
                       EXPECT_EQ(card.value("title"), "Vemora");
                       EXPECT_EQ(card.value("path"), "pages/a");
                       EXPECT_EQ(card.value("userName"), ""); // absent: empty, not the default account
                       EXPECT_EQ(card.value("webPageUrl"), "");
                       EXPECT_EQ(card.value("description"), "Vemora试听");
                       EXPECT_FALSE(card.value("thumbData").toByteArray().isEmpty());
                   }},
        ActionCase{"UnknownLogged", "do_something", {}, {},
                   [](PopupFixture&, const LogCapture& log, const auto&) {
                       EXPECT_TRUE(log.has("未知 popup action: do_something"));
                   }}),
    CaseNameOf());

TEST(PopupDialogTest, WithoutAWechatSideTheMiniProgramActionsFailLoggedAndClose)
{
    // No channel handler is registered here, so both calls have nobody to answer them.
    PopupFixture f;
    LogCapture log;
    for (const char* action : {"jump_to_wechat_miniprogram", "share_miniprogram_to_wechat"}) {
        SCOPED_TRACE(action);
        PopupInfo info = PopupInfo::fromJson(popup("w", {{"action", action}}));
        QPointer<OverlayDialog> overlay = PopupDialog::open(f.router->topPage(), f.container(), info);
        runTask(qobject_cast<PopupDialog*>(overlay->content())->handleAction());
        EXPECT_TRUE(!overlay || overlay->isFinished());
    }
    // Both failures may be logged after their actions have returned, so the capture has to outlive
    // the loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("launchMiniProgram") && log.has("shareMiniProgram"); }, 5000));
}

// The chat and the store page are opened by the system's opener, which may
// answer only once the browser it started lets it go: the popup is gone as
// the action starts, and the opener's failure is still told.
TEST(PopupDialogTest, AnActionLeavingTheAppClosesThePopupAsItStarts)
{
    for (const char* action : {"jump_online_customer_service", "jump_store_to_rate_app"}) {
        SCOPED_TRACE(action);
        // A new fixture for each action, so the recorded links and toasts of one do not count for
        // the other.
        PopupFixture f;
        AppSetting s;
        s.wechatCustomerServiceLink = QStringLiteral("https://work.example.com/kf");
        f.container().read(appSettingProvider)->set(s);
        // Holding keeps the opener's answer back until release, which opens a window in which the
        // popup must already be closed while the action is still running.
        f.opener->hold = true;
        f.opener->answer = false;
        QPointer<OverlayDialog> overlay = PopupDialog::open(f.router->topPage(), f.container(),
                                                            PopupInfo::fromJson(popup("p", {{"action", action}})));
        auto run = startTask(qobject_cast<PopupDialog*>(overlay->content())->handleAction());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.opener->opened.isEmpty(); }, 5000));
        EXPECT_TRUE(!overlay || overlay->isFinished());
        EXPECT_FALSE(run.done());
        f.opener->release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return run.done(); }, 5000));
        if (QLatin1String(action) == QLatin1String("jump_online_customer_service")) {
            EXPECT_EQ(f.toasts->shown, QStringList{"联系微信客服失败，请确保您已经安装微信"});
        }
        EXPECT_EQ(f.opener->opened.size(), 1);
    }
}

// The action alone, with the pages it opens recorded instead of a router.
TEST(PopupActionRunner, OpensOnlyWhatTheActionNamesAndOnlyAllowedPages)
{
    // Prefixes tell the two ways of opening apart, so a web address sent to the router, or the
    // reverse, fails the comparison.
    struct RecordingPages : PopupActionPages {
        QCoro::Task<> openWebPage(QString address) override
        {
            opened << QStringLiteral("web:") + address;
            co_return;
        }
        bool mayOpen(const QString& location) const override { return !location.startsWith(QStringLiteral("/rcsp")); }
        QCoro::Task<> openLocation(QString location) override
        {
            opened << QStringLiteral("page:") + location;
            co_return;
        }
        QStringList opened;
    };
    BackendTestContext ctx;
    LogCapture log;
    const std::pair<const char*, QStringList> cases[] = {
        {"jump_url@https://example.com/a", {"web:https://example.com/a"}},
        {"jump_url@", {}},
        {"jump_page@/help?tab=lumbix", {"page:/help?tab=lumbix"}},
        {"jump_page@/rcsp-test", {}},
        {"jump_page@", {}},
        {"", {}},
        {"do_something", {}},
    };
    for (const auto& [action, expected] : cases) {
        SCOPED_TRACE(action);
        // Fresh for each action, while the log is shared by all of them and is examined only after
        // the loop.
        RecordingPages pages;
        PopupInfo info;
        info.action = QString::fromLatin1(action);
        runTask(runPopupAction(ctx.container, pages, info));
        EXPECT_EQ(pages.opened, expected);
    }
    EXPECT_TRUE(log.has("/rcsp-test"));
    EXPECT_TRUE(log.has("未知 popup action: do_something"));
}

// ---------------------------------------------------------------------------
// Page events from the root page stack.

TEST(PopupRouteObserverTest, TheEditorRaisesEnterAndExitAndTabsRaiseNothing)
{
    PopupFixture f;
    RecordedPresent present(f);
    f.ctx.backend.on("GET", "/api/v1/config/popups", [](const FakeExchangePtr& ex) {
        const QString event = ex->request().query.queryItemValue("event");
        // The popup is named after the event, so the recorded names reveal which events arrived
        // and in what order. An interval of 0 keeps the stamp filter from hiding any of them.
        ex->respond(FakeResponse::json(200, QJsonArray{popup(event, {{"popup_interval_hours", 0}})}));
    });
    auto asked = [&] {
        QStringList out;
        for (const RecordedRequest& r : f.ctx.backend.requests()) {
            if (r.path == QLatin1String("/api/v1/config/popups"))
                out << r.query.queryItemValue("page") + "/" + r.query.queryItemValue("event");
        }
        return out;
    };
    f.router->go(QStringLiteral("/profile")); // a tab: not pushed on the root stack
    auto pushed = f.router->push(QStringLiteral("dubbing"));
    // The enter popup must have been handled before the page is popped, or the order expected at
    // the end would not be certain.
    ASSERT_TRUE(QTest::qWaitFor([&] { return present.shown.size() == 1; }, 5000));
    f.router->pop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return present.shown.size() == 2; }, 5000));
    auto other = f.router->push(QStringLiteral("settings"));
    f.router->pop();
    // Nothing is expected to happen for the settings page, so there is no condition to wait on; a
    // few rounds of events give an unwanted request the chance to appear.
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_EQ(asked(), (QStringList{"dubbing/enter", "dubbing/exit"}));
    EXPECT_EQ(present.shown, (QStringList{"enter", "exit"}));
}

TEST(PopupRouteObserverTest, AnExitPopupShowsOverThePageBelow)
{
    PopupFixture f;
    f.ctx.backend.on("GET", "/api/v1/config/popups", [](const FakeExchangePtr& ex) {
        // Entering gets an empty list, so the only popup that can turn up is the one for leaving.
        const bool exit = ex->request().query.queryItemValue("event") == QLatin1String("exit");
        ex->respond(FakeResponse::json(200, exit ? QJsonArray{popup("bye")} : QJsonArray{}));
    });
    QWidget* shell = f.router->topPage();
    auto pushed = f.router->push(QStringLiteral("dubbing"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ctx.backend.requestCount("/api/v1/config/popups") == 1; }, 5000));
    f.router->pop();
    ASSERT_TRUE(QTest::qWaitFor([] { return popupOverlay() != nullptr; }, 10000));
    EXPECT_EQ(f.router->topPage(), shell);
    // The editor page is gone by now, so the overlay has to hang on the host of the page below it.
    EXPECT_EQ(popupOverlay()->parentWidget(), OverlayDialog::hostFor(shell));
}
