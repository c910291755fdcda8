/*
 * Tests the notifiers behind the music picker: category lists, keyword search, the user's own
 * tracks and the remembered picker position. Apart from the last test, they read notifiers from a
 * context with a fake backend, run tasks to their end or start them and leave them open, then
 * check the state and the requests the backend received. Where two list requests overlap, the
 * route is held and the newer request is answered first, so the final state tells which answer was
 * kept. The debounce test swaps in a manual clock, so a pause ends only when the test fires it.
 */
#include "api_traffic.h"
#include "fake_backend/backend_test_context.h"
#include "fake_backend/music_routes.h"
#include "qcoro_test_helpers.h"
#include "scripted_store/manual_clock.h"

#include "features/auth/providers/auth_provider.h"
#include "features/dubbing/providers/featured_music_provider.h"
#include "features/dubbing/providers/select_music_ui_state_provider.h"
#include "features/dubbing/providers/user_music_provider.h"
#include "shared/services/ui_clock.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kBgm = QStringLiteral("/api/v1/bgm");
const QString kUser = QStringLiteral("/api/v1/user-bgm");

QJsonObject item(const QString& id, const QString& name = QStringLiteral("t"))
{
    return {{"id", id}, {"name", name}, {"audio_url", "https://cdn.example/" + id + ".mp3"}};
}

// The default null cursor marks the last page; passing a string makes the list believe that more
// can be loaded.
QJsonObject page(QJsonArray items, const QJsonValue& cursor = QJsonValue::Null)
{
    return {{"data", items}, {"pagination", QJsonObject{{"next_cursor", cursor}}}};
}

// Keeps the list's order, so comparing ids also checks the sequence of the tracks.
QStringList ids(const QList<UserBgm>& list)
{
    QStringList out;
    for (const auto& b : list)
        out << b.id;
    return out;
}

QStringList ids(const QList<FeaturedBgm>& list)
{
    QStringList out;
    for (const auto& b : list)
        out << b.id;
    return out;
}

// Category lists are fetched from the same path, so searches are told apart by their keyword
// parameter. The bool adds 0 or 1 for each request.
int keywordRequests(const FakeBackend& backend)
{
    int n = 0;
    for (const auto& r : backend.requests(kBgm))
        n += r.query.hasQueryItem(QStringLiteral("keyword"));
    return n;
}

} // namespace

TEST(MusicNotifiers, CategoryListPagesAndGuards)
{
    BackendTestContext ctx;
    auto music = installMusicRoutes(ctx.backend);
    // With 25 tracks the first page of 20 leaves 5 for a second one, which is then the last.
    for (int i = 0; i < 25; ++i)
        music->tracks.append(QJsonObject{{"id", QString::number(i)}, {"name", "n"}, {"audio_url", "u"}, {"category_id", "c1"}});
    music->categories = {QJsonObject{{"id", "c1"}, {"name", "轻音乐"}}};

    auto list = ctx.container.read(bgmForCategoryProvider, QStringLiteral("c1"));
    EXPECT_EQ(ctx.container.read(bgmForCategoryProvider, QStringLiteral("c1")), list); // one member per id
    // Reading the provider is enough to start the first load, so the test only waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<BgmListLoaded>(list->state()); }, 5000));
    EXPECT_EQ(std::get<BgmListLoaded>(list->state()).bgmList.size(), 20);
    EXPECT_TRUE(std::get<BgmListLoaded>(list->state()).hasMore);
    runTask(list->loadMore());
    const auto& all = std::get<BgmListLoaded>(list->state());
    EXPECT_EQ(all.bgmList.size(), 25);
    EXPECT_FALSE(all.hasMore);
    EXPECT_FALSE(all.isLoadingMore);
    const int sent = ctx.backend.requestCount(kBgm);
    // The count is taken just before, so the comparison shows that the guard returned without a
    // request.
    runTask(list->loadMore()); // no next page: nothing sent
    EXPECT_EQ(ctx.backend.requestCount(kBgm), sent);

    // A failed refresh keeps the loaded list and shows nothing.
    ctx.backend.onResponse("GET", kBgm, FakeResponse::error(500, "internal_server_error"));
    runTask(list->refresh());
    EXPECT_EQ(std::get<BgmListLoaded>(list->state()).bgmList.size(), 25);

    auto categories = ctx.container.read(bgmCategoriesProvider);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<BgmCategoriesLoaded>(categories->state()); }, 5000));
    ctx.backend.onResponse("GET", "/api/v1/bgm/categories", FakeResponse::error(401, "authentication_error"));
    runTask(categories->refresh());
    // Here the failed refresh does replace what was loaded: the categories turn into an error, and
    // the 401 marks it as a sign-in problem.
    const auto* error = std::get_if<BgmCategoriesError>(&categories->state());
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->isAuthError);
}

TEST(MusicNotifiers, CategoryLoadMoreDoesNotOverwriteANewerRefresh)
{
    BackendTestContext ctx;
    // The cursor is needed for the race below: without a next page loadMore would send nothing.
    ctx.backend.onJson("GET", kBgm, 200, page({item("a")}, "c1"));
    auto list = ctx.container.read(bgmForCategoryProvider, QStringLiteral("c1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::holds_alternative<BgmListLoaded>(list->state()); }, 5000));

    // Held only after the first load has finished, so exchange 0 is the next page and exchange 1
    // the refresh.
    auto held = ctx.backend.hold("GET", kBgm);
    auto more = startTask(list->loadMore());
    ASSERT_TRUE(held->waitFor(1));
    auto refresh = startTask(list->refresh());
    ASSERT_TRUE(held->waitFor(2));
    held->exchanges().at(1)->respond(FakeResponse::json(200, page({item("r1"), item("r2")})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refresh.done(); }, 5000));
    // The late page would betray itself twice if it were used: by the track old in the list and by
    // its cursor, which would set hasMore.
    held->exchanges().at(0)->respond(FakeResponse::json(200, page({item("old")}, "c2")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return more.done(); }, 5000));
    const auto& s = std::get<BgmListLoaded>(list->state());
    EXPECT_EQ(ids(s.bgmList), (QStringList{"r1", "r2"}));
    EXPECT_FALSE(s.hasMore);
    // The dropped page must still end its loading flag, or the list would look busy for good.
    EXPECT_FALSE(s.isLoadingMore);
}

TEST(MusicNotifiers, SearchDebounceAndCategoryChoice)
{
    BackendTestContext ctx;
    installMusicRoutes(ctx.backend);
    auto clock = std::make_shared<ManualUiClock>();
    // Replaced before the notifier is read, so that its pauses are counted by the manual clock
    // from the start.
    ctx.container.overrideWithValue<UiClock>(uiClockProvider, clock);
    const std::chrono::milliseconds pause(FeaturedMusicUi::kDebounceMs);
    auto ui = ctx.container.read(featuredMusicUiProvider);

    ui->initializeWithFirstCategory({});
    EXPECT_FALSE(ui->state().selectedCategoryId.has_value());
    ui->initializeWithFirstCategory({{"c1", "a"}, {"c2", "b"}});
    // Only the first call with a category chooses one. The second leaves c1 selected, although c1
    // is not in its list.
    ui->initializeWithFirstCategory({{"c2", "b"}});
    EXPECT_EQ(ui->state().selectedCategoryId, QStringLiteral("c1"));

    // Typed and cleared before the pause ends: nothing is sent (a search
    // would have begun by the time its pause has ended).
    ui->setSearchKeyword(QStringLiteral("a"));
    ui->setSearchKeyword(QString());
    // One pause was waiting: typing the letter began it, and clearing the text began none.
    ASSERT_EQ(clock->fire(pause), 1);
    // Waiting for the wake-up matters, since a check for no request would also pass if the search
    // had not yet had its turn.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->woken() == 1; }, 5000));
    EXPECT_FALSE(ui->state().isSearching);
    EXPECT_EQ(keywordRequests(ctx.backend), 0);

    // Several characters: one request, for the last text.
    for (const char* k : {"s", "sp", "spr"})
        ui->setSearchKeyword(QString::fromLatin1(k));
    EXPECT_EQ(ui->state().searchKeyword, QStringLiteral("spr"));
    // The keyword shows at once, but searching begins only after the pause.
    EXPECT_FALSE(ui->state().isSearching);
    // Each character began a pause of its own and none was taken off the clock. All three wake,
    // and the two outdated ones send nothing, which brings the total woken from 1 to 4.
    ASSERT_EQ(clock->fire(pause), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return keywordRequests(ctx.backend) == 1 && !ui->state().isSearchLoading; }, 5000));
    EXPECT_EQ(clock->woken(), 4);
    EXPECT_EQ(ctx.backend.requests(kBgm).last().query.queryItemValue("keyword"), QStringLiteral("spr"));
    EXPECT_TRUE(ui->state().isSearching);

    // Choosing a category drops a search still waiting to run.
    ui->setSearchKeyword(QStringLiteral("late"));
    ui->selectCategory(QStringLiteral("c2"));
    ASSERT_EQ(clock->fire(pause), 1);
    // The pause still wakes, as the fifth, but the choice of category has made its search
    // obsolete, so the request count stays at 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->woken() == 5; }, 5000));
    EXPECT_FALSE(ui->state().isSearching);
    EXPECT_EQ(keywordRequests(ctx.backend), 1);
    EXPECT_TRUE(ui->state().searchKeyword.isEmpty());

    // Not searching: loading more results sends nothing.
    runTask(ui->loadMoreSearch());
    EXPECT_EQ(keywordRequests(ctx.backend), 1);
}

TEST(MusicNotifiers, AnOlderSearchAnswerDoesNotReplaceANewerOne)
{
    BackendTestContext ctx;
    auto ui = ctx.container.read(featuredMusicUiProvider);
    auto held = ctx.backend.hold("GET", kBgm);
    ui->setSearchKeyword(QStringLiteral("old"));
    // This test runs on the real clock, so the wait has to outlast the debounce. The first request
    // must be out before the next keyword is typed; otherwise only one search would be sent.
    ASSERT_TRUE(held->waitFor(1, 5000));
    ui->setSearchKeyword(QStringLiteral("new"));
    ASSERT_TRUE(held->waitFor(2, 5000));
    held->exchanges().at(1)->respond(FakeResponse::json(200, page({item("n1")})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ui->state().isSearchLoading; }, 5000));
    // Created after the newer answer was taken up, so the one answer it counts is the older one.
    ApiTraffic traffic(ctx.container);
    held->exchanges().at(0)->respond(FakeResponse::json(200, page({item("o1"), item("o2")}, "c2")));
    // The older answer has arrived and has been taken up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return traffic.answered() == 1; }, 5000));
    // An answer that is ignored leaves no trace in the state to wait for. These turns of the event
    // loop give it time to do damage before the checks run.
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_EQ(ids(ui->state().searchResults), QStringList{"n1"});
    // The older answer carried the cursor c2, so a value here would mean that it had been partly
    // applied.
    EXPECT_FALSE(ui->state().searchNextCursor.has_value());
    EXPECT_EQ(ui->state().searchKeyword, QStringLiteral("new"));
}

TEST(MusicNotifiers, UserListLoadSearchDeleteAndGuards)
{
    BackendTestContext ctx;
    auto music = installMusicRoutes(ctx.backend);
    music->authorize = {}; // the list's own rules, without a sign-in around them
    music->userTracks = {item("1", "晴天"), item("2", "雨天"), item("3", "阴天")};
    auto user = ctx.container.read(userMusicProvider);
    EXPECT_EQ(ctx.backend.requestCount(kUser), 0); // loads nothing by itself

    runTask(user->load());
    EXPECT_EQ(ids(user->state().bgmList), (QStringList{"1", "2", "3"}));
    const int sent = ctx.backend.requestCount(kUser);
    runTask(user->loadMore()); // no cursor: nothing sent
    EXPECT_EQ(ctx.backend.requestCount(kUser), sent);

    // A search typed while a load runs is loaded when that load ends.
    auto first = startTask(user->search(QStringLiteral("晴")));
    runTask(user->search(QStringLiteral("雨")));
    // The load for the second keyword begins when the first one ends, so the wait needs both the
    // first task and the loading flag.
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.done() && !user->state().isLoading; }, 5000));
    EXPECT_EQ(user->state().keyword, QStringLiteral("雨"));
    // Of the three names only 雨天 contains the last keyword, so track 2 alone remains.
    EXPECT_EQ(ids(user->state().bgmList), QStringList{"2"});

    runTask(user->clearSearch());
    EXPECT_TRUE(user->state().keyword.isEmpty());
    // Clearing loads the full list again and leaves the parameter out instead of sending it empty.
    EXPECT_FALSE(ctx.backend.requests(kUser).last().query.hasQueryItem("keyword"));

    // Deleting an unknown id succeeds and leaves the list; a second delete
    // while one runs is refused without a request.
    EXPECT_EQ(runTask(user->deleteBgm(QStringLiteral("nope"))), ChangeOutcome::done);
    EXPECT_EQ(user->state().bgmList.size(), 3);
    auto held = ctx.backend.hold("DELETE", kUser + "/*");
    auto deleted = startTask(user->deleteBgm(QStringLiteral("2")));
    // The first delete has reached the backend and is held there, so the next call is certain to
    // meet a deletion in progress.
    ASSERT_TRUE(held->waitFor(1));
    EXPECT_EQ(runTask(user->deleteBgm(QStringLiteral("3"))), ChangeOutcome::failed);
    held->releaseAll(FakeResponse::json(200, QJsonObject{}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted.done(); }, 5000));
    EXPECT_EQ(deleted.value(), ChangeOutcome::done);
    EXPECT_EQ(ids(user->state().bgmList), (QStringList{"1", "3"}));
    EXPECT_EQ(ctx.backend.requestCount(kUser + "/3"), 0);

    // A failed refresh keeps the list without a message.
    ctx.backend.onResponse("GET", kUser, FakeResponse::error(500, "internal_server_error"));
    runTask(user->refresh());
    EXPECT_EQ(user->state().bgmList.size(), 2);
    EXPECT_FALSE(user->state().error.has_value());

    // A failed load keeps its message and the sign-in flag of its kind.
    ctx.backend.onResponse("GET", kUser, FakeResponse::error(401, "auth_refresh_token_invalid"));
    // Unlike the failed refresh before it, a failed load empties the list: two tracks before, none
    // after.
    runTask(user->load());
    EXPECT_TRUE(user->state().isAuthError);
    EXPECT_TRUE(user->state().bgmList.isEmpty());
}

// A deletion whose answer was lost, or that the backend answered with 404:
// the user's music list tells whether the track is still there.
struct LostMusicDeleteCase {
    const char* name;
    const char* answer; // "lost" (after deleting), "cut" (before), "404"
    // False makes the list request fail as well, so a deletion with a lost answer can no longer be
    // settled and ends as unknown.
    bool listReadable;
    ChangeOutcome outcome;
};

void PrintTo(const LostMusicDeleteCase& c, std::ostream* os) { *os << c.name; }

class LostMusicDelete : public ::testing::TestWithParam<LostMusicDeleteCase> {};

TEST_P(LostMusicDelete, TheListTellsWhetherTheTrackIsGone)
{
    const LostMusicDeleteCase c = GetParam();
    BackendTestContext ctx;
    auto music = installMusicRoutes(ctx.backend);
    music->authorize = {};
    music->userTracks = {item("1", "晴天"), item("2", "雨天"), item("3", "阴天")};
    auto user = ctx.container.read(userMusicProvider);
    // Loaded before any fault is set up, so track 2 is in the list and its removal can be seen.
    runTask(user->load());
    ASSERT_EQ(ids(user->state().bgmList), (QStringList{"1", "2", "3"}));

    if (QLatin1String(c.answer) == QLatin1String("lost"))
        ctx.backend.loseAnswers("DELETE", kUser + "/2");
    else if (QLatin1String(c.answer) == QLatin1String("cut"))
        ctx.backend.onCloseAbruptly("DELETE", kUser + "/2");
    else
        ctx.backend.onResponse("DELETE", kUser + "/2", FakeResponse::error(404, "not_found_error", "音乐不存在"));
    if (!c.listReadable)
        ctx.backend.onResponse("GET", kUser, FakeResponse::error(500, "internal_server_error"));
    EXPECT_EQ(runTask(user->deleteBgm(QStringLiteral("2"))), c.outcome);
    // A lost answer does not lead to a second DELETE; what became of the track is found out by
    // reading.
    EXPECT_EQ(ctx.backend.requestCount(kUser + "/2"), 1);
    // Only a confirmed deletion takes the track out of the list. After failed and unknown it stays
    // visible.
    EXPECT_EQ(ids(user->state().bgmList).contains("2"), c.outcome != ChangeOutcome::done);
    EXPECT_FALSE(user->state().isDeleting);
}

// The first and third rows lose the answer alike and differ only in whether the list can be read.
// The last shows that a 404 counts as done even with an unreadable list.
INSTANTIATE_TEST_SUITE_P(Table, LostMusicDelete,
                         ::testing::Values(LostMusicDeleteCase{"lostAfterDeleting", "lost", true, ChangeOutcome::done},
                                           LostMusicDeleteCase{"cutBeforeDeleting", "cut", true, ChangeOutcome::failed},
                                           LostMusicDeleteCase{"listUnreadable", "lost", false, ChangeOutcome::unknown},
                                           LostMusicDeleteCase{"notFound", "404", false, ChangeOutcome::done}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MusicNotifiers, UserRefreshDoesNotOverwriteANewerLoad)
{
    BackendTestContext ctx;
    auto user = ctx.container.read(userMusicProvider);
    // The user list loads nothing when it is read, so exchange 0 is the refresh and exchange 1 the
    // load with a keyword.
    auto held = ctx.backend.hold("GET", kUser);
    auto refreshed = startTask(user->refresh());
    ASSERT_TRUE(held->waitFor(1));
    auto loaded = startTask(user->load(QStringLiteral("k")));
    ASSERT_TRUE(held->waitFor(2));
    held->exchanges().at(1)->respond(FakeResponse::json(200, page({item("new")})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.done(); }, 5000));
    // The refresh answers last but was overtaken by a newer load, so its track must not appear.
    held->exchanges().at(0)->respond(FakeResponse::json(200, page({item("stale")})));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed.done(); }, 5000));
    EXPECT_EQ(ids(user->state().bgmList), QStringList{"new"});
}

TEST(MusicNotifiers, UserRefreshLetsALoadLandAndANextPageFailureShows)
{
    BackendTestContext ctx;
    auto user = ctx.container.read(userMusicProvider);
    auto held = ctx.backend.hold("GET", kUser);
    // A refresh started while a load runs drops nothing: the load still lands
    // (and ends its loading) when it answers last.
    auto loaded = startTask(user->load());
    auto refreshed = startTask(user->refresh());
    ASSERT_TRUE(held->waitFor(2));
    // The refresh answers first and may show its track r for a while; the load that follows then
    // replaces it with l. Its cursor c is what lets loadMore send a request afterwards.
    held->exchanges().at(1)->respond(FakeResponse::json(200, page({item("r")}, "c")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed.done(); }, 5000));
    held->exchanges().at(0)->respond(FakeResponse::json(200, page({item("l")}, "c")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded.done(); }, 5000));
    EXPECT_EQ(ids(user->state().bgmList), QStringList{"l"});
    EXPECT_FALSE(user->state().isLoading);

    // A failed next page keeps the list and shows its message.
    auto more = startTask(user->loadMore());
    ASSERT_TRUE(held->waitFor(3));
    EXPECT_TRUE(user->state().isLoadingMore);
    // The third request on the held route, after the load and the refresh.
    held->exchanges().at(2)->respond(FakeResponse::error(500, "internal_server_error"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return more.done(); }, 5000));
    EXPECT_EQ(ids(user->state().bgmList), QStringList{"l"});
    EXPECT_FALSE(user->state().isLoadingMore);
    EXPECT_TRUE(user->state().error.has_value());
    // The cursor survives the failure, so the same page can be asked for again.
    EXPECT_EQ(user->state().nextCursor, QStringLiteral("c"));
}

TEST(MusicNotifiers, SignOutEmptiesTheUserList)
{
    BackendTestContext ctx;
    // Stored before the auth notifier is read, because its initialization has to find them to end
    // up signed in.
    ctx.storeTokens(makeJwtExpiringIn(3600), QStringLiteral("refresh"));
    auto music = installMusicRoutes(ctx.backend);
    music->userTracks = {item("1"), item("2")};
    auto auth = ctx.container.read(authProvider);
    runTask(auth->initialized());
    ASSERT_TRUE(isAuthenticated(auth->state()));
    auto user = ctx.container.read(userMusicProvider);
    // The keyword matches the default name that item gives both tracks, so the list and the
    // keyword are both filled before the sign-out.
    runTask(user->load(QStringLiteral("t")));
    ASSERT_EQ(user->state().bgmList.size(), 2);

    runTask(auth->localLogout());
    // No method of the user notifier was called: the list and the keyword are emptied in response
    // to the sign-out itself.
    EXPECT_TRUE(user->state().bgmList.isEmpty());
    EXPECT_TRUE(user->state().keyword.isEmpty());
}

TEST(MusicNotifiers, PickerMemoryKeepsTheLastValues)
{
    Container c;
    auto memory = c.read(selectMusicUiStateProvider);
    EXPECT_EQ(memory->state().mainTabIndex(), 0);
    EXPECT_EQ(memory->state().featuredScrollOffset(), 0.0);
    memory->setMainTabIndex(1);
    memory->setUserScrollOffset(320.5);
    // Read again through the container, which shows that the value belongs to the shared notifier
    // and would be found when the picker opens again.
    EXPECT_EQ(c.read(selectMusicUiStateProvider)->state().mainTabIndex(), 1);
    EXPECT_EQ(memory->state().userScrollOffset(), 320.5);
    // The two lists keep separate offsets, so scrolling the user's tracks to 320.5 leaves the
    // featured one at 0.
    EXPECT_EQ(memory->state().featuredScrollOffset(), 0.0);
}
