// The sign-in state against the fake backend: the start-up check, sign-in,
// phone binding and sign-out.
#include "api_traffic.h"
#include "fake_backend/backend_test_context.h"
#include "fake_platform/fake_keyring.h"
#include "qcoro_test_helpers.h"

#include "features/auth/providers/auth_provider.h"
#include "shared/core/api_client.h"
#include "shared/core/api_result.h"
#include "shared/core/interceptors/token_refresh_interceptor.h"
#include "shared/services/ads_api_service.h"
#include "shared/services/app_preferences.h"
#include "shared/services/keychain_secure_storage.h"
#include "shared/services/ocean_engine_tracker.h"
#include "utils/logger.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kRefresh = QStringLiteral("/api/v1/auth/refresh-token");
const QString kLogin = QStringLiteral("/api/v1/auth/login");
const QString kBind = QStringLiteral("/api/v1/auth/bind-phone");
const QString kAds = QStringLiteral("/api/v1/ads/track-event");
const QString kProfile = QStringLiteral("/api/v1/profile");

// Reads the notifier from the container and runs its initialized() task to the end, so the
// start-up check has set a state before the test looks at it. Whatever should influence that check
// (stored tokens, backend answers, a replaced storage) has to be arranged before this call.
std::shared_ptr<AuthNotifier> startedAuth(BackendTestContext& ctx)
{
    auto auth = ctx.container.read(authProvider);
    runTask(auth->initialized());
    return auth;
}

// Looks at which alternative the state variant holds and ignores its fields. Tests that care about
// tokens or error codes compare the whole state or use std::get.
template<typename S>
bool holds(const std::shared_ptr<AuthNotifier>& auth)
{
    return std::holds_alternative<S>(auth->state());
}

} // namespace

// ---------------------------------------------------------------------------
// Start-up check.

struct StartupCase {
    const char* name;
    // Runs after the default refresh answer is registered and before the notifier is read, so a
    // row can both store tokens and replace that answer.
    std::function<void(BackendTestContext&)> arrange;
    bool authenticated;
    // The exact number expected. Zero shows that the state was decided from storage alone.
    int refreshCalls;
    const char* accessAfter; // stored access token afterwards ("" = none); null = not checked
    int receiveMs = 10000;   // short only where the refresh is meant to run out of time
};

// GoogleTest finds this overload through the argument's type and prints the row's name; without it
// a failure would show the struct as raw bytes.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class StartupCheck : public ::testing::TestWithParam<StartupCase> {};

// Each row gets its own context, so no tokens or handlers pass from one row to the next. The row
// whose token expired a second ago, for example, makes one refresh call and ends signed in with
// "fresh" stored.
TEST_P(StartupCheck, SetsStateFromStoredTokens)
{
    BackendTestContext ctx(TransportTimeouts{5000, 10000, GetParam().receiveMs});
    // Registered before arrange() so that a row which registers its own answer for the same route
    // takes precedence over this one.
    ctx.backend.onJson("POST", kRefresh, 200, QJsonObject{{"access_token", "fresh"}, {"refresh_token", "fresh-r"}});
    GetParam().arrange(ctx);
    auto auth = startedAuth(ctx);
    EXPECT_EQ(isAuthenticated(auth->state()), GetParam().authenticated) << toString(auth->state()).toStdString();
    // Not being authenticated leaves several states possible, such as an error. These rows must
    // end in exactly Unauthenticated.
    if (!GetParam().authenticated) {
        EXPECT_TRUE(holds<auth_state::Unauthenticated>(auth));
    }
    EXPECT_EQ(ctx.backend.requestCount(kRefresh), GetParam().refreshCalls);
    if (GetParam().accessAfter) {
        // A missing entry turns into a null QString, which Qt compares equal to an empty one, so
        // the rows expecting no token pass when the entry is absent.
        EXPECT_EQ(ctx.secure->value(QStringLiteral("_ACCESS_TOKEN")).value_or(QString()),
                  QString::fromLatin1(GetParam().accessAfter));
    }
}

// The last argument names each test after its row. GoogleTest needs these names to be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, StartupCheck,
    ::testing::Values(
        StartupCase{"NoTokens", [](BackendTestContext&) {}, false, 0, ""},
        StartupCase{"OnlyAccessToken",
                    [](BackendTestContext& c) {
                        // The access token itself has ten minutes left, but without a refresh
                        // token beside it the check does not sign in, and it makes no request
                        // either.
                        c.secure->setValue(QStringLiteral("_ACCESS_TOKEN"), makeJwtExpiringIn(600));
                    },
                    false, 0, nullptr},
        StartupCase{"ExpiredOneSecondAgoRefreshesFirst",
                    [](BackendTestContext& c) { c.storeTokens(makeJwtExpiringIn(-1), QStringLiteral("r")); }, true,
                    1, "fresh"},
        StartupCase{"FractionalExpCountsAsExpired",
                    [](BackendTestContext& c) {
                        // The exp value lies in the year 2100, so the moment has not passed. The
                        // expected refresh call shows that an exp which is not a whole number
                        // counts as expired and is not rounded.
                        c.storeTokens(makeJwt(QJsonObject{{"exp", 4102444800.5}}), QStringLiteral("r"));
                    },
                    true, 1, "fresh"},
        StartupCase{"RefusedRefreshSignsOut",
                    [](BackendTestContext& c) {
                        c.storeTokens(makeJwtExpiringIn(-60), QStringLiteral("r"));
                        // Takes the place of the default refresh answer. A 401 with this code is a
                        // verdict on the refresh token, so the stored access token is expected to
                        // be gone.
                        c.backend.onResponse("POST", kRefresh,
                                             FakeResponse::error(401, QStringLiteral("auth_refresh_token_invalid")));
                    },
                    false, 1, ""},
        StartupCase{"UnreachableRefreshKeepsSession",
                    [](BackendTestContext& c) {
                        // This text is no JWT and has no readable expiry. It is treated like an
                        // expired token, which is why one refresh call is expected.
                        c.storeTokens(QStringLiteral("expired.not-a-jwt"), QStringLiteral("r"));
                        // The handler takes the exchange and gives no answer, so the client runs
                        // into the row's 300 ms receive limit. Silence says nothing about the
                        // refresh token, so the session and the old access token stay.
                        c.backend.on("POST", kRefresh, [](const FakeExchangePtr&) {});
                    },
                    true, 1, "expired.not-a-jwt", 300},
        // A renewed access token beside the refresh token it replaced (the
        // keyring took only the first write): not sent for renewal, removed.
        StartupCase{"EntriesNotWrittenTogetherSignOutUnsent",
                    [](BackendTestContext& c) {
                        c.storeTokens(makeJwtExpiringIn(-60), QStringLiteral("spent-r"));
                        // The access and user entries now hold different tokens, one expired a
                        // minute ago and one an hour ago. The mismatch is what marks the entries
                        // as not belonging together: a working refresh answer is registered, yet
                        // zero calls are expected.
                        c.secure->setValue(TokenStorage::userTokenKey, makeJwtExpiringIn(-3600));
                    },
                    false, 0, ""},
        StartupCase{"PairWithoutUserEntrySignsIn",
                    [](BackendTestContext& c) {
                        c.storeTokens(makeJwtExpiringIn(600), QStringLiteral("r"));
                        // An absent user entry is not a mismatch. The access token has 600 seconds
                        // left, so the pair signs in without a request.
                        c.secure->removeValue(TokenStorage::userTokenKey);
                    },
                    true, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupCheckDetails, ValidTokenMakesNoRequestAndRefreshCarriesExpiredToken)
{
    {
        BackendTestContext ctx;
        // Sixty seconds of remaining life are enough to use the token as it is. A renewal margin
        // of a minute or more would break the check below that no request is made.
        const QString valid = makeJwtExpiringIn(60);
        ctx.storeTokens(valid, QStringLiteral("r"));
        auto auth = startedAuth(ctx);
        ASSERT_TRUE(isAuthenticated(auth->state()));
        EXPECT_EQ(std::get<auth_state::Authenticated>(auth->state()).accessToken, valid);
        // Called without a route, so a request to any path would fail the test, not just a
        // refresh.
        EXPECT_TRUE(ctx.backend.requests().isEmpty());
    }
    {
        BackendTestContext ctx;
        const QString expired = makeJwtExpiringIn(-5);
        ctx.storeTokens(expired, QStringLiteral("old-r"));
        ctx.backend.onJson("POST", kRefresh, 200, QJsonObject{{"access_token", "a2"}, {"refresh_token", "r2"}});
        auto auth = startedAuth(ctx);
        const RecordedRequest r = ctx.backend.requests(kRefresh).first();
        EXPECT_EQ(r.json().value("refresh_token").toString(), QStringLiteral("old-r"));
        // The expired access token travels as the bearer while the refresh token goes in the body.
        // RotatingBackend further down refuses a refresh for exactly this header.
        EXPECT_EQ(r.header("Authorization"), "Bearer " + expired.toUtf8());
        // The third field tells whether a phone binding is still asked for. The refresh answer
        // does not mention it, and it ends up false.
        EXPECT_EQ(auth->state(), AuthState(auth_state::Authenticated{"a2", "r2", false}));
        EXPECT_EQ(ctx.secure->value(QStringLiteral("_REFRESH_TOKEN")), QStringLiteral("r2"));
    }
}

// What the refresh call answers decides the session the same way at start-up
// (the access token found expired) and during the session (repairing a 401):
// only a verdict on the refresh token ends it; a server fault, a limit or an
// answer without tokens keeps the stored pair and the sign-in.
struct RefreshAnswerCase {
    const char* name;
    // Used for both halves of the test, so a row describes one answer and not one situation.
    FakeResponse answer;
    bool endsSession;
};

void PrintTo(const RefreshAnswerCase& c, std::ostream* os) { *os << c.name; }

class RefreshAnswer : public ::testing::TestWithParam<RefreshAnswerCase> {};

// Plays the same answer twice in separate contexts: first to the start-up check, which finds the
// token expired, then to the refresh set off by a 401 on a profile request. Both halves share the
// checks in settled, so a difference between the two paths shows up as a failure under one of the
// trace labels.
TEST_P(RefreshAnswer, DecidesTheSessionAtStartUpAndDuringItAlike)
{
    const bool ends = GetParam().endsSession;
    auto settled = [ends](BackendTestContext& ctx, const std::shared_ptr<AuthNotifier>& auth) {
        if (ends) {
            // The tokens may be removed a little after the call has returned, so this polls for
            // the removal before the state is read.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !ctx.secure->contains(QStringLiteral("_REFRESH_TOKEN")); }));
        } else {
            // Nothing is expected to change here, so there is no condition to poll for. Letting
            // posted events run gives a mistaken late sign-out the time to show. A failed ASSERT
            // leaves only the lambda, and the test body carries on.
            ASSERT_TRUE(waitForPostedEvents(3));
        }
        EXPECT_EQ(isAuthenticated(auth->state()), !ends) << toString(auth->state()).toStdString();
        EXPECT_EQ(ctx.secure->value(QStringLiteral("_REFRESH_TOKEN")).value_or(QString()),
                  ends ? QString() : QStringLiteral("r"));
        // One call in both outcomes: an answer that keeps the session is not followed by a second
        // attempt on its own.
        EXPECT_EQ(ctx.backend.requestCount(kRefresh), 1);
    };
    {
        SCOPED_TRACE("at start-up");
        BackendTestContext ctx;
        const QString expired = makeJwtExpiringIn(-60);
        ctx.storeTokens(expired, QStringLiteral("r"));
        ctx.backend.onResponse("POST", kRefresh, GetParam().answer);
        auto auth = startedAuth(ctx);
        settled(ctx, auth);
        if (!ends) {
            // The expired token stays in the state along with its refresh token, which leaves the
            // next request free to try the renewal again.
            EXPECT_EQ(auth->state(), AuthState(auth_state::Authenticated{expired, "r", false}));
        }
    }
    {
        SCOPED_TRACE("during the session");
        BackendTestContext ctx;
        // Still valid, so the start-up check makes no refresh. The single call counted in settled
        // then has to come from the 401 on the profile route.
        ctx.storeTokens(makeJwtExpiringIn(600), QStringLiteral("r"));
        ctx.backend.onResponse("POST", kRefresh, GetParam().answer);
        ctx.backend.onResponse("GET", kProfile, FakeResponse::error(401, QStringLiteral("auth_access_token_expired")));
        auto auth = startedAuth(ctx);
        // The lambda owns a shared pointer to the client, which keeps the client alive for as long
        // as the call is suspended.
        auto result = runTask(tryApiCall([c = ctx.client()] { return c->get(kProfile); }));
        // The request fails in both outcomes, since no row's answer yields a token to repeat it
        // with. Keeping the session does not mean that the call succeeds.
        EXPECT_TRUE(result.isErr());
        settled(ctx, auth);
        // Losing the session while the app is in use sends the user to the sign-in page once. A
        // kept session must not open it.
        EXPECT_EQ(ctx.navigator->startLoginCalls, ends ? 1 : 0);
    }
}

// The status alone does not decide. Four rows answer 401, and the one whose code speaks of the
// access token keeps the session, while the other three end it.
INSTANTIATE_TEST_SUITE_P(
    Table, RefreshAnswer,
    ::testing::Values(
        RefreshAnswerCase{"BadGateway", FakeResponse::text(502, "<html>bad gateway</html>", "text/html"), false},
        RefreshAnswerCase{"Unavailable", FakeResponse::error(503, QStringLiteral("internal_server_error")), false},
        RefreshAnswerCase{"RateLimited", FakeResponse::error(429, QStringLiteral("rate_limit_error")), false},
        RefreshAnswerCase{"AnswerWithoutTokens", FakeResponse::json(200, QJsonObject{}), false},
        RefreshAnswerCase{"AccessTokenKindOnTheRefresh",
                          FakeResponse::error(401, QStringLiteral("auth_access_token_expired")), false},
        RefreshAnswerCase{"RefreshTokenExpired", FakeResponse::error(401, QStringLiteral("auth_refresh_token_expired")),
                          true},
        RefreshAnswerCase{"RefreshTokenInvalid", FakeResponse::error(401, QStringLiteral("auth_refresh_token_invalid")),
                          true},
        RefreshAnswerCase{"AuthenticationRefused", FakeResponse::error(401, QStringLiteral("authentication_error")),
                          true}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

// A backend that checks the bearer on every route, the refresh route too, and
// gives a new pair for each refresh: a spent refresh token is refused. Refresh
// calls can be held and answered later, with the state of that moment.
struct RotatingBackend {
    // Both handlers capture this, so the object has to stay at the same address for as long as
    // requests can arrive.
    explicit RotatingBackend(FakeBackend& backend)
    {
        backend.on("POST", kRefresh, [this](const FakeExchangePtr& ex) {
            // Counted before the hold is looked at, so a test can see that a refresh has arrived
            // while its answer is still outstanding.
            ++calls;
            if (holdRefresh)
                held.append(ex);
            else
                answerRefresh(ex);
        });
        backend.on("GET", kProfile, [this](const FakeExchangePtr& ex) {
            // Compares with the access token valid at this moment. After a renewal, a request that
            // still carries the previous token gets a 401.
            ex->respond(ex->request().header("Authorization") == "Bearer " + access.toUtf8()
                            ? FakeResponse::json(200, QJsonObject{{"name", "ok"}})
                            : FakeResponse::error(401, QStringLiteral("auth_access_token_expired")));
        });
    }

    // The bearer is checked before the refresh token is looked at, so a call refused for its
    // bearer leaves the refresh token unspent and both renewals and spentPresented unchanged.
    void answerRefresh(const FakeExchangePtr& ex)
    {
        const QByteArray bearer = ex->request().header("Authorization");
        // A request without an Authorization header passes this check. A refresh can therefore
        // succeed even while no access token is valid.
        if (refreshChecksBearer && !bearer.isEmpty() && bearer != "Bearer " + access.toUtf8()) {
            ex->respond(FakeResponse::error(401, QStringLiteral("auth_access_token_expired")));
        } else if (ex->request().json().value("refresh_token").toString() == refresh) {
            // Incremented before the names are built: the first renewal makes the count 1 and
            // gives "a2" and "r2", the successors of the initial "r1". Presenting "r1" again after
            // that lands in the last branch.
            ++renewals;
            access = QStringLiteral("a%1").arg(renewals + 1);
            refresh = QStringLiteral("r%1").arg(renewals + 1);
            ex->respond(FakeResponse::json(200, QJsonObject{{"access_token", access}, {"refresh_token", refresh}}));
        } else {
            ++spentPresented;
            ex->respond(FakeResponse::error(401, QStringLiteral("auth_refresh_token_invalid")));
        }
    }

    QString access; // none valid until the first refresh
    QString refresh = QStringLiteral("r1");
    // Counts every arrival, whereas renewals counts the successful ones. The difference is what
    // was refused or is still held.
    int calls = 0;
    int renewals = 0;
    int spentPresented = 0;
    bool refreshChecksBearer = true;
    bool holdRefresh = false;
    // Exchanges left open until a test passes them to answerRefresh, which judges them by the
    // tokens valid then and not by those valid on arrival.
    QList<FakeExchangePtr> held;
};

} // namespace

TEST(StartupRefreshSpendsOnce, RefusedForItsExpiredBearerItIsNotSentAgain)
{
    BackendTestContext ctx;
    RotatingBackend rotating(ctx.backend);
    // The same "r1" that the backend starts with, so the stored refresh token is good and the
    // bearer is the sole ground for refusal.
    ctx.storeTokens(makeJwtExpiringIn(-60), QStringLiteral("r1"));
    auto auth = startedAuth(ctx);
    // The start-up refresh is refused for its bearer: not a verdict on the
    // refresh token, so the session stays, and nothing was spent.
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_TRUE(isAuthenticated(auth->state())) << toString(auth->state()).toStdString();
    EXPECT_EQ(rotating.calls, 1);
    EXPECT_EQ(rotating.renewals, 0);
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_REFRESH_TOKEN")), QStringLiteral("r1"));

    // The first request's 401 renews the pair on the refresh client, once.
    auto result = runTask(tryApiCall([c = ctx.client()] { return c->get(kProfile); }));
    // The profile route answers 200 only to the current access token, so success here means that
    // the request was repeated with the renewed one.
    ASSERT_TRUE(result.isOk()) << result.toString().toStdString();
    // One call was refused at start-up and one renewed the pair: two calls, one renewal, and no
    // spent token presented.
    EXPECT_EQ(rotating.calls, 2);
    EXPECT_EQ(rotating.renewals, 1);
    EXPECT_EQ(rotating.spentPresented, 0);
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_REFRESH_TOKEN")), QStringLiteral("r2"));
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_TRUE(isAuthenticated(auth->state()));
    EXPECT_EQ(ctx.navigator->startLoginCalls, 0);
}

TEST(StartupRefreshSpendsOnce, ARequestsRefreshWaitsForTheStartupOne)
{
    BackendTestContext ctx;
    RotatingBackend rotating(ctx.backend);
    // With the bearer check on, the start-up refresh would be refused for its expired token and a
    // second refresh would be needed, which is the very thing this test rules out.
    rotating.refreshChecksBearer = false;
    rotating.holdRefresh = true;
    ctx.storeTokens(makeJwtExpiringIn(-60), QStringLiteral("r1"));
    // Not read through startedAuth: that would wait for initialized(), which depends on the
    // refresh this test is holding back.
    auto auth = ctx.container.read(authProvider);
    // Fixes the order. The start-up refresh has reached the backend before the profile request
    // goes out.
    ASSERT_TRUE(ctx.backend.waitForRequests(kRefresh, 1));

    // A request sent with the expired token meanwhile: its 401 needs a
    // refresh, which must not spend "r1" a second time.
    std::optional<ApiResult<ApiResponse>> profile;
    auto client = ctx.client();
    // The client and the result pointer are passed as parameters because those are copied into the
    // coroutine's frame. Captures would live in the temporary lambda, which is gone after this
    // statement while the coroutine is still suspended.
    auto call = [](std::shared_ptr<ApiClient> c, std::optional<ApiResult<ApiResponse>>* out) -> QCoro::Task<> {
        auto get = [c] { return c->get(kProfile); };
        *out = co_await tryApiCall(std::move(get));
    }(client, &profile);
    // Turns true once the profile's 401 has led to a wish for a refresh. The events run next would
    // let a second call reach the backend, and the count must still be 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->tokenRefresh()->isRefreshing(); }));
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_EQ(rotating.calls, 1);

    // The start-up refresh is answered first, then any other that was sent.
    rotating.holdRefresh = false;
    // The list is emptied before the loop, so each held exchange is answered once. The hold was
    // lifted first, so a refresh that arrives from now on is answered directly.
    for (const auto& ex : std::exchange(rotating.held, {}))
        rotating.answerRefresh(ex);
    // The profile request can finish now because the start-up refresh has delivered the pair it
    // was waiting for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return profile.has_value(); }));
    EXPECT_TRUE(profile->isOk()) << profile->toString().toStdString();
    runTask(auth->initialized());
    ASSERT_TRUE(waitForPostedEvents(3));
    // One refresh served both: "r1" was exchanged once for "a2" and "r2", the request was repeated
    // with "a2", and the start-up check put the same pair in the state.
    EXPECT_EQ(rotating.calls, 1);
    EXPECT_EQ(rotating.spentPresented, 0);
    EXPECT_EQ(auth->state(), AuthState(auth_state::Authenticated{"a2", "r2", false}));
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_REFRESH_TOKEN")), QStringLiteral("r2"));
    EXPECT_EQ(ctx.navigator->startLoginCalls, 0);
}

// A keyring locked at start asks the user for its password; the start-up
// check cannot wait that long, and the pair signs in when the user answers,
// however late (within the keyring's prompt limit or after it).
struct LockedCase {
    const char* name;
    // Given to the storage as its second time limit, for how long a read may wait on the user. The
    // first limit is 100 ms in both rows.
    std::chrono::milliseconds promptLimit;
};

void PrintTo(const LockedCase& c, std::ostream* os) { *os << c.name; }

class LockedKeyringAtStart : public ::testing::TestWithParam<LockedCase> {};

// Start-up ends signed out because no read has been answered. The test then waits until the
// storage reports the expected kind of delay, releases the read and expects a sign-in without any
// further call on the notifier.
TEST_P(LockedKeyringAtStart, SignsInWhenTheKeyringAnswersLate)
{
    vemora::log.setOutput([](const QString&) {});
    BackendTestContext ctx;
    auto keyring = std::make_shared<FakeKeyring>();
    const QString access = makeJwtExpiringIn(600);
    keyring->entries = {{"_ACCESS_TOKEN", access}, {"_REFRESH_TOKEN", "r"}, {"_USER_TOKEN", access}};
    // Holds back reads and lets the other operations through, like a keyring that is waiting for
    // its password.
    keyring->hold = [](KeyringBackend::Op op, const QString&) { return op == KeyringBackend::Op::read; };
    auto secure = std::make_shared<KeychainSecureStorage>(keyring, std::chrono::milliseconds(100),
                                                          GetParam().promptLimit);
    // Must come before the notifier is first read; otherwise it would be built on the storage that
    // the context supplies.
    ctx.container.overrideWithValue<SecureStorage>(secureStorageProvider, secure);

    auto auth = startedAuth(ctx);
    EXPECT_TRUE(holds<auth_state::Unauthenticated>(auth));
    // The read has outlived its ordinary limit (the keyring is then taken to be
    // asking the user) and, with a short prompt limit, that one too.
    const bool pastThePromptLimit = GetParam().promptLimit < std::chrono::seconds(1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return pastThePromptLimit ? secure->isInMemoryFallback() : secure->isAwaitingKeyring(); }, 5000));

    // The hold is lifted before the waiting read is answered, so that reads which follow from that
    // answer are not held in their turn.
    keyring->holdNothing();
    keyring->answerHeld(0, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return holds<auth_state::Authenticated>(auth); }, 5000));
    EXPECT_EQ(std::get<auth_state::Authenticated>(auth->state()).accessToken, access);
    // The access token has ten minutes left, so even a late sign-in needs no refresh.
    EXPECT_TRUE(ctx.backend.requests().isEmpty());
    vemora::log.setOutput(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, LockedKeyringAtStart,
                         ::testing::Values(LockedCase{"WithinThePromptLimit", std::chrono::minutes(10)},
                                           LockedCase{"AfterThePromptLimit", std::chrono::milliseconds(150)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LockedKeyringAtStartDetails, ASignInMeanwhileIsNotReplaced)
{
    vemora::log.setOutput([](const QString&) {});
    BackendTestContext ctx;
    auto keyring = std::make_shared<FakeKeyring>();
    // An earlier pair, valid by its expiry, that would sign in by itself if the late answer were
    // applied to the state.
    keyring->entries = {{"_ACCESS_TOKEN", makeJwtExpiringIn(600)}, {"_REFRESH_TOKEN", "old-r"}};
    keyring->hold = [](KeyringBackend::Op op, const QString&) { return op == KeyringBackend::Op::read; };
    auto secure = std::make_shared<KeychainSecureStorage>(keyring, std::chrono::milliseconds(100),
                                                          std::chrono::minutes(10));
    ctx.container.overrideWithValue<SecureStorage>(secureStorageProvider, secure);
    ctx.backend.onJson("POST", kLogin, 200, QJsonObject{{"access_token", "a1"}, {"refresh_token", "r1"}});
    auto auth = startedAuth(ctx);
    // The sign-in completes although the keyring has not yet answered the read from start-up.
    runTask(auth->loginWithPhoneCode(QStringLiteral("13800138000"), QStringLiteral("123456")));
    ASSERT_EQ(auth->state(), AuthState(auth_state::Authenticated{"a1", "r1", false}));

    keyring->holdNothing();
    keyring->answerHeld(0, true);
    // The keyring takes the new pair; the sign-in stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyring->entries.value("_REFRESH_TOKEN") == "r1"; }, 5000));
    ASSERT_TRUE(waitForPostedEvents(2));
    EXPECT_EQ(auth->state(), AuthState(auth_state::Authenticated{"a1", "r1", false}));
    vemora::log.setOutput(nullptr);
}

// While the locked keyring's answer is awaited the sign-in is pending (pages
// wait rather than ask for a sign-in); it ends only once the answer has
// decided the state, whichever way.
struct PendingCase {
    const char* name;
    bool answered;   // false: the prompt is dismissed
    bool pairStored; // what the keyring holds
    bool expired;    // its access token needs a refresh first
    // Expected twice: at the moment the wait ends, and again after further events have run.
    bool authenticated;
    bool mixed = false; // its entries were not written together
};

void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }

class SignInPendingWhileLocked : public ::testing::TestWithParam<PendingCase> {};

// Watches the pending flag as well as the state. A page that reacts to the end of the wait reads
// the state at that instant, so a decision arriving just after the signal would be too late.
TEST_P(SignInPendingWhileLocked, EndsWhenTheAnswerHasDecidedTheState)
{
    const PendingCase& c = GetParam();
    vemora::log.setOutput([](const QString&) {});
    BackendTestContext ctx;
    ctx.backend.onJson("POST", kRefresh, 200, QJsonObject{{"access_token", "fresh"}, {"refresh_token", "fresh-r"}});
    auto keyring = std::make_shared<FakeKeyring>();
    // The same token goes into the access and user entries unless the row is mixed. Equal tokens
    // there are what make the entries a proper pair.
    const QString access = c.expired ? makeJwtExpiringIn(-60) : makeJwtExpiringIn(600);
    if (c.pairStored)
        keyring->entries = {{"_ACCESS_TOKEN", access},
                            {"_REFRESH_TOKEN", "r"},
                            {"_USER_TOKEN", c.mixed ? makeJwtExpiringIn(-3600) : access}};
    keyring->hold = [](KeyringBackend::Op op, const QString&) {
        return op == KeyringBackend::Op::read;
    };
    auto secure = std::make_shared<KeychainSecureStorage>(keyring, std::chrono::milliseconds(100),
                                                          std::chrono::minutes(10));
    ctx.container.overrideWithValue<SecureStorage>(secureStorageProvider, secure);

    auto auth = startedAuth(ctx);
    EXPECT_TRUE(holds<auth_state::Unauthenticated>(auth));
    // The state already says Unauthenticated, so this flag is what tells a wait for the keyring
    // from a plain signed-out start.
    EXPECT_TRUE(auth->isSignInPending());
    // Records the state at each end of the wait. A list also shows how often it ended, which a
    // single flag would hide.
    std::vector<bool> authenticatedWhenSettled;
    QObject::connect(auth.get(), &AuthNotifier::signInPendingChanged, [&] {
        // The signal is emitted for a change of the flag in either direction, so the start of a
        // wait is filtered out here.
        if (!auth->isSignInPending())
            authenticatedWhenSettled.push_back(isAuthenticated(auth->state()));
    });

    keyring->holdNothing();
    // False makes the held read fail, as a dismissed prompt would.
    keyring->answerHeld(0, c.answered);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth->isSignInPending(); }, 5000));
    ASSERT_TRUE(waitForPostedEvents(3));
    // Exactly one entry: the wait ended once and the state was already decided. For the expired
    // pair this means that the wait lasts until the refresh has been answered.
    EXPECT_EQ(authenticatedWhenSettled, std::vector<bool>{c.authenticated});
    EXPECT_EQ(isAuthenticated(auth->state()), c.authenticated);
    // An expired token alone is not enough to expect a refresh. The mixed row is expired too, but
    // it ends signed out without sending its refresh token, so it expects 0.
    EXPECT_EQ(ctx.backend.requestCount(kRefresh), c.expired && c.authenticated ? 1 : 0);
    // Entries that do not belong together are removed from the keyring itself, so the next start
    // does not find them again.
    if (c.mixed)
        EXPECT_TRUE(keyring->entries.isEmpty());
    vemora::log.setOutput(nullptr);
}

// Two rows end signed out for different reasons: KeyringEmpty gets an answer with nothing in it,
// while PromptDismissed has a good pair that could not be read.
INSTANTIATE_TEST_SUITE_P(Table, SignInPendingWhileLocked,
                         ::testing::Values(PendingCase{"PairFound", true, true, false, true},
                                           PendingCase{"ExpiredPairRefreshed", true, true, true, true},
                                           PendingCase{"KeyringEmpty", true, false, false, false},
                                           PendingCase{"PromptDismissed", false, true, false, false},
                                           PendingCase{"PairNotWrittenTogether", true, true, true, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LockedKeyringAtStartDetails, ASignInEndsTheWait)
{
    vemora::log.setOutput([](const QString&) {});
    BackendTestContext ctx;
    auto keyring = std::make_shared<FakeKeyring>();
    // The held reads are not answered in this test, so the sign-in is what has to end the wait.
    keyring->hold = [](KeyringBackend::Op op, const QString&) {
        return op == KeyringBackend::Op::read;
    };
    auto secure = std::make_shared<KeychainSecureStorage>(keyring, std::chrono::milliseconds(100),
                                                          std::chrono::minutes(10));
    ctx.container.overrideWithValue<SecureStorage>(secureStorageProvider, secure);
    ctx.backend.onJson("POST", kLogin, 200, QJsonObject{{"access_token", "a1"}, {"refresh_token", "r1"}});
    auto auth = startedAuth(ctx);
    ASSERT_TRUE(auth->isSignInPending());
    runTask(auth->loginWithPhoneCode(QStringLiteral("13800138000"), QStringLiteral("123456")));
    EXPECT_FALSE(auth->isSignInPending());
    vemora::log.setOutput(nullptr);
}

// ---------------------------------------------------------------------------
// Sign-in.

TEST(SignIn, AnswersDecideTheState)
{
    // One context serves all the steps. Each new login answer replaces the one before, and the
    // state carries over, so the steps depend on their order.
    BackendTestContext ctx;
    auto auth = startedAuth(ctx);

    // Binding required with a pending token: nothing stored.
    ctx.backend.onJson("POST", kLogin, 200,
                       QJsonObject{{"phone_binding_required", true}, {"pending_token", "pend-1"}, {"is_new_user", true}});
    runTask(auth->loginWithPhoneCode(QStringLiteral("13800138000"), QStringLiteral("123456")));
    // The pending token is kept in the state alone; the check below confirms that no access token
    // was stored.
    EXPECT_EQ(auth->state(), AuthState(auth_state::PendingPhoneBinding{QStringLiteral("pend-1")}));
    EXPECT_FALSE(ctx.secure->contains(QStringLiteral("_ACCESS_TOKEN")));
    const QJsonObject body = ctx.backend.requests(kLogin).last().json();
    EXPECT_EQ(body.value("identity_type").toString(), QStringLiteral("phone"));
    EXPECT_EQ(body.value("identifier").toString(), QStringLiteral("13800138000"));
    EXPECT_EQ(body.value("code").toString(), QStringLiteral("123456"));
    EXPECT_EQ(body.value("platform").toString(), QStringLiteral("ios"));

    // Tokens with the binding flag but no pending token: signed in, binding still asked for.
    ctx.backend.onJson("POST", kLogin, 200,
                       QJsonObject{{"access_token", "a1"}, {"refresh_token", "r1"}, {"phone_binding_required", true}});
    runTask(auth->loginWithPhoneCode(QStringLiteral("13800138000"), QStringLiteral("123456")));
    EXPECT_EQ(auth->state(), AuthState(auth_state::Authenticated{"a1", "r1", true}));
    // The user entry gets the same token as the access entry. The start-up check relies on this to
    // recognise entries that were written together.
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_USER_TOKEN")), QStringLiteral("a1"));

    // A wrong code: error state with the kind's default text and wire code.
    ctx.backend.onResponse("POST", kLogin,
                           FakeResponse::error(422, QStringLiteral("auth_verification_code_invalid")));
    runTask(auth->loginWithPhoneCode(QStringLiteral("13800138000"), QStringLiteral("000000")));
    EXPECT_EQ(auth->state(), AuthState(auth_state::Error{QStringLiteral("验证码错误，请重新输入"),
                                                         QStringLiteral("auth_verification_code_invalid")}));
    // Clearing the error leads to Unauthenticated and not back to the "a1" sign-in that came
    // before the failed attempt.
    auth->clearError();
    EXPECT_TRUE(holds<auth_state::Unauthenticated>(auth));

    // Neither tokens nor a pending binding: an error, not a sign-in.
    ctx.backend.onJson("POST", kLogin, 200, QJsonObject{{"is_new_user", false}});
    runTask(auth->loginWithWechat(QStringLiteral("wx-code")));
    ASSERT_TRUE(holds<auth_state::Error>(auth));
    // The answer was a 200 without an error code, so this type is supplied by the client.
    EXPECT_EQ(std::get<auth_state::Error>(auth->state()).errorType, QStringLiteral("internal_server_error"));
    EXPECT_EQ(ctx.backend.requests(kLogin).last().json().value("wechat_scene").toString(), QStringLiteral("mobile"));
}

TEST(SignIn, NewUserIsReportedOnBothTracksWithoutDisturbingSignIn)
{
    BackendTestContext ctx;
    auto auth = startedAuth(ctx);
    auto ads = ctx.container.read(adsApiServiceProvider);
    // The tracker holds the service in static state that outlives the test, which is why it is set
    // to null at the end.
    OceanEngineTracker::setAdsApi(ads);
    QStringList errors;
    // The callback writes to a local list, so the output has to be reset before that list goes out
    // of scope.
    vemora::log.setOutput([&errors](const QString& line) { errors.append(line); });
    // The report to the backend fails as well, so neither of the two tracks succeeds and the
    // sign-in still has to stand.
    ctx.backend.onResponse("POST", kAds, FakeResponse::error(500, QStringLiteral("internal_server_error")));
    ctx.backend.onJson("POST", kLogin, 200,
                       QJsonObject{{"access_token", "a1"}, {"refresh_token", "r1"}, {"is_new_user", true}});
    runTask(auth->loginWithPhoneCode(QStringLiteral("13800138000"), QStringLiteral("123456")));
    EXPECT_TRUE(isAuthenticated(auth->state()));
    // The report may still be on its way when the login task returns, hence the wait.
    ASSERT_TRUE(ctx.backend.waitForRequests(kAds, 1));
    EXPECT_EQ(ctx.backend.requests(kAds).first().json(), QJsonObject({{"event_type", "register"}}));
    // The channel has no native side here: one error line, and nothing else happens.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.isEmpty(); }, 10000));
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("[E]")));
    EXPECT_TRUE(errors.first().contains(QStringLiteral("注册事件上报失败: ")));
    vemora::log.setOutput(nullptr);

    // An existing user makes no report.
    ctx.backend.onJson("POST", kLogin, 200, QJsonObject{{"access_token", "a2"}, {"refresh_token", "r2"}});
    runTask(auth->loginWithPhoneCode(QStringLiteral("13800138000"), QStringLiteral("123456")));
    ASSERT_TRUE(waitForPostedEvents(3));
    // Still the one report from the first sign-in; the second answer had no is_new_user flag.
    EXPECT_EQ(ctx.backend.requestCount(kAds), 1);
    OceanEngineTracker::setAdsApi(nullptr);
}

TEST(SignIn, RegistrationReportCarriesTheNewBearerAndItsRefusalKeepsTheSignIn)
{
    BackendTestContext ctx;
    auto auth = startedAuth(ctx);
    auto ads = ctx.container.read(adsApiServiceProvider);
    OceanEngineTracker::setAdsApi(ads);
    // Keeps the report unanswered so that its header can be examined and its refusal delivered
    // after the sign-in is complete.
    auto report = ctx.backend.hold("POST", kAds);
    ctx.backend.onJson("POST", kLogin, 200,
                       QJsonObject{{"access_token", "a1"}, {"refresh_token", "r1"}, {"is_new_user", true}});
    runTask(auth->loginWithPhoneCode(QStringLiteral("13800138000"), QStringLiteral("123456")));
    ASSERT_TRUE(report->waitFor(1));
    // The report must go out after the new token is in place, or it would carry no bearer or an
    // old one.
    EXPECT_EQ(report->exchanges().first()->request().header("Authorization"), "Bearer a1");

    // The backend refuses the report: only logged, the new user stays signed in.
    ApiTraffic traffic(ctx.container);
    // A 401 is the kind of answer that could end a session, so the state, the navigator and the
    // stored token are checked afterwards.
    report->releaseAll(FakeResponse::error(401, QStringLiteral("authentication")));
    // The refusal has arrived, and whatever it set off has run and been answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return traffic.answered() >= 1; }, 10000));
    // Waits for follow-up requests too, so a refresh set off by the refusal could not slip past
    // the checks below.
    ASSERT_TRUE(traffic.settle());
    EXPECT_EQ(auth->state(), AuthState(auth_state::Authenticated{"a1", "r1", false}));
    EXPECT_EQ(ctx.navigator->startLoginCalls, 0);
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_ACCESS_TOKEN")), QStringLiteral("a1"));
    OceanEngineTracker::setAdsApi(nullptr);
}

// ---------------------------------------------------------------------------
// Phone binding.

TEST(PhoneBinding, ByStateAndAnswer)
{
    BackendTestContext ctx;
    auto auth = startedAuth(ctx);
    // A returned text means that the call was turned down and the state was left alone. Here
    // nobody is signed in and no binding is pending.
    EXPECT_EQ(runTask(auth->bindPhone(QStringLiteral("13800138000"), QStringLiteral("1"))), QStringLiteral("请先登录"));

    ctx.backend.onJson("POST", kLogin, 200, QJsonObject{{"phone_binding_required", true}, {"pending_token", "pend"}});
    runTask(auth->loginWithWechat(QStringLiteral("wx")));
    ASSERT_TRUE(holds<auth_state::PendingPhoneBinding>(auth));

    // A wrong code: the text comes back, the binding can be tried again.
    ctx.backend.onResponse("POST", kBind, FakeResponse::error(422, QStringLiteral("auth_verification_code_expired")));
    EXPECT_EQ(runTask(auth->bindPhone(QStringLiteral("13800138000"), QStringLiteral("1"))),
              QStringLiteral("验证码已过期，请重新获取"));
    // The state is unchanged, so the same pending token "pend" can be sent with another code.
    EXPECT_TRUE(holds<auth_state::PendingPhoneBinding>(auth));
    EXPECT_EQ(ctx.backend.requests(kBind).last().json().value("pending_token").toString(), QStringLiteral("pend"));

    // An answer without tokens: an error state, nothing stored.
    ctx.backend.onJson("POST", kBind, 200, QJsonObject{{"is_new_user", false}});
    // No returned text does not mean success. The result is the same when the binding ended in an
    // error, so a caller has to look at the state as well.
    EXPECT_EQ(runTask(auth->bindPhone(QStringLiteral("13800138000"), QStringLiteral("2"))), std::nullopt);
    EXPECT_TRUE(holds<auth_state::Error>(auth));
    EXPECT_FALSE(ctx.secure->contains(QStringLiteral("_ACCESS_TOKEN")));

    // The pending token expired: the binding ends in an error state.
    runTask(auth->loginWithWechat(QStringLiteral("wx")));
    // The login just above still gets the pending answer registered at the start, which brings
    // back the state that the last error ended. Unlike an expired code, an expired pending token
    // cannot be cured by typing again, so it becomes an error state and not a text.
    ctx.backend.onResponse("POST", kBind, FakeResponse::error(422, QStringLiteral("auth_pending_token_expired")));
    EXPECT_EQ(runTask(auth->bindPhone(QStringLiteral("13800138000"), QStringLiteral("3"))), std::nullopt);
    ASSERT_TRUE(holds<auth_state::Error>(auth));
    EXPECT_EQ(std::get<auth_state::Error>(auth->state()).errorType, QStringLiteral("auth_pending_token_expired"));

    // Success.
    runTask(auth->loginWithWechat(QStringLiteral("wx")));
    ctx.backend.onJson("POST", kBind, 200, QJsonObject{{"access_token", "a9"}, {"refresh_token", "r9"}});
    EXPECT_EQ(runTask(auth->bindPhone(QStringLiteral("13800138000"), QStringLiteral("4"))), std::nullopt);
    EXPECT_EQ(auth->state(), AuthState(auth_state::Authenticated{"a9", "r9", false}));
    EXPECT_EQ(ctx.secure->value(QStringLiteral("_ACCESS_TOKEN")), QStringLiteral("a9"));

    // Signed in with the binding flag: binds with the access token.
    ctx.backend.onJson("POST", kLogin, 200,
                       QJsonObject{{"access_token", "a5"}, {"refresh_token", "r5"}, {"phone_binding_required", true}});
    runTask(auth->loginWithPhoneCode(QStringLiteral("13800138000"), QStringLiteral("5")));
    // No tokens in this answer, yet it counts as success: the user already has a pair. The same
    // kind of answer was an error while the binding was pending.
    ctx.backend.onJson("POST", kBind, 200, QJsonObject{});
    EXPECT_EQ(runTask(auth->bindPhone(QStringLiteral("13900139000"), QStringLiteral("6"))), std::nullopt);
    // The pair is kept and the binding flag goes from true to false.
    EXPECT_EQ(auth->state(), AuthState(auth_state::Authenticated{"a5", "r5", false}));
    EXPECT_EQ(ctx.backend.requests(kBind).last().header("Authorization"), "Bearer a5");
    // The bearer identifies the account here, so the body carries no pending token.
    EXPECT_FALSE(ctx.backend.requests(kBind).last().json().contains("pending_token"));
}

// ---------------------------------------------------------------------------
// Sign-out.

TEST(SignOut, LogoutCarriesTokenClearsTokensAndResetsThemeOnly)
{
    BackendTestContext ctx;
    const QString token = makeJwtExpiringIn(600);
    ctx.storeTokens(token, QStringLiteral("r"));
    // Two preferences are set so that the test can tell them apart afterwards: the theme must be
    // reset and the agreement must survive.
    ctx.preferences->setBool(AppPreferences::userTermAgreedKey, true);
    ctx.preferences->setString(AppPreferences::themeModeKey, QStringLiteral("dark"));
    auto auth = startedAuth(ctx);
    auto prefs = ctx.container.read(appPreferencesProvider);
    QStringList themes;
    QObject::connect(prefs.get(), &AppPreferences::themeModeChanged, [&themes](const QString& m) { themes << m; });
    // Read before the sign-out, so the check afterwards shows that the derived value follows the
    // change of state and is not just computed late.
    auto signedIn = ctx.container.read(isAuthenticatedProvider);
    ASSERT_TRUE(signedIn->state());

    ctx.backend.onJson("POST", QStringLiteral("/api/v1/auth/logout"), 200, QJsonObject{});
    runTask(auth->logout());
    EXPECT_TRUE(holds<auth_state::Unauthenticated>(auth));
    EXPECT_FALSE(signedIn->state());
    // The request may arrive after logout() has returned, so the test waits before looking at it.
    ASSERT_TRUE(ctx.backend.waitForRequests(QStringLiteral("/api/v1/auth/logout"), 1));
    // Although the stored tokens are cleared, the request still has to carry the one that was
    // valid.
    EXPECT_EQ(ctx.backend.requests(QStringLiteral("/api/v1/auth/logout")).first().header("Authorization"),
              "Bearer " + token.toUtf8());
    for (const char* key : {"_ACCESS_TOKEN", "_REFRESH_TOKEN", "_USER_TOKEN"})
        EXPECT_FALSE(ctx.secure->contains(QLatin1String(key))) << key;
    EXPECT_EQ(prefs->themeMode(), QStringLiteral("system"));
    // A single entry means one change, from "dark" to "system", with no value in between.
    EXPECT_EQ(themes, QStringList{QStringLiteral("system")});
    EXPECT_TRUE(prefs->userTermAgreed());
}

TEST(AuthStateText, TokensNeverAppearInTextForms)
{
    // Both tokens contain "secret", so one search covers them, including a form that shows just
    // the beginning of a token.
    const AuthState signedIn = auth_state::Authenticated{QStringLiteral("secret-access"), QStringLiteral("secret-ref"), true};
    const QString text = toString(signedIn);
    EXPECT_TRUE(text.startsWith(QStringLiteral("AuthState.authenticated(accessToken: ")));
    EXPECT_FALSE(text.contains(QStringLiteral("secret")));
    EXPECT_FALSE(toString(AuthState(auth_state::PendingPhoneBinding{QStringLiteral("secret-pend")})).contains("secret"));
    const TokenPair pair{QStringLiteral("secret-a"), QStringLiteral("secret-b")};
    EXPECT_FALSE(pair.toString().contains("secret"));
    EXPECT_EQ(toString(AuthState(auth_state::Initial{})), QStringLiteral("AuthState.initial()"));
    // The error text is printed in full, as its two fields hold a message and a type and no token.
    EXPECT_EQ(toString(AuthState(auth_state::Error{QStringLiteral("m"), QStringLiteral("t")})),
              QStringLiteral("AuthState.error(message: m, errorType: t)"));
}
