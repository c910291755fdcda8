// The keyring store against a fake keyring whose answers the test holds back:
// answers that come after the limit (a password prompt, a stalled service),
// and a keyring that stops answering between the writes of one token pair.
#include "fake_platform/fake_keyring.h"
#include "qcoro_test_helpers.h"

#include "features/auth/services/token_storage.h"
#include "shared/services/keychain_secure_storage.h"
#include "utils/logger.h"

#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {

const QString kAccess = QStringLiteral("_ACCESS_TOKEN");
const QString kRefresh = QStringLiteral("_REFRESH_TOKEN");
const QString kUser = QStringLiteral("_USER_TOKEN");

std::optional<TokenPair> storedPair(const FakeKeyring& keyring)
{
    if (!keyring.entries.contains(kAccess) || !keyring.entries.contains(kRefresh))
        return std::nullopt;
    return TokenPair{keyring.entries.value(kAccess), keyring.entries.value(kRefresh)};
}

struct LateCase {
    const char* name;
    bool success;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

auto caseName = [](const auto& info) { return std::string(info.param.name); };

} // namespace

// A new keyring asks the user for its password on the first write; the user
// answers long after the ordinary limit.
class FirstWriteAnsweredLate : public ::testing::TestWithParam<LateCase> {};

TEST_P(FirstWriteAnsweredLate, SignInGoesOnInMemoryAndTheLateAnswerDecides)
{
    QStringList lines;
    vemora::log.setOutput([&lines](const QString& l) { lines << l; });
    auto keyring = std::make_shared<FakeKeyring>();
    keyring->hold = [](KeyringBackend::Op op, const QString&) { return op == KeyringBackend::Op::write; };
    auto secure = std::make_shared<KeychainSecureStorage>(keyring, std::chrono::milliseconds(100),
                                                          std::chrono::minutes(10));
    TokenStorage tokens(secure, nullptr);

    runTask(tokens.saveTokens(TokenPair{QStringLiteral("a1"), QStringLiteral("r1")}));
    ASSERT_EQ(keyring->held.size(), 1);
    EXPECT_TRUE(secure->isAwaitingKeyring());
    EXPECT_FALSE(secure->isInMemoryFallback());
    EXPECT_EQ(tokens.accessToken(), QStringLiteral("a1"));
    // Meanwhile a refresh renews the pair; it too is held in memory.
    ASSERT_TRUE(runTask(tokens.saveRefreshedTokens(TokenPair{QStringLiteral("a2"), QStringLiteral("r2")},
                                                   tokens.generation())));
    EXPECT_EQ(keyring->held.size(), 1);

    keyring->hold = [](KeyringBackend::Op, const QString&) { return false; };
    keyring->answerHeld(0, GetParam().success);
    if (GetParam().success) {
        // The pair memory holds now goes into the keyring, whole.
        EXPECT_TRUE(QTest::qWaitFor([&] { return keyring->entries.value(kUser) == QStringLiteral("a2"); }, 5000));
        EXPECT_EQ(storedPair(*keyring), (TokenPair{QStringLiteral("a2"), QStringLiteral("r2")}));
        EXPECT_FALSE(secure->isAwaitingKeyring());
        EXPECT_FALSE(secure->isInMemoryFallback());
    } else {
        EXPECT_TRUE(QTest::qWaitFor([&] { return secure->isInMemoryFallback(); }, 5000));
        ASSERT_TRUE(waitForPostedEvents(3)); // no write follows the fallback
        EXPECT_TRUE(keyring->entries.isEmpty());
        EXPECT_EQ(runTask(secure->read(kRefresh)), QStringLiteral("r2"));
        EXPECT_TRUE(lines.last().contains(QStringLiteral("system keyring unavailable (prompt dismissed)")));
    }
    EXPECT_EQ(tokens.accessToken(), QStringLiteral("a2"));
    vemora::log.setOutput(nullptr);
    for (const QString& line : lines)
        EXPECT_FALSE(line.contains(QStringLiteral("a2")) || line.contains(QStringLiteral("r2")))
            << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Table, FirstWriteAnsweredLate,
                         ::testing::Values(LateCase{"Stored", true}, LateCase{"Dismissed", false}), caseName);

TEST(KeyringLateAnswer, AnswerAfterTheStorageIsGoneTouchesNothing)
{
    auto keyring = std::make_shared<FakeKeyring>();
    keyring->hold = [](KeyringBackend::Op, const QString&) { return true; };
    for (const bool success : {true, false}) {
        {
            KeychainSecureStorage secure(keyring, std::chrono::milliseconds(50), std::chrono::minutes(10));
            EXPECT_FALSE(runTask(secure.write(kAccess, QStringLiteral("a"))));
        }
        keyring->answerHeld(int(keyring->held.size()) - 1, success);
        ASSERT_TRUE(waitForPostedEvents(3));
    }
    EXPECT_EQ(keyring->held.size(), 2);
}

TEST(KeyringLateAnswer, FirstWriteUnansweredPastThePromptLimitFallsBackToMemory)
{
    QStringList lines;
    vemora::log.setOutput([&lines](const QString& l) { lines << l; });
    auto keyring = std::make_shared<FakeKeyring>();
    keyring->hold = [](KeyringBackend::Op, const QString&) { return true; };
    KeychainSecureStorage secure(keyring, std::chrono::milliseconds(50), std::chrono::milliseconds(300));
    EXPECT_FALSE(runTask(secure.write(kAccess, QStringLiteral("a"))));
    EXPECT_TRUE(secure.isAwaitingKeyring());
    EXPECT_TRUE(QTest::qWaitFor([&] { return secure.isInMemoryFallback(); }, 5000));
    vemora::log.setOutput(nullptr);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(0).contains(QStringLiteral("has not answered yet")));
    EXPECT_TRUE(lines.at(1).contains(QStringLiteral("system keyring unavailable (no answer)")));
    EXPECT_EQ(runTask(secure.read(kAccess)), QStringLiteral("a"));
}

// The keyring stalls after the first of the three writes of a pair and
// answers the stalled write only later.
class KeyringStallsBetweenWrites : public ::testing::TestWithParam<LateCase> {};

TEST_P(KeyringStallsBetweenWrites, NextStartNeverFindsAMixedPair)
{
    vemora::log.setOutput([](const QString&) {});
    auto keyring = std::make_shared<FakeKeyring>();
    keyring->entries = {{kAccess, QStringLiteral("old-a")}, {kRefresh, QStringLiteral("old-r")},
                        {kUser, QStringLiteral("old-a")}};
    keyring->hold = [](KeyringBackend::Op op, const QString& key) {
        return op == KeyringBackend::Op::write && key == kRefresh;
    };
    auto secure = std::make_shared<KeychainSecureStorage>(keyring, std::chrono::milliseconds(100),
                                                          std::chrono::minutes(10));
    TokenStorage tokens(secure, nullptr);
    ASSERT_EQ(runTask(tokens.getTokens()), (TokenPair{QStringLiteral("old-a"), QStringLiteral("old-r")}));
    runTask(tokens.saveTokens(TokenPair{QStringLiteral("new-a"), QStringLiteral("new-r")}));
    // This session goes on with the new pair, from memory.
    EXPECT_EQ(runTask(tokens.getTokens()), (TokenPair{QStringLiteral("new-a"), QStringLiteral("new-r")}));

    keyring->hold = [](KeyringBackend::Op, const QString&) { return false; };
    keyring->answerHeld(0, GetParam().success);
    ASSERT_TRUE(waitForPostedEvents(3)); // the late answer's reactions have run
    const std::optional<TokenPair> expected =
        GetParam().success ? std::optional(TokenPair{QStringLiteral("new-a"), QStringLiteral("new-r")}) : std::nullopt;
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedPair(*keyring) == expected; }, 5000));

    // What the next start reads from the keyring.
    TokenStorage nextStart(std::make_shared<KeychainSecureStorage>(keyring, std::chrono::seconds(5),
                                                                   std::chrono::minutes(10)),
                           nullptr);
    EXPECT_EQ(runTask(nextStart.getTokens()), expected);
    vemora::log.setOutput(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, KeyringStallsBetweenWrites,
                         ::testing::Values(LateCase{"LandsLate", true}, LateCase{"FailsLate", false}), caseName);

// The keyring goes away mid-session (its daemon stopped) or refuses writes,
// and a token refresh then replaces the pair.
struct GoneCase {
    const char* name;
    bool gone;                            // false: only writes are refused
    std::optional<TokenPair> whileFailing; // what the keyring holds meanwhile
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class KeyringGoneMidSession : public ::testing::TestWithParam<GoneCase> {};

TEST_P(KeyringGoneMidSession, NeverKeepsTheReplacedPairAndStoresTheNewOneWhenBack)
{
    vemora::log.setOutput([](const QString&) {});
    auto keyring = std::make_shared<FakeKeyring>();
    keyring->entries = {{kAccess, QStringLiteral("old-a")}, {kRefresh, QStringLiteral("old-r")},
                        {kUser, QStringLiteral("old-a")}};
    auto secure = std::make_shared<KeychainSecureStorage>(keyring, std::chrono::milliseconds(200),
                                                          std::chrono::minutes(10));
    secure->setRetryDelay(std::chrono::milliseconds(100));
    TokenStorage tokens(secure, nullptr);
    ASSERT_EQ(runTask(tokens.getTokens()), (TokenPair{QStringLiteral("old-a"), QStringLiteral("old-r")}));

    keyring->gone = GetParam().gone;
    keyring->refuseWrites = !GetParam().gone;
    const TokenPair renewed{QStringLiteral("new-a"), QStringLiteral("new-r")};
    ASSERT_TRUE(runTask(tokens.saveRefreshedTokens(renewed, tokens.generation())));
    EXPECT_TRUE(secure->isInMemoryFallback());
    EXPECT_EQ(runTask(tokens.getTokens()), renewed);
    // The old pair's refresh token is spent: a keyring that can still remove
    // entries keeps none; a gone one cannot be changed until it is back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedPair(*keyring) == GetParam().whileFailing; }, 5000));
    const int triesBefore = keyring->started;
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyring->started > triesBefore; }, 5000)); // it keeps trying
    EXPECT_EQ(storedPair(*keyring), GetParam().whileFailing);

    // The bus starts the keyring again: the session's pair goes in whole.
    keyring->gone = false;
    keyring->refuseWrites = false;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !secure->isInMemoryFallback(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyring->entries.value(kUser) == QStringLiteral("new-a"); }, 5000));
    EXPECT_EQ(storedPair(*keyring), renewed);
    // Later changes go straight to the keyring again.
    runTask(tokens.clearTokens());
    EXPECT_TRUE(keyring->entries.isEmpty());
    vemora::log.setOutput(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyringGoneMidSession,
    ::testing::Values(GoneCase{"DaemonStopped", true, TokenPair{QStringLiteral("old-a"), QStringLiteral("old-r")}},
                      GoneCase{"WritesRefused", false, std::nullopt}),
    caseName);

// A locked keyring at start: the read waits for the user's password; it is
// not taken for a dead keyring, and the late answer makes the pair readable.
TEST(KeyringLateAnswer, ALockedKeyringIsReadAgainOnceUnlocked)
{
    vemora::log.setOutput([](const QString&) {});
    auto keyring = std::make_shared<FakeKeyring>();
    keyring->entries = {{kAccess, QStringLiteral("a")}, {kRefresh, QStringLiteral("r")}, {kUser, QStringLiteral("a")}};
    keyring->hold = [](KeyringBackend::Op op, const QString&) { return op == KeyringBackend::Op::read; };
    auto secure = std::make_shared<KeychainSecureStorage>(keyring, std::chrono::milliseconds(100),
                                                          std::chrono::minutes(10));
    TokenStorage tokens(secure, nullptr);
    int arrived = 0;
    QObject::connect(&tokens, &TokenStorage::tokensArrived, [&] { ++arrived; });
    EXPECT_EQ(runTask(tokens.getTokens()), std::nullopt);
    EXPECT_TRUE(secure->isAwaitingKeyring());
    EXPECT_FALSE(secure->isInMemoryFallback());

    keyring->holdNothing();
    keyring->answerHeld(0, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return arrived == 1; }, 5000));
    EXPECT_EQ(runTask(tokens.getTokens()), (TokenPair{QStringLiteral("a"), QStringLiteral("r")}));
    EXPECT_FALSE(secure->isAwaitingKeyring());
    vemora::log.setOutput(nullptr);
}
