#include "utils/logger.h"

#include <gtest/gtest.h>

using namespace vemora;

namespace {
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vemora::log.setOutput([this](const QString& line) { lines << line; });
        vemora::log.setClock([] { return QDateTime(QDate(2026, 1, 2), QTime(14, 3, 9, 45)); });
    }
    void TearDown() override
    {
        vemora::log.setOutput(nullptr);
        vemora::log.setClock(nullptr);
    }
    QStringList lines;
};
} // namespace

TEST_F(LoggerTest, DebugAndInfoAreDropped)
{
    vemora::log.d(QStringLiteral("d"));
    vemora::log.i(QStringLiteral("i"));
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(LoggerTest, WarningLineFormat)
{
    vemora::log.w(QStringLiteral("[TokenRefresh] refresh token 为空，无法刷新"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("[W] 14:03:09.045 [TokenRefresh] refresh token 为空，无法刷新"));
}

TEST_F(LoggerTest, ErrorWithObjectPrintsTwoLines)
{
    vemora::log.e(QStringLiteral("failed"), QStringLiteral("disk full"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "[E] 14:03:09.045 failed");
    EXPECT_EQ(lines[1], "[E] 14:03:09.045 Error: disk full");
}

TEST(LoggerFormat, MidnightAndTags)
{
    const auto lines = AppLogger::format(LogLevel::fatal, QDateTime(QDate(2026, 1, 1), QTime(0, 0)),
                                         QStringLiteral("x"), nullptr);
    EXPECT_EQ(lines.value(0), "[F] 00:00:00.000 x");
    EXPECT_EQ(AppLogger::tag(LogLevel::trace), "[T]");
}

// Whatever a printed line carries, credentials in it are masked; the rest of
// the line stays readable.
TEST_F(LoggerTest, CredentialsInPrintedLinesAreMasked)
{
    const QString jwt = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl");
    vemora::log.rememberSecret(QStringLiteral("opaque-refresh-0123"));
    vemora::log.rememberSecret(QStringLiteral("short")); // too short to be told from a word
    const struct {
        QString line;
        QString expected;
    } cases[] = {
        {QStringLiteral("error: {\"message\":\"bad header Bearer abc.DEF-123_x+/==\"}"),
         QStringLiteral("error: {\"message\":\"bad header Bearer ***\"}")},
        {QStringLiteral("echo {\"Authorization\":\"Basic dXNlcjpwdw==\",\"x\":1}"),
         QStringLiteral("echo {\"Authorization\":\"***\",\"x\":1}")},
        {QStringLiteral("{\\\"authorization\\\": \\\"Bearer zzz\\\"}"),
         QStringLiteral("{\\\"authorization\\\": \\\"***\\\"}")},
        {QStringLiteral("headers Authorization: Bearer abc, Host: x"),
         QStringLiteral("headers Authorization: ***, Host: x")},
        {QStringLiteral("done: {\"access_token\":\"a1\",\"refresh_token\": \"r1\",\"token_type\":\"bearer\"}"),
         QStringLiteral("done: {\"access_token\":\"***\",\"refresh_token\": \"***\",\"token_type\":\"bearer\"}")},
        {QStringLiteral("GET /x?pending_token=p1&page=2"), QStringLiteral("GET /x?pending_token=***&page=2")},
        {QStringLiteral("token was ") + jwt + QStringLiteral(" here"), QStringLiteral("token was *** here")},
        {QStringLiteral("bad refresh opaque-refresh-0123!"), QStringLiteral("bad refresh ***!")},
        {QStringLiteral("[TokenRefresh] refresh token 为空，无法刷新 short"),
         QStringLiteral("[TokenRefresh] refresh token 为空，无法刷新 short")},
    };
    for (const auto& c : cases) {
        lines.clear();
        vemora::log.w(c.line);
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0], QStringLiteral("[W] 14:03:09.045 ") + c.expected) << c.line.toStdString();
    }
    // The error object's line too.
    lines.clear();
    vemora::log.e(QStringLiteral("failed"), QStringLiteral("Bearer ") + jwt);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], QStringLiteral("[E] 14:03:09.045 Error: Bearer ***"));
}
