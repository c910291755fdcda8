/*
 * Checks the short texts made from a duration, a byte count and a time stamp. The tests share no
 * state, and the tables name the failing input in the message. Expected times are converted to
 * local time where a zone is given, so the results hold in whatever zone the machine uses.
 */
#include "utils/string_utils.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace vemora;
using std::chrono::milliseconds;

TEST(StringUtils, DurationToText)
{
    // Part seconds are cut, not rounded: 59999 ms is still 0:59. Minutes run past the hour, so
    // 3725 s gives 62:05, and a negative duration counts as zero.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0:00"}, {-5000, "0:00"}, {400, "0:00"}, {59999, "0:59"}, {61000, "1:01"}, {3725000, "62:05"}, {600000, "10:00"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(StringUtils::durationToText(milliseconds(ms)), QString::fromLatin1(text)) << ms;
}

TEST(StringUtils, Capacity)
{
    // The unit is 1048576 bytes and stays M even for 1024 of them. One decimal is rounded: 104857
    // bytes are 0.09999 and give 0.1, 52428 are just under 0.05 and give 0.0.
    const std::pair<qint64, const char*> cases[] = {
        {0, "0.0M"}, {1572864, "1.5M"}, {104857, "0.1M"}, {1073741824, "1024.0M"}, {52428, "0.0M"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(StringUtils::capacity(bytes), QString::fromLatin1(text)) << bytes;
}

TEST(StringUtils, TimeFormat)
{
    const QDateTime utc(QDate(2024, 3, 5), QTime(14, 7, 9), Qt::UTC);
    const QString local = utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    EXPECT_EQ(StringUtils::timeFormat(QStringLiteral("2024-03-05T14:07:09Z")), local);
    EXPECT_EQ(StringUtils::timeFormat(QStringLiteral("2024-03-05T14:07:09.123456Z")), local);
    const QDateTime offset(QDate(2024, 3, 5), QTime(22, 7), QTimeZone(8 * 3600));
    EXPECT_EQ(StringUtils::timeFormat(QStringLiteral("2024-03-05T22:07:00+08:00")),
              offset.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
    // Without a zone the stamp is local time already.
    EXPECT_EQ(StringUtils::timeFormat(QStringLiteral("2024-03-05 08:09:10")), QStringLiteral("2024-03-05 08:09"));
    // Month 13 and hour 25 have the right shape but no valid value, and must give an empty text
    // like the rest.
    for (const char* bad : {"", "yesterday", "2024-13-01T00:00:00Z", "2024-03-05T25:00:00"})
        EXPECT_EQ(StringUtils::timeFormat(QString::fromLatin1(bad)), QString()) << bad;
}
