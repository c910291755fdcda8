/*
 * Checks how TokenStorage reads, writes, clears and migrates a token pair, with in-memory stores
 * and a fake keyring standing in for the platform's. The plain tests compare what getTokens() and
 * the accessors return with the entries held in the store. The parameterised test runs one body
 * against a keyring that answers at once and against one whose reads are held, where the pair is
 * announced later through tokensArrived. Tests about entries that already exist seed them before
 * building the TokenStorage.
 */
#include "fake_platform/fake_keyring.h"
#include "qcoro_test_helpers.h"

#include "features/auth/services/token_storage.h"
#include "utils/logger.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

TEST(TokenStorage, PairNeedsBothEntriesAndEmptyTextCountsAsPresent)
{
    auto secure = std::make_shared<InMemorySecureStorage>();
    secure->setValue(QStringLiteral("_ACCESS_TOKEN"), QStringLiteral("a"));
    TokenStorage onlyAccess(secure, nullptr);
    // One entry is not enough for a pair, yet accessToken() still gives the text it found. The
    // missing refresh token reads as an empty string, so that accessor alone cannot tell missing
    // from empty.
    EXPECT_EQ(runTask(onlyAccess.getTokens()), std::nullopt);
    EXPECT_EQ(onlyAccess.accessToken(), QStringLiteral("a"));
    EXPECT_EQ(onlyAccess.refreshToken(), QString());

    // The entry now exists with no text in it, and presence is what decides. A second TokenStorage
    // is built so that the result cannot depend on anything the first one kept.
    secure->setValue(QStringLiteral("_REFRESH_TOKEN"), QString());
    TokenStorage both(secure, nullptr);
    EXPECT_EQ(runTask(both.getTokens()), (TokenPair{QStringLiteral("a"), QString()}));
}

TEST(TokenStorage, SaveAndClearWriteAllThreeEntries)
{
    auto secure = std::make_shared<InMemorySecureStorage>();
    TokenStorage storage(secure, nullptr);
    runTask(storage.saveTokens(TokenPair{QStringLiteral("a1"), QStringLiteral("r1")}));
    EXPECT_EQ(secure->value(QStringLiteral("_ACCESS_TOKEN")), QStringLiteral("a1"));
    EXPECT_EQ(secure->value(QStringLiteral("_REFRESH_TOKEN")), QStringLiteral("r1"));
    // The user entry repeats the access token, so one save of a1 and r1 leaves a1 stored twice.
    EXPECT_EQ(secure->value(QStringLiteral("_USER_TOKEN")), QStringLiteral("a1"));
    EXPECT_EQ(storage.accessToken(), QStringLiteral("a1"));

    runTask(storage.clearTokens());
    EXPECT_FALSE(secure->contains(QStringLiteral("_ACCESS_TOKEN")));
    EXPECT_FALSE(secure->contains(QStringLiteral("_REFRESH_TOKEN")));
    EXPECT_FALSE(secure->contains(QStringLiteral("_USER_TOKEN")));
    // The same object must forget the pair too, not just the store.
    EXPECT_EQ(runTask(storage.getTokens()), std::nullopt);
    EXPECT_EQ(storage.accessToken(), QString());
}

TEST(TokenStorage, EntriesLeftInPlainPreferencesMoveIntoSecureStore)
{
    auto secure = std::make_shared<InMemorySecureStorage>();
    auto prefs = std::make_shared<InMemoryPreferences>();
    prefs->setString(QStringLiteral("_ACCESS_TOKEN"), QStringLiteral("old-a"));
    prefs->setString(QStringLiteral("_REFRESH_TOKEN"), QStringLiteral("old-r"));
    prefs->setString(QStringLiteral("_USER_TOKEN"), QStringLiteral("old-a"));
    // An unrelated setting, planted to show that the move takes the token entries and leaves other
    // keys alone.
    prefs->setBool(QStringLiteral("USER_TERM_AGREED"), true);
    TokenStorage storage(secure, prefs);
    EXPECT_EQ(runTask(storage.getTokens()), (TokenPair{QStringLiteral("old-a"), QStringLiteral("old-r")}));
    EXPECT_EQ(secure->value(QStringLiteral("_REFRESH_TOKEN")), QStringLiteral("old-r"));
    EXPECT_EQ(secure->value(QStringLiteral("_USER_TOKEN")), QStringLiteral("old-a"));
    EXPECT_EQ(prefs->keys(), QStringList{QStringLiteral("USER_TERM_AGREED")});
}

// A pair an earlier version stored, without the user entry: it still signs
// in, and is written again with it, whether it is read at start or once a
// keyring that was locked at start answers.
class EarlierVersionsPair : public ::testing::TestWithParam<bool> {};

TEST_P(EarlierVersionsPair, SignsInAndIsSealed)
{
    const bool locked = GetParam();
    vemora::log.setOutput([](const QString&) {});
    const QString access = QStringLiteral("_ACCESS_TOKEN");
    const QString user = QStringLiteral("_USER_TOKEN");
    const TokenPair stored{QStringLiteral("a"), QStringLiteral("r")};
    auto keyring = std::make_shared<FakeKeyring>();
    // The user entry is left out on purpose; the wait near the end looks for it to be written.
    keyring->entries = {{access, stored.accessToken}, {QStringLiteral("_REFRESH_TOKEN"), stored.refreshToken}};
    if (locked)
        keyring->hold = [](KeyringBackend::Op op, const QString&) { return op == KeyringBackend::Op::read; };
    auto secure = std::make_shared<KeychainSecureStorage>(keyring, std::chrono::milliseconds(100),
                                                          std::chrono::minutes(10));
    TokenStorage tokens(secure, nullptr);
    int arrived = 0;
    QObject::connect(&tokens, &TokenStorage::tokensArrived, [&] { ++arrived; });
    if (locked) {
        EXPECT_EQ(runTask(tokens.getTokens()), std::nullopt);
        // Holding stops before the held read is answered, so that a read started in response is
        // not caught as well.
        keyring->holdNothing();
        keyring->answerHeld(0, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return arrived == 1; }, 5000));
    }
    EXPECT_EQ(runTask(tokens.getTokens()), stored);
    // The user entry may be written after getTokens() has returned, so it is polled for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return keyring->entries.value(user) == stored.accessToken; }, 5000));
    EXPECT_EQ(keyring->entries.value(access), stored.accessToken);
    EXPECT_EQ(keyring->entries.value(QStringLiteral("_REFRESH_TOKEN")), stored.refreshToken);
    vemora::log.setOutput(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, EarlierVersionsPair, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "ReadOnceUnlocked" : "ReadAtStart"); });
