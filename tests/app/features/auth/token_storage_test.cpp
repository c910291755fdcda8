#include "qcoro_test_helpers.h"

#include "features/auth/services/token_storage.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

TEST(TokenStorage, PairNeedsBothEntriesAndEmptyTextCountsAsPresent)
{
    auto secure = std::make_shared<InMemorySecureStorage>();
    secure->setValue(QStringLiteral("_ACCESS_TOKEN"), QStringLiteral("a"));
    TokenStorage onlyAccess(secure, nullptr);
    EXPECT_EQ(runTask(onlyAccess.getTokens()), std::nullopt);
    EXPECT_EQ(onlyAccess.accessToken(), QStringLiteral("a"));
    EXPECT_EQ(onlyAccess.refreshToken(), QString());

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
    EXPECT_EQ(secure->value(QStringLiteral("_USER_TOKEN")), QStringLiteral("a1"));
    EXPECT_EQ(storage.accessToken(), QStringLiteral("a1"));

    runTask(storage.clearTokens());
    EXPECT_FALSE(secure->contains(QStringLiteral("_ACCESS_TOKEN")));
    EXPECT_FALSE(secure->contains(QStringLiteral("_REFRESH_TOKEN")));
    EXPECT_FALSE(secure->contains(QStringLiteral("_USER_TOKEN")));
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
    prefs->setBool(QStringLiteral("USER_TERM_AGREED"), true);
    TokenStorage storage(secure, prefs);
    EXPECT_EQ(runTask(storage.getTokens()), (TokenPair{QStringLiteral("old-a"), QStringLiteral("old-r")}));
    EXPECT_EQ(secure->value(QStringLiteral("_REFRESH_TOKEN")), QStringLiteral("old-r"));
    EXPECT_EQ(secure->value(QStringLiteral("_USER_TOKEN")), QStringLiteral("old-a"));
    EXPECT_EQ(prefs->keys(), QStringList{QStringLiteral("USER_TERM_AGREED")});
}
