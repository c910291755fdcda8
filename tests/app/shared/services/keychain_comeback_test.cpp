// The keyring service goes away mid-session while a renewed token pair is
// kept in memory: the pair reaches the keyring as soon as the service is back
// on the bus, or, failing that, when the application quits.
#include "fake_platform/fake_keyring.h"
#include "qcoro_test_helpers.h"

#include "features/auth/services/token_storage.h"
#include "shared/services/keychain_secure_storage.h"
#include "utils/logger.h"

#include <QElapsedTimer>
#include <QTest>
#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace vemora {
static void PrintTo(const TokenPair& pair, std::ostream* os)
{
    *os << pair.accessToken.toStdString() << " / " << pair.refreshToken.toStdString();
}
} // namespace vemora

namespace {

const QString& kAccess = TokenStorage::accessTokenKey;
const QString& kRefresh = TokenStorage::refreshTokenKey;
const QString& kUser = TokenStorage::userTokenKey;
const TokenPair kOld{QStringLiteral("old-a"), QStringLiteral("old-r")};
const TokenPair kRenewed{QStringLiteral("new-a"), QStringLiteral("new-r")};

std::optional<TokenPair> storedPair(const FakeKeyring& keyring)
{
    if (!keyring.entries.contains(kAccess) || !keyring.entries.contains(kRefresh))
        return std::nullopt;
    return TokenPair{keyring.entries.value(kAccess), keyring.entries.value(kRefresh)};
}

// A session whose sign-in reached the keyring; the keyring service then goes
// away and a refresh renews the pair meanwhile. The retry pause is the production one, far
// longer than any wait of these tests.
struct GoneSession {
    std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
    std::shared_ptr<KeychainSecureStorage> secure;
    std::unique_ptr<TokenStorage> tokens;

    GoneSession()
    {
        vemora::log.setOutput([](const QString&) {});
        secure = std::make_shared<KeychainSecureStorage>(keyring, std::chrono::milliseconds(200),
                                                         std::chrono::minutes(10));
        tokens = std::make_unique<TokenStorage>(secure, nullptr);
        runTask(tokens->saveTokens(kOld)); // the sign-in reached the keyring
        EXPECT_EQ(storedPair(*keyring), kOld);
        keyring->gone = true;
        EXPECT_TRUE(runTask(tokens->saveRefreshedTokens(kRenewed, tokens->generation())));
        EXPECT_TRUE(secure->isInMemoryFallback());
        // The store's clean-up of the pair it could not write (one removal
        // per key) has been refused too, before the test changes the service.
        EXPECT_TRUE(QTest::qWaitFor([&] { return keyring->answeredCount(KeyringBackend::Op::remove) == 3; }, 5000));
        EXPECT_EQ(storedPair(*keyring), kOld); // a gone service cannot be changed
    }
    ~GoneSession() { vemora::log.setOutput(nullptr); }
};

} // namespace

// The service is back (started again, or by the bus on demand): an unlocked
// keyring takes the pair at once; a locked one asks for its password first,
// and the store waits for that answer as it does at start-up instead of
// counting the keyring as gone again.
TEST(KeyringComesBack, TheRenewedPairLandsWithoutWaitingOutTheRetryPause)
{
    GoneSession s;
    s.keyring->comeBack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.secure->isInMemoryFallback(); }, 3000));
    EXPECT_EQ(s.keyring->entries.value(kUser), kRenewed.accessToken);
    EXPECT_EQ(storedPair(*s.keyring), kRenewed);
}

TEST(KeyringComesBack, ALockedKeyringIsWaitedForAndThenTakesThePairWhole)
{
    GoneSession s;
    s.keyring->hold = [](KeyringBackend::Op op, const QString&) {
        return op == KeyringBackend::Op::write;
    };
    s.keyring->comeBack();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.keyring->held.size() == 1; }, 3000));
    // Well past the ordinary limit the write still waits for the user.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.secure->isAwaitingKeyring(); }, 3000));
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_FALSE(s.secure->isInMemoryFallback());
    EXPECT_EQ(s.keyring->held.size(), 1);

    s.keyring->holdNothing();
    s.keyring->answerHeld(0, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.keyring->entries.value(kUser) == kRenewed.accessToken; }, 3000));
    EXPECT_EQ(storedPair(*s.keyring), kRenewed);
    ASSERT_TRUE(waitForPostedEvents(3));
    EXPECT_FALSE(s.secure->isAwaitingKeyring());
    EXPECT_FALSE(s.secure->isInMemoryFallback());
}

// The bus starts the service on demand for the renewal's own write, which
// still goes out on the connection to the old service and fails: the store
// tries again at once, not after the retry pause.
TEST(KeyringComesBack, AWriteThatStartedTheServiceAndFailedIsRetriedAtOnce)
{
    vemora::log.setOutput([](const QString&) {});
    auto keyring = std::make_shared<FakeKeyring>();
    auto secure = std::make_shared<KeychainSecureStorage>(keyring, std::chrono::milliseconds(200),
                                                          std::chrono::minutes(10));
    TokenStorage tokens(secure, nullptr);
    runTask(tokens.saveTokens(kOld));
    keyring->hold = [](KeyringBackend::Op op, const QString&) {
        return op == KeyringBackend::Op::write;
    };
    auto renewal = startTask(tokens.saveRefreshedTokens(kRenewed, tokens.generation()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyring->held.size() == 1; }, 3000));
    keyring->comeBack(); // the service takes its name while the write is out
    keyring->holdNothing();
    keyring->answerHeld(0, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return renewal.done(); }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedPair(*keyring) == kRenewed; }, 3000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !secure->isInMemoryFallback(); }, 3000));
    EXPECT_EQ(keyring->entries.value(kUser), kRenewed.accessToken);
    vemora::log.setOutput(nullptr);
}

// Quitting while the keyring lacks the session's changes: one more try,
// bounded in time, that stores what memory holds (nothing after a sign-out).
struct QuitCase {
    const char* name;
    bool signOut;
    bool back;  // the service answers again (unnoticed so far)
    bool hangs; // ... but holds every write (a prompt nobody answers)
    bool stored;
    std::optional<TokenPair> after;
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class KeyringAtQuit : public ::testing::TestWithParam<QuitCase> {};

TEST_P(KeyringAtQuit, StoresWhatMemoryHoldsWithinTheLimit)
{
    const QuitCase& c = GetParam();
    GoneSession s;
    if (c.signOut)
        runTask(s.tokens->clearTokens());
    s.keyring->gone = !c.back;
    if (c.hangs)
        s.keyring->hold = [](KeyringBackend::Op, const QString&) {
            return true;
        };
    EXPECT_EQ(s.secure->storeBeforeQuit(std::chrono::milliseconds(500)), c.stored);
    EXPECT_EQ(storedPair(*s.keyring), c.after);
    EXPECT_FALSE(c.signOut && s.keyring->entries.contains(kUser));
}

INSTANTIATE_TEST_SUITE_P(Table, KeyringAtQuit,
                         ::testing::Values(QuitCase{"RenewedPair", false, true, false, true, kRenewed},
                                           QuitCase{"SignedOutMeanwhile", true, true, false, true, std::nullopt},
                                           QuitCase{"StillGone", false, false, false, false, kOld},
                                           QuitCase{"WritesHang", false, true, true, false, kOld}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyringAtQuitDetails, NothingToStoreReturnsAtOnce)
{
    auto keyring = std::make_shared<FakeKeyring>();
    keyring->hold = [](KeyringBackend::Op, const QString&) {
        return true;
    };
    KeychainSecureStorage secure(keyring, std::chrono::milliseconds(200), std::chrono::minutes(10));
    EXPECT_TRUE(secure.storeBeforeQuit(std::chrono::minutes(10)));
    EXPECT_EQ(keyring->started, 0);
}

// The keyring service stops (a paused process) partway through a change of
// the pair, the application quits, and the service runs again afterwards and
// carries out what it had received. The quit keeps to its limit, and the
// next start finds the whole old pair, the whole new one or none: never a
// renewed access token beside the refresh token it replaced. Also for a pair
// an earlier version stored without its user entry, which the start that
// renews it has read just before.
struct StoppedCase {
    const char* name;
    bool signOut;                  // the change is a sign-out instead of a renewal
    int taken;                     // requests the service takes before it stops
    bool gaveUpFirst;              // the change stopped waiting for the service before the quit
    std::optional<TokenPair> next; // what the next start signs in with
    bool unsealed = false;         // the stored pair has no user entry (an earlier version's)
    bool atStart = false;          // the service stops at the start's first write, not at the change's
};

void PrintTo(const StoppedCase& c, std::ostream* os) { *os << c.name; }

// The application's connection to the service, which stops the service as
// the first request that `stopsHere` picks reaches it, after taking `taken`
// requests (that one included).
class StoppingClient : public FakeKeyringClient {
public:
    using Pick = std::function<bool(Op, const QString& key, const QString& value)>;

    explicit StoppingClient(std::shared_ptr<FakeKeyring> service)
        : FakeKeyringClient(service), m_service(std::move(service))
    {
    }

    void stopAt(Pick stopsHere, int taken)
    {
        m_stopsHere = std::move(stopsHere);
        m_taken = taken;
    }

    void start(Op op, const QString& key, const QString& value, Done done) override
    {
        if (m_stopsHere && m_stopsHere(op, key, value)) {
            m_stopsHere = nullptr;
            m_service->stop(m_taken);
        }
        FakeKeyringClient::start(op, key, value, std::move(done));
    }

private:
    std::shared_ptr<FakeKeyring> m_service;
    Pick m_stopsHere;
    int m_taken = 0;
};

class KeyringStoppedAtQuit : public ::testing::TestWithParam<StoppedCase> {};

TEST_P(KeyringStoppedAtQuit, TheNextStartFindsOnePairOrNone)
{
    const StoppedCase& c = GetParam();
    vemora::log.setOutput([](const QString&) {});
    auto keyring = std::make_shared<FakeKeyring>();
    {
        auto client = std::make_shared<StoppingClient>(keyring);
        // A change still waiting for its answer when the window closes is not
        // waited for beyond the quit's own limit.
        const auto answerLimit = c.gaveUpFirst ? std::chrono::milliseconds(100) : std::chrono::milliseconds(60000);
        auto secure = std::make_shared<KeychainSecureStorage>(client, answerLimit, std::chrono::minutes(10));
        TokenStorage tokens(secure, nullptr);
        if (c.unsealed) {
            // An earlier version's pair: the renewal's own load reads it,
            // and the renewal starts at once.
            keyring->entries = {{kAccess, kOld.accessToken}, {kRefresh, kOld.refreshToken}};
        } else {
            runTask(tokens.saveTokens(kOld));
            ASSERT_EQ(storedPair(*keyring), kOld);
        }
        // The service stops as the first write of the start, or the change's
        // first request, reaches it.
        client->stopAt(
            [&c](KeyringBackend::Op op, const QString& key, const QString& value) {
                if (c.atStart)
                    return op == KeyringBackend::Op::write;
                return key == kAccess
                    && (c.signOut ? op == KeyringBackend::Op::remove : value == kRenewed.accessToken);
            },
            c.taken);
        std::optional<StartedTask<bool>> renewal;
        std::optional<StartedTask<void>> signOut;
        if (c.signOut)
            signOut.emplace(startTask(tokens.clearTokens()));
        else
            renewal.emplace(startTask(tokens.saveRefreshedTokens(kRenewed, tokens.generation())));
        const auto changeDone = [&] {
            return renewal ? renewal->done() : signOut->done();
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return keyring->held.size() == 1; }, 5000));
        if (c.gaveUpFirst)
            ASSERT_TRUE(QTest::qWaitFor(changeDone, 5000));
        else
            ASSERT_FALSE(changeDone());

        const auto limit = std::chrono::milliseconds(500);
        QElapsedTimer quitting;
        quitting.start();
        EXPECT_FALSE(secure->storeBeforeQuit(limit));
        // The limit, and a margin for a machine with every core busy.
        EXPECT_LT(quitting.elapsed(), limit.count() + 1500);
        client->end(); // the application has ended
    }
    keyring->resume();

    auto secure = std::make_shared<KeychainSecureStorage>(std::make_shared<FakeKeyringClient>(keyring),
                                                          std::chrono::milliseconds(5000), std::chrono::minutes(10));
    TokenStorage tokens(secure, nullptr);
    EXPECT_EQ(runTask(tokens.getTokens()), c.next);
    // Entries that do not make one pair are gone from the keyring too, and
    // the pair that is used is sealed.
    if (c.next) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return keyring->entries.value(kUser) == c.next->accessToken; }, 5000));
    }
    EXPECT_EQ(storedPair(*keyring), c.next);
    vemora::log.setOutput(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyringStoppedAtQuit,
                         ::testing::Values(StoppedCase{"AtTheAccessToken", false, 0, false, std::nullopt},
                                           StoppedCase{"AtTheAccessTokenAfterTheRenewalGaveUp", false, 0, true,
                                                       std::nullopt},
                                           StoppedCase{"AtTheRefreshToken", false, 1, false, std::nullopt},
                                           StoppedCase{"AtTheUserEntry", false, 2, false, kRenewed},
                                           StoppedCase{"AtTheUserEntryAfterTheRenewalGaveUp", false, 2, true, kRenewed},
                                           StoppedCase{"DuringASignOut", true, 1, false, std::nullopt},
                                           StoppedCase{"UnsealedAtTheAccessToken", false, 0, false, std::nullopt,
                                                       true},
                                           StoppedCase{"UnsealedAtTheUserEntry", false, 2, false, kRenewed, true},
                                           // The renewal waits behind the seal and never reaches the service.
                                           StoppedCase{"UnsealedAtTheSeal", false, 0, false, kOld, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });
