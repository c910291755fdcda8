/*
 * Checks how a user profile is parsed, displayed and kept in step with authentication, and also
 * covers the identity, feedback and cache-size providers next to it. The session tests run on a
 * fake backend with the development routes installed: the fixture brings the auth notifier up, a
 * test signs in by phone code, and providers read from the same container send their requests to
 * that backend. Tests then replace single routes or hold answers back to force errors and late
 * arrivals. The parsing and cache tests need no session and build what they use directly.
 */
#include "api_traffic.h"
#include "fake_backend/backend_test_context.h"
#include "features/auth/providers/auth_provider.h"
#include "features/dubbing/providers/dubbing_provider.h"
#include "features/profile/providers/profile_provider.h"
#include "features/profile/services/profile_api_service.h"
#include "param_names.h"
#include "qcoro_test_helpers.h"
#include "shared/core/storage_manager.h"
#include "utils/file_util.h"

#include "fake_backend/dev_api_session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kProfile = QStringLiteral("/api/v1/users/profile");
const QString kIdentities = QStringLiteral("/api/v1/user/identities");

// One row of the display-name table. The json is a partial profile and may leave out open_id,
// since the test body supplies one.
struct NameCase {
    const char* name;
    QJsonObject json;
    QString shown;
};

class DisplayName : public ::testing::TestWithParam<NameCase> {};

TEST_P(DisplayName, picksTheFirstPresentNameAndKeepsShownCharacters)
{
    QJsonObject json = GetParam().json;
    // Parsing throws without an open_id, so a missing one becomes "oid_1" while a given one is
    // kept. This is why the row with empty json expects "oid_1".
    json.insert("open_id", json.value("open_id").toString("oid_1"));
    EXPECT_EQ(UserProfile::fromJson(json).displayName(), GetParam().shown);
}

// Null or absence moves on to the next name, emptiness does not: an empty nickname stays empty
// although a phone number is there, and "Иван" filters down to nothing without falling back to the
// open id. Filtering removes characters and keeps the blanks around them, so "Zoë Иван 小明" loses ë
// and the four Cyrillic letters and ends with two blanks between "Zo" and "小明". Blanks at the ends
// are trimmed.
INSTANTIATE_TEST_SUITE_P(
    Profiles, DisplayName,
    ::testing::Values(NameCase{"emptyNicknameKept", {{"nick_name", ""}, {"phone_num", "138****0000"}}, ""},
                      NameCase{"nullNicknameFallsToPhone", {{"nick_name", QJsonValue::Null}, {"phone_num", "138****0000"}},
                               "138****0000"},
                      NameCase{"openIdLast", {}, "oid_1"},
                      NameCase{"outOfRangeLettersRemoved", {{"nick_name", "Zoë Иван 小明"}}, "Zo  小明"},
                      NameCase{"onlyOutOfRange", {{"nick_name", "Иван"}}, ""},
                      NameCase{"emojiBeyond16BitsKeptWhole", {{"nick_name", " 🎤歌手★ "}}, "🎤歌手★"},
                      NameCase{"fullWidthAndCjkPunctuation", {{"nick_name", "Ａ。「好」"}}, "Ａ。「好」"},
                      NameCase{"beyond16BitsOutOfRange", {{"nick_name", "a𐍈b"}}, "ab"}),
    CaseNameOf());

TEST(UserProfileJson, readsNumbersAndDefaults)
{
    // The fraction is cut off, not rounded: 12.9 gives 12. A null count below reads as 0.
    const auto p = UserProfile::fromJson({{"open_id", "o"}, {"available_dubbings", 12.9}});
    EXPECT_EQ(p.availableDubbings, 12);
    EXPECT_FALSE(p.isAgency);
    EXPECT_EQ(UserProfile::fromJson({{"open_id", "o"}, {"available_dubbings", QJsonValue::Null}}).availableDubbings, 0);
    EXPECT_EQ(UserProfile::fromJson(p.toJson()), p);
    // Only two fields were given, yet seven keys are written, so fields left at their defaults are
    // serialised too.
    EXPECT_EQ(p.toJson().keys().size(), 7);
    EXPECT_THROW(UserProfile::fromJson({{"nick_name", "x"}}), JsonFormatError);
}

// A container signed in through the development backend's routes.
class SessionFixture : public ::testing::Test {
protected:
    SessionFixture()
    {
        // The routes are installed before the auth provider is read, so a request made during
        // start-up finds them. Running initialized() to its end keeps start-up from overlapping a
        // test's own sign-in.
        dev = startDevApi(ctx.backend);
        auth = ctx.container.read(authProvider);
        runTask(auth->initialized());
    }
    void signIn()
    {
        runTask(auth->loginWithPhoneCode(QStringLiteral("13800000002"), QStringLiteral("123456")));
        // An ASSERT in a helper returns from the helper only: a failed sign-in is recorded, but
        // the calling test carries on.
        ASSERT_TRUE(isAuthenticated(auth->state()));
    }
    template<typename T>
    bool holds(const std::shared_ptr<ProfileNotifier>& p)
    {
        return std::holds_alternative<T>(p->state());
    }
    // Keeps the event loop running while it polls, because the load finishes asynchronously; false
    // means that 10 seconds went by.
    bool waitLoaded(const std::shared_ptr<ProfileNotifier>& p)
    {
        return QTest::qWaitFor([&] { return holds<ProfileStateLoaded>(p); }, 10000);
    }

    // Destruction runs in reverse order, so the notifier and the development routes go before the
    // context that they were made from.
    BackendTestContext ctx;
    std::unique_ptr<devbackend::DevApi> dev;
    std::shared_ptr<AuthNotifier> auth;
};

TEST_F(SessionFixture, profileFollowsTheSignInState)
{
    ApiTraffic traffic(ctx.container);
    auto profile = ctx.container.read(profileProvider);
    // The new notifier has taken up the signed-out state, and nothing it might have asked is on its way.
    ASSERT_TRUE(traffic.settle());
    EXPECT_TRUE(holds<ProfileStateLoading>(profile));
    // An empty list proves something only after the traffic has settled; checked straight after
    // the read, it would miss a request still to be sent.
    EXPECT_TRUE(ctx.backend.requests(kProfile).isEmpty());

    signIn();
    // No one calls loadProfile() here: the notifier reacts to the change of the auth state by
    // itself.
    ASSERT_TRUE(waitLoaded(profile));
    // A copy, because the state is replaced several times below and is compared with this value.
    const UserProfile first = std::get<ProfileStateLoaded>(profile->state()).profile;
    EXPECT_EQ(first.phoneNum, "138****0002");

    // A failed refresh keeps what is shown; a failed load replaces it.
    ctx.backend.onResponse("GET", kProfile, FakeResponse::error(500, "internal_server_error", "稍后再试"));
    EXPECT_FALSE(runTask(profile->refreshProfile()));
    EXPECT_EQ(profile->state(), ProfileState(ProfileStateLoaded{first}));
    runTask(profile->loadProfile());
    EXPECT_EQ(profile->state(), ProfileState(ProfileStateError{"稍后再试"}));

    // An answer that arrives after sign-out belongs to the old session.
    auto held = ctx.backend.hold("GET", kProfile);
    // Started but not awaited. Waiting for the request to reach the backend before logging out
    // makes sure that an answer is really outstanding when the session ends.
    auto late = profile->loadProfile();
    ASSERT_TRUE(held->waitFor(1));
    runTask(auth->logout());
    EXPECT_TRUE(holds<ProfileStateLoading>(profile));
    // The answer is a valid profile, so only the ended session can keep it out of the state. The
    // late task is run to its end before the check, or the check could come too early.
    held->releaseAll(FakeResponse::json(200, first.toJson()));
    runTask(std::move(late));
    EXPECT_TRUE(holds<ProfileStateLoading>(profile));

    // Signing in again loads again.
    ctx.backend.onResponse("GET", kProfile, FakeResponse::json(200, first.toJson()));
    signIn();
    EXPECT_TRUE(waitLoaded(profile));
}

TEST_F(SessionFixture, profileCreatedWhileSignedInLoadsAtOnce)
{
    signIn();
    // The reverse order of the test above: the sign-in is already over, so no auth change will
    // follow and the first load has to come from the creation of the notifier.
    auto profile = ctx.container.read(profileProvider);
    EXPECT_TRUE(holds<ProfileStateLoading>(profile));
    ASSERT_TRUE(waitLoaded(profile));
    // Exactly one request, so creation and listening to the auth state must not each start a load.
    EXPECT_EQ(ctx.backend.requests(kProfile).size(), 1);
}

TEST_F(SessionFixture, theEditorsRefreshReloadsTheProfile)
{
    installProfileRefresh(ctx.container);
    signIn();
    auto profile = ctx.container.read(profileProvider);
    ASSERT_TRUE(waitLoaded(profile));
    // The state is already Loaded before the refresh, so its type alone would prove nothing; the
    // wait below looks for the 3 from this answer.
    ctx.backend.onJson("GET", kProfile, 200, QJsonObject{{"open_id", "o"}, {"available_dubbings", 3}});
    ctx.container.read(profileRefreshProvider)->refreshProfile();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto* l = std::get_if<ProfileStateLoaded>(&profile->state());
            return l && l->profile.availableDubbings == 3;
        },
        10000));
}

TEST_F(SessionFixture, identitiesAndWechatBinding)
{
    signIn();
    auto api = ctx.container.read(profileApiServiceProvider);
    const auto all = runTask(api->getIdentities({}));
    ASSERT_TRUE(all.isOk());
    // An empty filter leaves the parameter out altogether, while several providers are sent as
    // repeated parameters in the order given.
    EXPECT_FALSE(ctx.backend.requests(kIdentities).last().query.hasQueryItem("provider"));
    runTask(api->getIdentities({"wechat", "apple"}));
    EXPECT_EQ(ctx.backend.requests(kIdentities).last().query.allQueryItemValues("provider"),
              (QStringList{"wechat", "apple"}));

    {
        // The pointer lives in this block only. Releasing it lets the notifier go, so that the
        // next read starts from loading and asks the backend again.
        auto binding = ctx.container.read(wechatBindingProvider);
        EXPECT_TRUE(binding->state().isLoading());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !binding->state().isLoading(); }, 10000));
        EXPECT_EQ(binding->state(), AsyncValue<bool>::data(false)); // phone sign-in only
    }
    ctx.backend.onJson("GET", kIdentities, 200,
                       QJsonObject{{"identities", QJsonArray{QJsonObject{{"provider", "wechat"}, {"identifier", "wx1"}}}}});
    {
        auto binding = ctx.container.read(wechatBindingProvider); // a new one: the last was disposed
        ASSERT_TRUE(QTest::qWaitFor([&] { return !binding->state().isLoading(); }, 10000));
        EXPECT_EQ(binding->state(), AsyncValue<bool>::data(true));
    }
    ctx.backend.onResponse("GET", kIdentities, FakeResponse::error(503, "internal_server_error", "维护中"));
    auto binding = ctx.container.read(wechatBindingProvider);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !binding->state().isLoading(); }, 10000));
    EXPECT_EQ(binding->state(), AsyncValue<bool>::failure("维护中"));

    // A 200 answer with a string where the array belongs is reported as a server error, not as an
    // empty list.
    ctx.backend.onJson("GET", kIdentities, 200, QJsonObject{{"identities", "none"}});
    EXPECT_EQ(runTask(api->getIdentities({"wechat"})).error().type(), ApiErrorType::internalServer);
}

TEST_F(SessionFixture, feedbackIsSentWithItsPlatform)
{
    signIn();
    auto api = ctx.container.read(profileApiServiceProvider);
    EXPECT_TRUE(runTask(api->submitFeedback(QStringLiteral("希望增加更多音色"))).isOk());
    // The caller passes the text alone; the service adds the platform.
    EXPECT_EQ(ctx.backend.requests("/api/v1/users/feedback").last().json(),
              (QJsonObject{{"content", "希望增加更多音色"}, {"platform", "android"}}));
    const auto empty = runTask(api->submitFeedback(QStringLiteral("  ")));
    ASSERT_TRUE(empty.isErr());
    EXPECT_EQ(empty.error().toString(), "请输入反馈内容");
}

TEST(CacheSizeTest, measuresDirectFilesAndClears)
{
    QTemporaryDir temp;
    // Set before downloadDirectory() is asked for, so that the directory measured and emptied
    // below is a throwaway one.
    StorageManager::setTemporaryDirectory(temp.path());
    const QString dir = FileUtil::downloadDirectory();
    ASSERT_TRUE(QDir().mkpath(dir + "/sub"));
    QFile inner(dir + "/sub/big.bin");
    ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
    // These 3 MiB lie one level down and the size still reads "0.0M": only files directly in the
    // directory count.
    inner.write(QByteArray(3 * 1024 * 1024, 'x'));
    inner.close();

    Container container;
    auto size = container.read(cacheSizeProvider);
    ASSERT_TRUE(QTest::qWaitFor([&] { return size->state().hasValue(); }, 10000));
    EXPECT_EQ(*size->state().value, "0.0M");

    QFile direct(dir + "/a.mp3");
    ASSERT_TRUE(direct.open(QIODevice::WriteOnly));
    // 1 MiB plus 200 KiB is 1,228,800 bytes, about 1.2 MiB, enough to show at one decimal if it
    // were left behind and counted.
    direct.write(QByteArray(1024 * 1024 + 200 * 1024, 'x'));
    direct.close();
    runTask(size->clear());
    // Clearing takes out everything inside, subdirectories included, but leaves the directory
    // itself in place.
    EXPECT_TRUE(QDir(dir).exists());
    EXPECT_TRUE(QDir(dir).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    EXPECT_EQ(size->state().value, "0.0M");
    EXPECT_NE(container.read(cacheSizeProvider), size); // the provider measures afresh
}

} // namespace
