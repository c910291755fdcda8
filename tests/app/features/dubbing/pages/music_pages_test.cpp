/*
 * Drives the music picker and the local upload page as a user would, with clicks, keys, wheel and
 * mouse events, and checks what they show, request and answer. `MusicFrame` builds the router over
 * a fake backend, file dialog, player and toast recorder; `UploadFrame` adds a picker already open
 * on the user tab and temporary files. A test changes the fake data or the remembered UI state
 * first, then opens the picker, because the page reads them while it opens and loads. What the
 * picker answers lands in a shared optional that stays empty while it is open. Loading and closing
 * need the event loop, so tests wait on a condition with a time limit.
 */
#include "api_traffic.h"
#include "fake_backend/backend_test_context.h"
#include "fake_backend/music_routes.h"
#include "fake_platform/fake_file_selector.h"
#include "fake_platform/fake_url_audio_player.h"
#include "frame_fixture.h"
#include "qcoro_test_helpers.h"

#include "features/auth/pages/captcha_page.h"
#include "features/auth/pages/login_page.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/widgets/captcha_input_widget.h"
#include "features/dubbing/pages/select_music_page.h"
#include "features/dubbing/pages/select_music_page_parts.h"
#include "features/dubbing/pages/upload_local_music_page.h"
#include "features/dubbing/providers/featured_music_provider.h"
#include "features/dubbing/providers/select_music_ui_state_provider.h"
#include "features/dubbing/providers/user_music_provider.h"
#include "features/dubbing/widgets/music_list_item.h"
#include "features/dubbing/widgets/upload_progress_dialog.h"
#include "shared/core/router/app_router.h"
#include "shared/services/file_selector_provider.h"
#include "shared/services/music_player.h"
#include "shared/services/toast_service.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/theme_installer.h"
#include "shared/widgets/toast.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include "contrast.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;
using select_music::MusicRow;

namespace {

// Builds one track as the backend would send it. An empty `category` leaves `category_id` out
// altogether instead of sending an empty string, which is how the user's own tracks are made.
QJsonObject track(const QString& id, const QString& name, const QString& url, const QString& category = {})
{
    QJsonObject o{{"id", id}, {"name", name}, {"audio_url", url}};
    if (!category.isEmpty())
        o.insert("category_id", category);
    return o;
}

// Toasts as the page asks for them, with their duration.
class RecordingToasts : public ToastService {
public:
    using ToastService::show;
    // Nothing is drawn; the text and duration are only appended in call order, so `shown.last()`
    // is the newest toast. The using-declaration above keeps the base class's other `show`
    // overloads callable, which this override would otherwise hide.
    void show(const QString& text, std::chrono::milliseconds duration) override { shown.append({text, duration}); }
    QList<QPair<QString, std::chrono::milliseconds>> shown;
    bool has(const QString& text) const
    {
        return std::any_of(shown.begin(), shown.end(), [&](const auto& t) { return t.first == text; });
    }
};

// The application's router in a window over the fake backend with the music
// routes, a fake file dialog and a player that plays nothing.
struct MusicFrame {
    // Members are initialised in the order they stand here. `ctx` comes first because `music` and
    // `frame` are built from it, and the fakes come before `frame` because its setup callback uses
    // them.
    BackendTestContext ctx;
    std::shared_ptr<FakeMusicLibrary> music = installMusicRoutes(ctx.backend);
    std::shared_ptr<FakeFileSelector> files = std::make_shared<FakeFileSelector>();
    std::shared_ptr<FakeUrlAudioPlayer> player = std::make_shared<FakeUrlAudioPlayer>();
    std::shared_ptr<RecordingToasts> toasts = std::make_shared<RecordingToasts>();
    FrameFixture frame;
    // Taken from `frame`, so it has to stay declared after it.
    AppRouter* router = &frame.router();
    std::shared_ptr<AuthNotifier> auth;

    // Tokens, fake data and provider overrides are put in by the callback, and only afterwards
    // does the body attach the frame, go to the home page and read the auth provider. `signedIn`
    // therefore decides the state that the auth start-up finds.
    explicit MusicFrame(bool signedIn, bool dark = false)
        : frame(ctx, [&](Container& c) {
              installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
              // The token has an hour left, so it does not run out during a test. Without it the
              // start-up finds nobody signed in.
              if (signedIn)
                  ctx.storeTokens(makeJwtExpiringIn(3600), QStringLiteral("refresh"));
              music->categories =
                  QJsonArray{QJsonObject{{"id", "c1"}, {"name", "轻快"}}, QJsonObject{{"id", "c2"}, {"name", "抒情"}}};
              // `c1` holds f1 and f2, `c2` holds f3. f2 has an empty address on purpose: the
              // picker must still be able to answer with it.
              music->tracks = QJsonArray{track("f1", "晨光", "https://cdn.example/f1.mp3", "c1"),
                                         track("f2", "无声", "", "c1"),
                                         track("f3", "夜曲", "https://cdn.example/f3.mp3", "c2")};
              music->userTracks = QJsonArray{track("u1", "我的一", "https://cdn.example/u1.mp3"),
                                             track("u2", "我的二", "https://cdn.example/u2.mp3"),
                                             track("u3", "我的三", "https://cdn.example/u3.mp3")};
              c.overrideWithValue<ToastService>(toastServiceProvider, toasts);
              c.overrideWithValue<FileSelector>(fileSelectorProvider, files);
              c.overrideWithValue<UrlAudioPlayer>(urlAudioPlayerProvider, player);
          })
    {
        frame.attach();
        router->go(QStringLiteral("/home"));
        auth = ctx.container.read(authProvider);
        // Waits for the auth start-up to end, so that no page is opened while the sign-in state is
        // still undecided.
        runTask(auth->initialized());
    }

    // Counts the recorded requests for a path. `queryPart` is looked for as a substring of the
    // decoded query, so `category_id=c1` would also count a query for `c12`; an empty part counts
    // every request for the path.
    int requests(const QString& path, const QString& queryPart = {}) const
    {
        int n = 0;
        for (const auto& r : ctx.backend.requests(path))
            if (queryPart.isEmpty() || r.query.toString(QUrl::FullyDecoded).contains(queryPart))
                ++n;
        return n;
    }

    // Opens the picker; the result lands in `result` (empty while open).
    SelectMusicPage* openPicker(std::shared_ptr<std::optional<std::any>> result)
    {
        // The lambda captures nothing and takes both values as parameters: a coroutine copies its
        // parameters into its own frame, while captures would die with the lambda object. The
        // shared pointer keeps the optional alive for as long as the push is waiting.
        auto run = [](AppRouter* r, std::shared_ptr<std::optional<std::any>> out) -> QCoro::Task<> {
            *out = co_await r->push(QStringLiteral("musicPicker"));
        };
        // Not awaited, as the push ends only when the picker is left. The coroutine runs up to its
        // first suspension inside this call, so the page can be read from the router straight
        // afterwards.
        run(router, result);
        return qobject_cast<SelectMusicPage*>(router->topPage());
    }

    // Waits up to 5 s for a page of type `T` to be on top and gives null if none comes, so callers
    // assert on the result before using it.
    template<typename T>
    T* waitTop()
    {
        return QTest::qWaitFor([&] { return qobject_cast<T*>(router->topPage()) != nullptr; }, 5000)
            ? qobject_cast<T*>(router->topPage())
            : nullptr;
    }
};

// Rows on a hidden tab or category page are left out, because `isVisibleTo` looks at the ancestors
// up to the window. Rows whose `leaving` property is set are skipped as well, so a deleted track
// stops counting as soon as it is marked. Rows merely scrolled out of view do count.
QList<MusicRow*> visibleRows(QWidget* root)
{
    QList<MusicRow*> out;
    for (MusicRow* row : root->findChildren<MusicRow*>())
        if (row->isVisibleTo(root->window()) && !row->property("leaving").toBool())
            out.append(row);
    return out;
}

// Searches again on each poll, so rows created while waiting are found. If two visible rows share
// a name, the last one is returned; after 5 s without a match the answer is null.
MusicRow* waitRow(QWidget* root, const QString& name)
{
    MusicRow* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            for (MusicRow* row : visibleRows(root))
                if (row->name() == name)
                    found = row;
            return found != nullptr;
        },
        5000);
    return shown ? found : nullptr;
}

// Finds a descendant by object name and type at any depth, without waiting. Null means that
// nothing of that name and type exists at this moment.
template<typename T = QAbstractButton>
T* child(QWidget* root, const char* name)
{
    return root->findChild<T*>(QString::fromLatin1(name));
}

// The assertion leaves only this helper, not the test that called it. A missing button is thus
// recorded as a failure while the test goes on to its next line.
void clickButton(QWidget* root, const char* name)
{
    auto* b = child(root, name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
}

// Types into a field the way a keyboard (or an input method) does, one character a key event.
void typeText(QLineEdit* field, const QString& text)
{
    // The key code is unknown, so the field has to take the character from the event's text.
    // `sendEvent` delivers at once: when the loop ends the whole text is in the field and no timer
    // has had a chance to fire in between.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(field, &release);
    }
}

// Clicks 40 px from the left at half height, on the row's own area instead of its play button,
// which is what picks the track.
void tapRow(MusicRow* row) { QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(40, row->height() / 2)); }

// Asks for the deletion dialog through a context menu event, without the wait of a held press. The
// held press itself is covered by the slow drag test.
void longPress(MusicRow* row)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(40, 10));
    QApplication::sendEvent(row, &event);
}

// Waits for a dialog over the page, then looks for the button once. Null means either that no
// dialog came within 5 s or that the dialog has no button of that name.
QAbstractButton* dialogButton(QWidget* page, const char* name)
{
    OverlayDialog* dialog = nullptr;
    if (!QTest::qWaitFor([&] { return (dialog = OverlayDialog::topmost(page)) != nullptr; }, 5000))
        return nullptr;
    return dialog->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

// Gives nullopt both while the picker is still open and when it closed without a choice. Tests
// that must tell these apart first wait for `result->has_value()`.
std::optional<SelectMusicResult> resultOf(const std::optional<std::any>& result)
{
    if (!result)
        return std::nullopt;
    if (const auto* r = std::any_cast<SelectMusicResult>(&*result))
        return *r;
    return std::nullopt;
}

// Checks that the window's texts and controls stand out, and saves its
// picture when VEMORA_SCREENSHOT_DIR names a folder.
void savePicture(QWidget* widget, const QString& name)
{
    // Lets pending layout and paint work finish, so the picture shows the state the test has just
    // reached.
    QCoreApplication::processEvents();
    QWidget* window = widget->window();
    const QImage shot = window->grab().toImage();
    // The readability check runs on every call; only saving the file depends on the environment
    // variable.
    test::expectReadable(window, shot, name);
    const QString dir = qEnvironmentVariable("VEMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    shot.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

// ---------------------------------------------------------------------------
// The picker.

TEST(MusicPicker, FirstOpeningSelectsTheFirstCategoryAndLoadsOnlyItsList)
{
    MusicFrame f(false);
    auto result = std::make_shared<std::optional<std::any>>();
    SelectMusicPage* page = f.openPicker(result);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->currentTabIndex(), 0);
    ASSERT_NE(waitRow(page, QStringLiteral("晨光")), nullptr);
    // One request for c1 and none for c2 or the user's list: what is not in front is not loaded
    // ahead of time.
    EXPECT_EQ(f.requests("/api/v1/bgm", "category_id=c1"), 1);
    EXPECT_EQ(f.requests("/api/v1/bgm", "category_id=c2"), 0);
    EXPECT_EQ(f.requests("/api/v1/user-bgm"), 0);
    EXPECT_EQ(f.ctx.container.read(featuredMusicUiProvider)->state().selectedCategoryId, QStringLiteral("c1"));
}

TEST(MusicPicker, ARememberedCategoryNoLongerListedShowsAndLoadsTheFirst)
{
    MusicFrame f(false);
    // Set before the picker opens, as a leftover from an earlier visit. `gone` matches neither c1
    // nor c2, so the page has to fall back to c1 and must not ask for an unknown id.
    f.ctx.container.read(featuredMusicUiProvider)->selectCategory(QStringLiteral("gone"));
    auto result = std::make_shared<std::optional<std::any>>();
    SelectMusicPage* page = f.openPicker(result);
    ASSERT_NE(page, nullptr);
    ASSERT_NE(waitRow(page, QStringLiteral("晨光")), nullptr);
    EXPECT_EQ(f.requests("/api/v1/bgm", "category_id=c1"), 1);
    EXPECT_EQ(f.requests("/api/v1/bgm", "category_id=c2"), 0);
}

// The remembered featured offset is applied when the list first shows with its tracks, even when
// the picker opens on the other tab and the featured list loads out of sight.
TEST(MusicPicker, TheRememberedFeaturedOffsetIsRestoredWhenTheListFirstShows)
{
    MusicFrame f(false);
    QJsonArray many;
    // Forty rows make the list tall enough to be scrolled to 300; with the usual few tracks the
    // scroll bar would stop short of that.
    for (int i = 0; i < 40; ++i)
        many.append(track(QStringLiteral("m%1").arg(i), QStringLiteral("曲%1").arg(i),
                          QStringLiteral("https://cdn.example/m%1.mp3").arg(i), QStringLiteral("c1")));
    f.music->tracks = many;
    auto memory = f.ctx.container.read(selectMusicUiStateProvider);
    memory->setFeaturedScrollOffset(300);
    // Opens on the user tab, so the featured list gets its tracks while hidden. That is the case
    // where an offset could be applied before the list has its real height and be lost.
    memory->setMainTabIndex(1);
    f.ctx.container.read(featuredMusicUiProvider)->selectCategory(QStringLiteral("c1"));
    auto result = std::make_shared<std::optional<std::any>>();
    SelectMusicPage* page = f.openPicker(result);
    ASSERT_NE(page, nullptr);
    // The request is sent although the other tab is in front.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.requests("/api/v1/bgm", "category_id=c1") == 1; }, 5000));
    // The list has its tracks while the user tab is in front.
    auto tracks = f.ctx.container.read(bgmForCategoryProvider, QStringLiteral("c1"));
    // A counted request does not mean its answer has been taken up, so this waits on the
    // provider's state as well.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto* loaded = std::get_if<BgmListLoaded>(&tracks->state());
            return loaded && !loaded->bgmList.isEmpty();
        },
        5000));
    // Gives the page time to turn the loaded tracks into rows before the tab is switched.
    ASSERT_TRUE(waitForPostedEvents(2));
    clickButton(page, "featuredSegment");
    MusicRow* row = waitRow(page, QStringLiteral("曲0"));
    ASSERT_NE(row, nullptr);
    auto* pages = child<QWidget>(page, "categoryPages");
    QScrollArea* list = nullptr;
    // Several category pages may each have a scroll area. The wanted one is on screen and has
    // something to scroll.
    for (auto* area : pages->findChildren<QScrollArea*>())
        if (area->isVisible() && area->verticalScrollBar()->maximum() > 0)
            list = area;
    ASSERT_NE(list, nullptr);
    // Polls, because the scroll range may be settled only after the first row is found. The final
    // value is printed if 300 is never reached.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list->verticalScrollBar()->value() == 300; }, 3000))
        << list->verticalScrollBar()->value();
}

TEST(MusicPicker, ReopeningOnTheRememberedUserTabShowsItAtOnceAndReloadsTheList)
{
    MusicFrame f(true);
    auto user = f.ctx.container.read(userMusicProvider);
    // The list is already loaded before the picker opens, which makes the count 1. Opening the
    // picker has to raise it to 2, so cached tracks do not replace a reload.
    runTask(user->load());
    EXPECT_EQ(f.requests("/api/v1/user-bgm"), 1);
    f.ctx.container.read(selectMusicUiStateProvider)->setMainTabIndex(1);
    auto result = std::make_shared<std::optional<std::any>>();
    SelectMusicPage* page = f.openPicker(result);
    ASSERT_NE(page, nullptr);
    // Read before the event loop turns again. A running tab animation would give a position below
    // 1.0 here.
    EXPECT_EQ(page->currentPage(), 1.0); // no tab animation
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.requests("/api/v1/user-bgm") == 2; }, 5000));
    ASSERT_NE(waitRow(page, QStringLiteral("我的三")), nullptr);
    EXPECT_EQ(page->userRowIds(), (QStringList{"u1", "u2", "u3"}));
    EXPECT_TRUE(child<QWidget>(page, "uploadLocalMusicButton")->isVisible());
}

// One way to leave the picker. Exactly one of `row` and `button` is set, and `row` is looked at
// first. `resultName` and `resultUrl` are compared only when `hasResult` is true.
struct PickCase {
    const char* name;
    const char* row;     // the row tapped; null for a button
    const char* button;  // the button clicked
    bool hasResult;
    const char* resultName;
    const char* resultUrl;
};

class PickerResults : public ::testing::TestWithParam<PickCase> {};

// Starts a preview, leaves in the given way, then checks the answer and that the player was
// stopped.
TEST_P(PickerResults, EveryWayOutAnswersWhatItShould)
{
    const PickCase c = GetParam();
    MusicFrame f(false);
    auto result = std::make_shared<std::optional<std::any>>();
    SelectMusicPage* page = f.openPicker(result);
    ASSERT_NE(waitRow(page, QStringLiteral("晨光")), nullptr);
    // A preview runs; every way out stops it.
    QTest::mouseClick(waitRow(page, QStringLiteral("晨光"))->playButton(), Qt::LeftButton);
    // Joins the calls because an entry may hold more than the bare word `play`; the stops below
    // are counted as entries equal to `stop`.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.player->calls.join(' ').contains("play"); }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return waitRow(page, QStringLiteral("晨光"))->playButton()->showsPlaying(); }, 5000));
    // Stops may already have been recorded while the preview started, so only a count above this
    // one proves that leaving stopped it.
    const int stopsBefore = f.player->calls.count(QStringLiteral("stop"));
    if (c.row)
        tapRow(waitRow(page, QString::fromUtf8(c.row)));
    else
        clickButton(page, c.button);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 5000));
    const auto picked = resultOf(*result);
    // `Back` also fills the optional, but not with a `SelectMusicResult`. "No music" answers with
    // a result whose name and address are empty, so the caller can tell clearing the music from
    // changing nothing.
    EXPECT_EQ(picked.has_value(), c.hasResult);
    if (picked) {
        EXPECT_EQ(picked->name, QString::fromUtf8(c.resultName));
        EXPECT_EQ(picked->audioUrl, QString::fromUtf8(c.resultUrl));
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.player->calls.count(QStringLiteral("stop")) > stopsBefore; }, 5000));
}

// The last argument turns each case's name into the test's suffix, as in
// `Ways/PickerResults.EveryWayOutAnswersWhatItShould/back`. GoogleTest needs these to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Ways, PickerResults,
                         ::testing::Values(PickCase{"noMusic", nullptr, "cancelBgmButton", true, "", ""},
                                           PickCase{"track", "晨光", nullptr, true, "晨光", "https://cdn.example/f1.mp3"},
                                           PickCase{"emptyAddress", "无声", nullptr, true, "无声", ""},
                                           PickCase{"back", nullptr, "backButton", false, "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MusicPicker, SignedOutUserTabPromptsThenSigningInReloadsAndSigningOutClosesThePicker)
{
    MusicFrame f(false);
    auto result = std::make_shared<std::optional<std::any>>();
    SelectMusicPage* page = f.openPicker(result);
    ASSERT_NE(waitRow(page, QStringLiteral("晨光")), nullptr);
    clickButton(page, "userSegment");
    ASSERT_EQ(page->currentTabIndex(), 1);
    // Without an account there is nothing to search or add to, so both the search row and the
    // bottom bar are hidden.
    EXPECT_FALSE(child<QWidget>(page, "searchRow")->isVisible());
    EXPECT_FALSE(child<QWidget>(page, "bottomBar")->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] {
        for (auto* l : page->findChildren<QLabel*>())
            if (l->isVisible() && l->text() == QStringLiteral("登录后可查看我的音乐"))
                return true;
        return false;
    }, 5000));
    // The starting count for the reload check: signing in must make the picker ask for the
    // categories again.
    const int categoryRequests = f.requests("/api/v1/bgm/categories");

    // Sign in from the prompt's button, through the code page.
    f.ctx.backend.onJson("POST", "/api/v1/auth/send-code", 200, QJsonObject{{"resend_after", 60}, {"code_length", 6}});
    f.ctx.backend.onJson("POST", "/api/v1/auth/login", 200,
                         QJsonObject{{"access_token", makeJwtExpiringIn(3600)}, {"refresh_token", "r"},
                                     {"phone_binding_required", false}});
    QPushButton* signIn = nullptr;
    // Looked up by its text among the visible buttons, since the prompt's button is not reached by
    // an object name here.
    for (auto* b : page->findChildren<QPushButton*>())
        if (b->isVisible() && b->text() == QStringLiteral("登录"))
            signIn = b;
    ASSERT_NE(signIn, nullptr);
    QTest::mouseClick(signIn, Qt::LeftButton);
    auto* login = f.waitTop<LoginPage>();
    ASSERT_NE(login, nullptr);
    QTest::keyClicks(login->findChild<QLineEdit*>(QStringLiteral("phoneField")), QStringLiteral("13800138000"));
    QTest::mouseClick(login->findChild<QWidget*>(QStringLiteral("agreementRow")), Qt::LeftButton, {}, QPoint(4, 19));
    clickButton(login, "sendCodeButton");
    auto* code = f.waitTop<CaptchaPage>();
    ASSERT_NE(code, nullptr);
    // No button is pressed after this: the sixth digit completes the code and the page signs in by
    // itself.
    QTest::keyClicks(code->input()->field(), QStringLiteral("123456"));
    // Compares with the old pointer: signing in must lead back to the same picker, with the login
    // and code pages gone from above it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->topPage() == page; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.requests("/api/v1/bgm/categories") > categoryRequests; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.requests("/api/v1/user-bgm") >= 1; }, 5000));
    ASSERT_NE(waitRow(page, QStringLiteral("我的一")), nullptr);
    EXPECT_TRUE(child<QWidget>(page, "bottomBar")->isVisible());

    // A sign-in page pushed over the picker stays when the sign-out closes the picker.
    auto login2 = f.router->push(QStringLiteral("login"));
    ASSERT_NE(f.waitTop<LoginPage>(), nullptr);
    // Signing out may destroy the picker, and a plain pointer would then dangle in the check
    // below.
    QPointer<SelectMusicPage> guard(page);
    runTask(f.auth->localLogout());
    ASSERT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, 5000));
    EXPECT_FALSE(resultOf(*result).has_value());
    // Passes when the page has been destroyed as well as when it lives on but is off the stack.
    EXPECT_FALSE(guard && f.router->isOnStack(guard));
    EXPECT_NE(qobject_cast<LoginPage*>(f.router->topPage()), nullptr);
}

TEST(MusicPicker, DeletionByIdAfterARefreshFailureKeepsTheRowAndNoChangesNothing)
{
    MusicFrame f(true);
    f.ctx.container.read(selectMusicUiStateProvider)->setMainTabIndex(1);
    auto result = std::make_shared<std::optional<std::any>>();
    SelectMusicPage* page = f.openPicker(result);
    ASSERT_NE(waitRow(page, QStringLiteral("我的三")), nullptr);

    // "否" changes nothing.
    longPress(waitRow(page, QStringLiteral("我的二")));
    auto* no = dialogButton(page, "secondaryButton");
    ASSERT_NE(no, nullptr);
    EXPECT_EQ(OverlayDialog::topmost(page)->findChild<QLabel*>("dialogMessage")->text(), QStringLiteral("是否删除我的二"));
    // Plain text keeps a track name that contains markup from being rendered as such in the
    // question.
    EXPECT_EQ(OverlayDialog::topmost(page)->findChild<QLabel*>("dialogMessage")->textFormat(), Qt::PlainText);
    QTest::mouseClick(no, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(page) == nullptr; }, 5000));
    EXPECT_EQ(f.requests("/api/v1/user-bgm/u2"), 0);

    // The last row's dialog stays open while a refresh makes the list shorter.
    longPress(waitRow(page, QStringLiteral("我的三")));
    auto* yes = dialogButton(page, "confirmButton");
    ASSERT_NE(yes, nullptr);
    // u3 moves from index 2 to index 1 while its dialog is open. A deletion that remembered the
    // position would miss; the one by id still hits u3.
    f.music->userTracks.removeAt(1); // u2 went elsewhere
    runTask(f.ctx.container.read(userMusicProvider)->refresh());
    EXPECT_EQ(page->userRowIds(), (QStringList{"u1", "u3"}));
    QTest::mouseClick(yes, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->userRowIds() == QStringList{"u1"}; }, 5000));
    EXPECT_EQ(f.requests("/api/v1/user-bgm/u3"), 1);
    // A row still on its way out has its `leaving` property set and is not counted, so only u1 is
    // left.
    EXPECT_EQ(visibleRows(page).size(), 1);

    // A refused deletion keeps the row and says so for 4 s.
    f.ctx.backend.on("DELETE", "/api/v1/user-bgm/*",
                     [](const FakeExchangePtr& ex) { ex->respond(FakeResponse::error(500, "internal_server_error")); });
    longPress(waitRow(page, QStringLiteral("我的一")));
    QTest::mouseClick(dialogButton(page, "confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.toasts->has(QStringLiteral("删除失败，请重试")); }, 5000));
    EXPECT_EQ(f.toasts->shown.last().second, std::chrono::milliseconds(4000));
    // The row is still listed after the failure message, so the refusal did not take it out of the
    // list.
    EXPECT_EQ(page->userRowIds(), QStringList{"u1"});
}

// A press on one of the user's tracks that moves is a drag of the list,
// however slowly it moves: no deletion question, and no track picked once let
// go. A press held still is the long press that asks.
TEST(MusicPicker, ASlowDragOnAUserTrackIsNeitherALongPressNorATap)
{
    MusicFrame f(true);
    f.ctx.container.read(selectMusicUiStateProvider)->setMainTabIndex(1);
    auto result = std::make_shared<std::optional<std::any>>();
    SelectMusicPage* page = f.openPicker(result);
    MusicRow* row = waitRow(page, QStringLiteral("我的二"));
    ASSERT_NE(row, nullptr);
    // Event time, not real time: every event is stamped 40 ms after the one before, while all are
    // sent at once. With a drag distance of 10 px the moves cover 400 ms of stamped time, which is
    // slow enough to look like a press held still.
    ulong time = 70000;
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), row->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
        event.setTimestamp(time += 40);
        QApplication::sendEvent(row, &event);
    };
    // Recognises the long press timer as the row's direct child that is single-shot and has the
    // long press interval. Gives null when there is none.
    const auto pressTimer = [&]() -> QTimer* {
        for (QTimer* timer : row->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
            if (timer->isSingleShot() && timer->interval() == MusicRow::kLongPressMs)
                return timer;
        return nullptr;
    };

    // Down a pixel at a time, to the drag distance.
    QPoint at(40, 8);
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    QTimer* timer = pressTimer();
    // Active right after the press, which shows that the right timer was found; otherwise the wait
    // below would be over before it began.
    ASSERT_TRUE(timer && timer->isActive());
    for (int i = 0; i < QApplication::startDragDistance(); ++i) {
        at.ry() += 1;
        // During a move no button changes, so `button` is `NoButton` while `buttons` still reports
        // the left one as held.
        send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    }
    // Gone off or stopped: the long press's wait is over either way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !timer->isActive(); }, 5000));
    send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    // The checks below are that nothing happened, so late work is given the time to show up first.
    ASSERT_TRUE(ApiTraffic(f.ctx.container).settle());
    EXPECT_EQ(OverlayDialog::topmost(page), nullptr);
    EXPECT_FALSE(result->has_value());
    EXPECT_EQ(f.router->topPage(), page);

    // Held still.
    send(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(page) != nullptr; }, 5000));
    // Let go only after the dialog is up. This release must not count as a tap, which the empty
    // result at the end confirms.
    send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(OverlayDialog::topmost(page)->findChild<QLabel*>("dialogMessage")->text(),
              QStringLiteral("是否删除我的二"));
    EXPECT_FALSE(result->has_value());
}

TEST(MusicPicker, SearchHidesTheCategoryRowDebouncesAndTheCloseIconEndsOnlyTheCurrentTab)
{
    MusicFrame f(true);
    auto result = std::make_shared<std::optional<std::any>>();
    SelectMusicPage* page = f.openPicker(result);
    ASSERT_NE(waitRow(page, QStringLiteral("晨光")), nullptr);
    auto* row = child<QWidget>(page, "categoryTabRow");
    EXPECT_TRUE(row->isVisible());
    auto* field = child<QLineEdit>(page, "searchField");
    // Measured before typing, to be compared once the category row is hidden.
    const int fieldTop = field->mapTo(page, QPoint(0, 0)).y();
    typeText(field, QStringLiteral("夜"));
    EXPECT_FALSE(row->isVisible());
    // The box being typed into stays where it was: the hidden row keeps its place.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(field->mapTo(page, QPoint(0, 0)).y(), fieldTop);
    // The text is in the field but the delay has not run out, so nothing has been asked yet. Once
    // the row has appeared, exactly one request has gone out.
    EXPECT_EQ(f.requests("/api/v1/bgm", "keyword"), 0);
    ASSERT_NE(waitRow(page, QStringLiteral("夜曲")), nullptr);
    EXPECT_EQ(f.requests("/api/v1/bgm", "keyword"), 1);

    // Swiping to the user tab keeps the text; a search there filters that list.
    QWheelEvent swipe(QPointF(100, 100), QPointF(100, 100), QPoint(), QPoint(-240, 0), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(child<QWidget>(page, "mainPages"), &swipe);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->currentTabIndex() == 1; }, 5000));
    EXPECT_EQ(field->text(), QStringLiteral("夜"));
    typeText(field, QStringLiteral("我"));
    auto user = f.ctx.container.read(userMusicProvider);
    // Both tabs share the one field, so typing adds to what was there: the user tab searches for
    // the two characters together, not just the new one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return user->state().keyword == QStringLiteral("夜我"); }, 5000));
    // The close icon ends the user tab's search only; the library search stays.
    clickButton(page, "clearSearchButton");
    EXPECT_TRUE(field->text().isEmpty());
    // Also waits for loading to end, so the user list has been fetched again without the keyword
    // before the library's state is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return user->state().keyword.isEmpty() && !user->state().isLoading; }, 5000));
    EXPECT_TRUE(f.ctx.container.read(featuredMusicUiProvider)->state().isSearching);
}

// `expected` is the scroll position that puts the tab's middle in the window's middle, kept
// between 0 and `maxExtent`.
struct RowOffsetCase {
    const char* name;
    int index, windowWidth, maxExtent, expected;
};

class CategoryRowOffsets : public ::testing::TestWithParam<RowOffsetCase> {};

TEST_P(CategoryRowOffsets, TabTapCentresTheTabClamped)
{
    const auto c = GetParam();
    EXPECT_EQ(SelectMusicPage::categoryRowOffset(c.index, c.windowWidth, c.maxExtent), c.expected);
}

// The values fit tabs 90 px wide: index * 90 + 45 - width / 2. For index 9 at 1280 that is 855 -
// 640 = 215. Index 5 at 1280 gives 495 - 640 = -145, raised to 0, and index 20 at 390 gives 1845 -
// 195 = 1650, cut to 1000.
INSTANTIATE_TEST_SUITE_P(Widths, CategoryRowOffsets,
                         ::testing::Values(RowOffsetCase{"narrowMiddle", 5, 390, 1000, 300},
                                           RowOffsetCase{"wideMiddle", 5, 1280, 1000, 0},
                                           RowOffsetCase{"narrowFar", 20, 390, 1000, 1000},
                                           RowOffsetCase{"wideFar", 20, 1280, 1000, 1000},
                                           RowOffsetCase{"wideNear", 9, 1280, 1000, 215}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MusicPicker, CategoryTabTapScrollsTheRowAndMovesThePages)
{
    MusicFrame f(false);
    // Adds c3 to c12 to the two usual categories, twelve in all, before the picker opens and asks
    // for them.
    for (int i = 3; i <= 12; ++i)
        f.music->categories.append(QJsonObject{{"id", QStringLiteral("c%1").arg(i)}, {"name", QStringLiteral("分类%1").arg(i)}});
    auto result = std::make_shared<std::optional<std::any>>();
    SelectMusicPage* page = f.openPicker(result);
    ASSERT_NE(waitRow(page, QStringLiteral("晨光")), nullptr);
    auto* row = child<QScrollArea>(page, "categoryTabRow");
    QList<QPushButton*> tabs = row->widget()->findChildren<QPushButton*>("musicCategoryTab");
    ASSERT_EQ(tabs.size(), 12);
    // Counted from zero, so index 6 is the seventh tab, c7.
    QTest::mouseClick(tabs.at(6), Qt::LeftButton);
    const int expected = SelectMusicPage::categoryRowOffset(6, page->window()->width(), row->horizontalScrollBar()->maximum());
    EXPECT_EQ(row->horizontalScrollBar()->value(), expected);
    // The row starts at 0, so an expected offset of 0 would let the comparison above pass without
    // any scrolling.
    EXPECT_GT(expected, 0);
    EXPECT_EQ(f.ctx.container.read(featuredMusicUiProvider)->state().selectedCategoryId, QStringLiteral("c7"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.requests("/api/v1/bgm", "category_id=c7") == 1; }, 5000));
}

// ---------------------------------------------------------------------------
// The upload page.

struct UploadFrame : MusicFrame {
    QTemporaryDir dir;
    std::shared_ptr<std::optional<std::any>> pickerResult = std::make_shared<std::optional<std::any>>();
    SelectMusicPage* picker = nullptr;

    // Signed in, since the upload button belongs to the user's tab. The base is complete by the
    // time the body runs, so its router and container can be used here.
    UploadFrame() : MusicFrame(true)
    {
        openPickerOnUserTab();
    }
    void openPickerOnUserTab()
    {
        // Must come before the push, because the picker takes its first tab from this state.
        ctx.container.read(selectMusicUiStateProvider)->setMainTabIndex(1);
        picker = openPicker(pickerResult);
        // u3 is the last of the three tracks, so its row means the list has been shown. The result
        // is not checked here; a failure surfaces in the test that relies on it.
        waitRow(picker, QStringLiteral("我的三"));
    }
    // Writes filler bytes, not real audio, into the temporary folder, which is removed together
    // with the frame.
    QString makeFile(const QString& name, int size = 4096)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(size, 'a'));
        return path;
    }
    UploadLocalMusicPage* openUpload(const QStringList& paths)
    {
        // Set before the click, because the fake dialog answers as soon as the page asks it for
        // files.
        files->openAnswer = paths;
        clickButton(picker, "uploadLocalMusicButton");
        auto* page = waitTop<UploadLocalMusicPage>();
        // Null unless the picked files are listed in time.
        if (page && !QTest::qWaitFor([&] { return page->musicFiles().size() == paths.size(); }, 5000))
            return nullptr;
        return page;
    }
    // The ticks in the page's own file order, so a test can compare the whole selection at once.
    QList<bool> ticks(UploadLocalMusicPage* page) const
    {
        QList<bool> out;
        for (const auto& file : page->musicFiles())
            out.append(file.isSelected);
        return out;
    }
};

TEST(UploadMusic, CancelledFileDialogAnswersNothingAndThePickerDoesNotRefresh)
{
    UploadFrame f;
    ApiTraffic traffic(f.ctx.container);
    ASSERT_TRUE(traffic.settle()); // the picker's own loading is over
    const int before = f.requests("/api/v1/user-bgm");
    // No value stands for a cancelled dialog, which is not the same as an empty list of files.
    f.files->openAnswer = std::nullopt;
    clickButton(f.picker, "uploadLocalMusicButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->topPage() == f.picker; }, 5000));
    // The picker was on top before the click too, so the wait above proves little alone; this
    // shows that the dialog really was opened.
    EXPECT_EQ(f.files->openCalls, 1);
    EXPECT_EQ(f.files->lastFilters.value(0).extensions, UploadLocalMusicPage::extensions());
    EXPECT_EQ(UploadLocalMusicPage::extensions(), (QStringList{"mp3", "wav", "aac", "m4a", "flac", "ogg", "wma"}));
    // The picker has taken the empty answer up, and nothing it might have asked is on its way.
    ASSERT_TRUE(traffic.settle());
    EXPECT_EQ(f.requests("/api/v1/user-bgm"), before);
}

TEST(UploadMusic, MiddleFileFailingKeepsThePageWithItTickedAndLeavingAnswersTrue)
{
    UploadFrame f;
    const QStringList paths{f.makeFile("a.mp3"), f.makeFile("b.mp3"), f.makeFile("c.wav")};
    auto* page = f.openUpload(paths);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(child<QPushButton>(page, "uploadButton")->text(), QStringLiteral("确认上传 (3首)"));
    int posts = 0;
    // Takes over from the library's own storage answer: the second upload, b.mp3, is refused with
    // a 403 and the others succeed.
    f.ctx.backend.on("POST", FakeMusicLibrary::storagePath, [&posts](const FakeExchangePtr& ex) {
        ++posts;
        if (posts == 2)
            ex->respond(FakeResponse::text(403, "<Error><Message>denied</Message></Error>", "application/xml"));
        else
            ex->respond(FakeResponse::text(200, QByteArray()));
    });
    QList<double> progress;
    clickButton(page, "uploadButton");
    // The dialog is expected right after the click, without waiting for any request to be
    // answered.
    auto* dialog = OverlayDialog::topmost(page) ? OverlayDialog::topmost(page)->findChild<UploadProgressDialog*>() : nullptr;
    ASSERT_NE(dialog, nullptr);
    // The dialog goes once the upload ends; its controller is kept to ask.
    const auto controller = dialog->controller();
    // The dialog is the context object, so the connection ends with it. The last step, 1.0,
    // therefore has to be reported before the dialog is destroyed.
    QObject::connect(controller.get(), &UploadProgressController::progressChanged, dialog,
                     [&progress](double p) { progress.append(p); });
    EXPECT_EQ(child<QPushButton>(page, "uploadButton")->text(), QStringLiteral("上传中..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isUploading(); }, 30000));

    // Each file's fractions stay within its third; the steps end each third.
    ASSERT_FALSE(progress.isEmpty());
    // Progress may stand still but not go back; the tiny allowance covers rounding.
    for (int i = 1; i < progress.size(); ++i)
        EXPECT_GE(progress[i], progress[i - 1] - 1e-9) << i;
    // The second file fails, yet 2/3 is reached as well: a failed file still uses up its share.
    for (double step : {1.0 / 3, 2.0 / 3, 1.0})
        EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [step](double p) { return std::abs(p - step) < 1e-9; }))
            << step;
    // A fraction of 0.01 inside the second file is (1 + 0.01) / 3, about 0.3367 of the whole.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return std::abs(p - (1 + 0.01) / 3) < 1e-9; }));
    EXPECT_TRUE(controller->isClosed());
    EXPECT_EQ(f.router->topPage(), page);
    // Files that went up lose their tick and the failed one keeps it, so pressing the button again
    // would send only b.mp3.
    EXPECT_EQ(f.ticks(page), (QList<bool>{false, true, false}));
    EXPECT_TRUE(f.toasts->has(QStringLiteral("上传失败，请重试")));
    // Index 2 is the third signing request. That it names c.wav shows the upload went on after
    // b.mp3 had failed.
    const QJsonObject firstSign = f.ctx.backend.requests("/api/v1/upload/sign").value(2).json();
    EXPECT_EQ(firstSign.value("filename"), QStringLiteral("c.wav"));

    const int before = f.requests("/api/v1/user-bgm");
    clickButton(page, "backButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->topPage() == f.picker; }, 5000));
    // The picker refreshes after any success.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.requests("/api/v1/user-bgm") > before; }, 5000));
    // The track is listed as `c`, the file's name without its extension.
    ASSERT_NE(waitRow(f.picker, QStringLiteral("c")), nullptr);
}

TEST(UploadMusic, AllFailingSaysSoForFourSecondsWithTheTicksUnchanged)
{
    UploadFrame f;
    // Makes the fake storage refuse every file, so the page ends with no success at all.
    f.music->storageAnswer = FakeMusicLibrary::StorageAnswer::forbiddenWithMessage;
    auto* page = f.openUpload({f.makeFile("a.mp3"), f.makeFile("b.mp3")});
    ASSERT_NE(page, nullptr);
    // Unticks the first file, leaving one of two selected, so the check also shows that a failure
    // does not tick it again.
    QTest::mouseClick(page->findChildren<QAbstractButton*>("localMusicRow").at(0), Qt::LeftButton, {}, QPoint(100, 20));
    EXPECT_EQ(f.ticks(page), (QList<bool>{false, true}));
    clickButton(page, "uploadButton");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.toasts->has(QStringLiteral("上传失败，请重试")); }, 30000));
    EXPECT_EQ(f.toasts->shown.last().second, std::chrono::milliseconds(4000));
    EXPECT_EQ(f.ticks(page), (QList<bool>{false, true}));
    // The button has gone back from its busy text to the count of ticked files and can be pressed
    // for another try.
    EXPECT_EQ(child<QPushButton>(page, "uploadButton")->text(), QStringLiteral("确认上传 (1首)"));
    EXPECT_TRUE(child<QPushButton>(page, "uploadButton")->isEnabled());
    EXPECT_EQ(f.router->topPage(), page);
}

TEST(UploadMusic, SearchHiddenFilesStillUploadAndAFileGoneFromDiskIsSkipped)
{
    UploadFrame f;
    const QString gone = f.makeFile("gone.mp3");
    auto* page = f.openUpload({f.makeFile("alpha.mp3"), f.makeFile("beta.flac"), gone});
    ASSERT_NE(page, nullptr);
    QTest::keyClicks(child<QLineEdit>(page, "searchField"), QStringLiteral("alpha"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->findChildren<QAbstractButton*>("localMusicRow").size() == 1; }, 5000));
    // Added to the text already there, so the search is for `alphazzz`, which none of the three
    // names contains.
    QTest::keyClicks(child<QLineEdit>(page, "searchField"), QStringLiteral("zzz"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return child<QLabel>(page, "noMatchText")->isVisible(); }, 5000));
    // The count comes from the ticked files, not from the rows the search leaves on screen.
    EXPECT_EQ(child<QPushButton>(page, "uploadButton")->text(), QStringLiteral("确认上传 (3首)"));
    // Removed after the page has listed it, so the loss is noticed only during the upload.
    QFile::remove(gone);
    QPointer<UploadLocalMusicPage> guard(page);
    clickButton(page, "uploadButton");
    // The page closes by itself: a missing file is passed over and does not count as a failure
    // that would keep it open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->topPage() == f.picker; }, 30000));
    // Two signatures and two stored files for three ticked ones: nothing was requested for the
    // missing file.
    EXPECT_EQ(f.requests("/api/v1/upload/sign"), 2);
    EXPECT_EQ(f.music->uploads.size(), 2);
    ASSERT_NE(waitRow(f.picker, QStringLiteral("beta")), nullptr);
    // Rounded down, so 100% is not shown before the upload is complete.
    EXPECT_EQ(UploadProgressDialog::percentText(0.999), QStringLiteral("99%"));
}

// ---------------------------------------------------------------------------
// Screens.

TEST(Screens, MusicPickerAndUploadPageInBothThemes)
{
    for (const bool dark : {false, true}) {
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // A new frame for each theme, because the theme is installed while the frame is being
        // built.
        MusicFrame f(true, dark);
        auto result = std::make_shared<std::optional<std::any>>();
        SelectMusicPage* page = f.openPicker(result);
        ASSERT_NE(waitRow(page, QStringLiteral("晨光")), nullptr);
        savePicture(page, QStringLiteral("music_picker_featured_") + mode);
        clickButton(page, "userSegment");
        ASSERT_NE(waitRow(page, QStringLiteral("我的一")), nullptr);
        savePicture(page, QStringLiteral("music_picker_user_") + mode);

        QTemporaryDir dir;
        QStringList paths;
        for (const char* name : {"晨光 demo.mp3", "Evening walk.flac", "雨.wav"}) {
            QFile file(dir.filePath(QString::fromUtf8(name)));
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(1536 * 1024, 'a'));
            paths.append(file.fileName());
        }
        f.files->openAnswer = paths;
        clickButton(page, "uploadLocalMusicButton");
        auto* upload = f.waitTop<UploadLocalMusicPage>();
        ASSERT_NE(upload, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return upload->musicFiles().size() == 3; }, 5000));
        savePicture(upload, QStringLiteral("upload_music_") + mode);
        // Opens the dialog by itself, with no upload behind it, so its progress can be set to a
        // fixed value for the picture.
        auto controller = UploadProgressDialog::show(upload);
        controller->updateProgress(0.4);
        auto* percent = OverlayDialog::topmost(upload)->findChild<QLabel*>("uploadPercent");
        ASSERT_NE(percent, nullptr);
        EXPECT_EQ(percent->text(), QStringLiteral("40%"));
        ASSERT_TRUE(waitForPostedEvents(2)); // the dialog's layout settles
        savePicture(upload, QStringLiteral("upload_progress_") + mode);
        controller->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(upload) == nullptr; }, 5000));
        EXPECT_EQ(f.router->topPage(), upload); // closing its dialog left the page alone

        // A file still uploading after its dialog was put away: the busy button is read.
        std::shared_ptr<HeldRoute> stored = f.ctx.backend.hold("POST", FakeMusicLibrary::storagePath);
        clickButton(upload, "uploadButton");
        ASSERT_TRUE(stored->waitFor(1, 10000));
        auto* running = OverlayDialog::topmost(upload);
        ASSERT_NE(running, nullptr);
        // Closes only the dialog; the upload behind it is still waiting for storage, and the
        // button keeps its busy text.
        running->findChild<UploadProgressDialog*>()->controller()->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return OverlayDialog::topmost(upload) == nullptr; }, 5000));
        EXPECT_EQ(child<QPushButton>(upload, "uploadButton")->text(), QStringLiteral("上传中..."));
        savePicture(upload, QStringLiteral("upload_busy_") + mode);
        // After a successful upload the page leaves and may be destroyed, so the wait below must
        // not use a plain pointer.
        QPointer<UploadLocalMusicPage> guard(upload);
        stored->releaseAll(FakeResponse::text(200, QByteArray()));
        // The upload has to end before this round does, as the frame and the temporary files it
        // works with go away here.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !guard || !guard->isUploading(); }, 10000));
    }
}
