/*
 * Checks the expiry verdict of JwtUtils against one fixed instant, so the results do not depend on
 * the real clock. Each table row gives a token, the expected verdict and whether a decoding error
 * must be logged, and a single parameterised test runs them all.
 */
#include "fake_backend/backend_test_context.h"

#include "utils/jwt_utils.h"
#include "utils/logger.h"

#include <gtest/gtest.h>

using namespace vemora;
using namespace vemora::test;

namespace {
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);

QString token(const QJsonObject& payload) { return makeJwt(payload); }
} // namespace

struct JwtCase {
    const char* name;
    QString token;
    bool expired;
    bool logsError;
};

void PrintTo(const JwtCase& c, std::ostream* os) { *os << c.name; }

class JwtExpiry : public ::testing::TestWithParam<JwtCase> {};

TEST_P(JwtExpiry, ExpiredOnlyStrictlyAfterExp)
{
    QStringList lines;
    // The handler writes into the local list by reference, so it has to be taken off before the
    // list goes out of scope.
    vemora::log.setOutput([&lines](const QString& line) { lines << line; });
    EXPECT_EQ(JwtUtils::isTokenExpired(GetParam().token, kNow), GetParam().expired);
    vemora::log.setOutput(nullptr);
    EXPECT_EQ(!lines.isEmpty(), GetParam().logsError);
    if (GetParam().logsError) {
        EXPECT_TRUE(lines.first().contains(QStringLiteral("[JwtUtils] Token 解码失败: ")));
    }
}

// A token with exp equal to the fixed instant still counts as valid; one second less is expired.
// Unusable tokens count as expired, and a missing exp or part does so silently. "abcde" has 5
// characters, 1 modulo 4, a length Base64 never yields.
INSTANTIATE_TEST_SUITE_P(
    Table, JwtExpiry,
    ::testing::Values(JwtCase{"MinuteAhead", token({{"exp", 1700000060}}), false, false},
                      JwtCase{"AtExpInstant", token({{"exp", 1700000000}}), false, false},
                      JwtCase{"SecondPast", token({{"exp", 1699999999}}), true, false},
                      JwtCase{"NoExp", token({{"sub", "u1"}}), true, false},
                      JwtCase{"TwoParts", QStringLiteral("abc.def"), true, false},
                      JwtCase{"FractionalExp", token({{"exp", 1700000060.5}}), true, true},
                      JwtCase{"TextExp", token({{"exp", "1700000060"}}), true, true},
                      JwtCase{"LengthOneModFour", QStringLiteral("h.abcde.s"), true, true},
                      JwtCase{"NotJson", QStringLiteral("h.") + QString::fromLatin1(QByteArray("nope").toBase64(
                                                               QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
                                             + QStringLiteral(".s"),
                              true, true}),
    [](const auto& info) { return std::string(info.param.name); });
