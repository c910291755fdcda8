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
