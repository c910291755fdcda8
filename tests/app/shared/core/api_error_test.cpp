/*
 * Pins the contract of the API error kinds and of the ApiError value built on them. The first
 * tests walk the kind table by index and spot-check its wire codes, statuses, texts and login
 * rules. The later ones parse ApiError from JSON, write it back and compare instances. Parsing
 * turns absent or unknown fields into fallbacks, but throws on fields of the wrong JSON type.
 */
#include "shared/core/api_error.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace vemora;
namespace aet = vemora::api_error_type;

TEST(ApiErrorType, EveryWireCodeLooksUpItsOwnKind)
{
    // A set drops duplicates, so its final size equals the kind count only if no two kinds share a
    // wire code.
    QSet<QString> codes;
    for (int i = 0; i < kApiErrorTypeCount; ++i) {
        const auto kind = aet::fromIndex(i);
        EXPECT_EQ(aet::fromType(aet::type(kind)), kind) << aet::type(kind).toStdString();
        codes.insert(aet::type(kind));
    }
    EXPECT_EQ(codes.size(), kApiErrorTypeCount);
}

TEST(ApiErrorType, LookupIsExact)
{
    EXPECT_EQ(aet::fromType(QStringLiteral("quota_exceeded")), ApiErrorType::quotaExceeded);
    // Matching is case-sensitive, and a miss gives an empty optional rather than a fallback kind;
    // the fallback to internalServer shows up only in ApiError::fromJson.
    EXPECT_EQ(aet::fromType(QStringLiteral("QUOTA_EXCEEDED")), std::nullopt);
    EXPECT_EQ(aet::fromType(QString()), std::nullopt);
    EXPECT_EQ(aet::fromType(QStringLiteral("quotaExceeded")), std::nullopt);
}

TEST(ApiErrorType, TableSpotChecks)
{
    EXPECT_EQ(aet::type(ApiErrorType::invalidRequest), "invalid_request_error");
    EXPECT_EQ(aet::type(ApiErrorType::conflict), "conflict_error");
    EXPECT_EQ(aet::type(ApiErrorType::outOfStock), "out_of_stock");
    EXPECT_EQ(aet::statusCode(ApiErrorType::phoneBindingRequired), 422);
    // A cancelled request has no HTTP answer to report, so its status is 0.
    EXPECT_EQ(aet::statusCode(ApiErrorType::requestCancelled), 0);
    EXPECT_EQ(aet::defaultMessage(ApiErrorType::ttsCacheExpired), QStringLiteral("TTS 缓存已过期"));
    EXPECT_EQ(aet::toString(ApiErrorType::notFound), "ApiErrorType.notFound");
    EXPECT_EQ(int(ApiErrorType::requestCancelled), 29);
}

TEST(ApiErrorType, RedirectAndRefreshSetsAreExactAndDisjoint)
{
    int redirect = 0, refresh = 0;
    for (int i = 0; i < kApiErrorTypeCount; ++i) {
        const auto k = aet::fromIndex(i);
        // Each bool adds 0 or 1, so the sums are the set sizes: a kind added to either set fails
        // the counts below even if no line names it.
        redirect += aet::shouldRedirectToLogin(k);
        refresh += aet::shouldAttemptTokenRefresh(k);
        EXPECT_FALSE(aet::shouldRedirectToLogin(k) && aet::shouldAttemptTokenRefresh(k));
    }
    EXPECT_EQ(redirect, 3);
    EXPECT_EQ(refresh, 2);
    EXPECT_TRUE(aet::shouldRedirectToLogin(ApiErrorType::authRefreshTokenInvalid));
    EXPECT_TRUE(aet::shouldAttemptTokenRefresh(ApiErrorType::authAccessTokenExpired));
    EXPECT_FALSE(aet::shouldRedirectToLogin(ApiErrorType::authAccessTokenInvalid));
}

// Text that does not parse gives an empty object here, so a typo in a literal would look like the
// empty-input case.
static QJsonObject obj(const char* json) { return QJsonDocument::fromJson(json).object(); }

TEST(ApiError, FromJson)
{
    const auto unknown = ApiError::fromJson(obj(R"({"type":"brand_new","message":"m","details":{"a":1}})"));
    EXPECT_EQ(unknown.type(), ApiErrorType::internalServer);
    EXPECT_EQ(unknown.message(), QStringLiteral("m"));
    ASSERT_TRUE(unknown.details());
    EXPECT_EQ(unknown.details()->value("a").toInt(), 1);

    // Without a type the message is kept but the details are dropped, unlike the unknown type
    // above, which keeps both.
    const auto noType = ApiError::fromJson(obj(R"({"message":"m","details":{"a":1}})"));
    EXPECT_EQ(noType.type(), ApiErrorType::internalServer);
    EXPECT_EQ(noType.message(), QStringLiteral("m"));
    EXPECT_FALSE(noType.details());

    const auto empty = ApiError::fromJson(QJsonObject{});
    EXPECT_EQ(empty.type(), ApiErrorType::internalServer);
    EXPECT_FALSE(empty.message());
    // With no message of its own, the error prints the default text of its kind.
    EXPECT_EQ(empty.toString(), QStringLiteral("服务器错误，请稍后重试"));

    const auto known = ApiError::fromJson(obj(R"({"type":"quota_exceeded","message":"没有次数了"})"));
    EXPECT_EQ(known.type(), ApiErrorType::quotaExceeded);
    EXPECT_EQ(known.toString(), QStringLiteral("没有次数了"));
}

TEST(ApiError, MalformedJsonFailsTheRead)
{
    EXPECT_THROW(ApiError::fromJson(obj(R"({"type":42})")), JsonFormatError);
    // The type is missing here and in the next line, yet the other fields are still checked: bad
    // details throw even though valid ones would be dropped.
    EXPECT_THROW(ApiError::fromJson(obj(R"({"message":["x"]})")), JsonFormatError);
    EXPECT_THROW(ApiError::fromJson(obj(R"({"details":"x"})")), JsonFormatError);
}

TEST(ApiError, ToJsonAlwaysWritesMessage)
{
    // No message was given, so the kind's default text is written; absent details leave no key at
    // all.
    const auto json = ApiError(ApiErrorType::requestCancelled).toJson();
    EXPECT_EQ(json.value("type").toString(), "request_cancelled");
    EXPECT_EQ(json.value("message").toString(), QStringLiteral("请求已取消"));
    EXPECT_FALSE(json.contains("details"));

    const auto withDetails = ApiError(ApiErrorType::conflict, QStringLiteral("x"), QJsonObject{{"k", "v"}}).toJson();
    EXPECT_EQ(withDetails.value("details").toObject().value("k").toString(), "v");
}

TEST(ApiError, EqualityAndHashGoByKind)
{
    const ApiError a(ApiErrorType::notFound, QStringLiteral("a"), QJsonObject{{"x", 1}});
    const ApiError b(ApiErrorType::notFound, QStringLiteral("b"));
    const ApiError c(ApiErrorType::conflict, QStringLiteral("a"));
    EXPECT_EQ(a, b);
    // Equal values must hash alike for Qt's hash containers, so the hash has to ignore message and
    // details just as equality does.
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, c);
}
