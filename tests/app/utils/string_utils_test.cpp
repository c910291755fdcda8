// Mark helpers of the script: trailing-marker tests, dubbing length, title.
#include "utils/reg_utils.h"
#include "param_names.h"
#include "utils/string_utils.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

#include "gtest_qt_printers.h"

#include <gtest/gtest.h>

using namespace vemora;

namespace {

// match() searches the whole text, so it is the $ in each pattern that ties the marker to the end.
// By default $ also matches before a final line feed; the random texts contain none, so that
// difference cannot show up.
bool matchesAtEnd(const QString& text, const std::vector<QRegularExpression>& patterns)
{
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const QRegularExpression& re) { return re.match(text).hasMatch(); });
}

QRegularExpression re(const char16_t* pattern)
{
    return QRegularExpression(QString::fromUtf16(pattern));
}

} // namespace

// The hand-written end tests must agree with the marker patterns on any text.
TEST(StringUtilsMarks, TrailingMarkerTestsAgreeWithThePatterns)
{
    // Holds the marker punctuation, digits on both sides of the 0-5 tone range, letters at both
    // ends of a-z, and a space and a character that no marker allows inside.
    const QString alphabet = QStringLiteral(u"[]=.秒0159az5x 好");
    // The number of digits before the point tells the two kinds apart: one digit is a short break,
    // two or more a long one. A point with no digit after it is accepted in both.
    const std::vector<QRegularExpression> shortBreak{re(u"\\[[0-9]秒\\]$"), re(u"\\[[0-9]\\.[0-9]{0,1}秒\\]$")};
    const std::vector<QRegularExpression> longBreak{re(u"\\[[0-9]{2,}秒\\]$"),
                                                    re(u"\\[[0-9]{2,}\\.[0-9]{0,1}秒\\]$")};
    const std::vector<QRegularExpression> phoneme{re(u"\\[=[a-z]*[0-5]\\]$")};
    QRandomGenerator rng(20261216);
    // Purely random text seldom ends in a whole marker, so each third round gets one. Numbers 0 to
    // 9 reach the short test, as in [7秒], and 10 to 199 the long one, as in [150.5秒].
    for (int round = 0; round < 30000; ++round) {
        QString s;
        const int len = int(rng.bounded(10));
        for (int k = 0; k < len; ++k)
            s += alphabet[rng.bounded(int(alphabet.size()))];
        // Bias towards well-formed endings as well.
        if (round % 3 == 0)
            s += QStringLiteral(u"[") + QString::number(rng.bounded(200)) + QString::fromUtf16(rng.bounded(2) ? u"秒]" : u".5秒]");
        SCOPED_TRACE(s.toStdString());
        EXPECT_EQ(StringUtils::endWithBreak(s), matchesAtEnd(s, shortBreak));
        EXPECT_EQ(StringUtils::endWithBreakLong(s), matchesAtEnd(s, longBreak));
        EXPECT_EQ(StringUtils::endPhoneticize(s), matchesAtEnd(s, phoneme));
    }
}

TEST(StringUtilsMarks, StartIndexIsTheLastBracket)
{
    EXPECT_EQ(StringUtils::startIndex(u"你好"), -1);
    // The first marker takes positions 1 to 6 and b is 7, so the second bracket is at 8.
    EXPECT_EQ(StringUtils::startIndex(u"a[0.3秒]b[1秒]"), 8);
}

struct LengthCase
{
    const char16_t* text;
    int length;
};

class DubbingLength : public testing::TestWithParam<LengthCase> {};

// A letter adds 0.3 and another counted character 1, and the sum is rounded: abc is 0.9 and gives
// 1, hello is 1.5 and gives 2, a single letter gives 0.
TEST_P(DubbingLength, CountsLettersAsThreeTenths)
{
    const QString text = QString::fromUtf16(GetParam().text);
    EXPECT_EQ(StringUtils::getDubbingLengthSync(text), GetParam().length) << text.toStdString();
}

// "Hi, 你好！" is 0.6 for the letters plus 5 for the comma, the space, two characters and the mark:
// 5.6, so 6. Short breaks and phoneme markers add nothing, but [12秒] is not taken as a marker and
// its five characters count, which makes 6 with 好.
INSTANTIATE_TEST_SUITE_P(Table, DubbingLength, testing::Values(
    LengthCase{u"你好", 2}, LengthCase{u"hello", 2}, LengthCase{u"abc", 1}, LengthCase{u"a", 0},
    LengthCase{u"你好 world", 4}, LengthCase{u"你好[0.3秒]世界", 4}, LengthCase{u"你好\n世界", 4},
    LengthCase{u"Hi, 你好！", 6}, LengthCase{u"[12秒]好", 6}, LengthCase{u"行[=hang2]", 1},
    LengthCase{u"aaaaaaaaaaaaaaa", 4},           // 15 letters sum to 4.4999...
    LengthCase{u"  你\t\t好\u3000\u00A0世  ", 5}, // tab and wide spaces fold into one space each run
    LengthCase{u"你\r\n好", 3},                  // carriage return is a space, line feed nothing
    LengthCase{u"好[=5][1.秒]", 1}, LengthCase{u"", 0}),
    [](const auto& info) { return vemora::test::caseName(info.index, info.param.text); });

TEST(DubbingString, MarkersGoAndWhitespaceFolds)
{
    // The space, line feed and space between the two characters end as one space, and nothing
    // remains of the control characters after the last marker.
    EXPECT_EQ(StringUtils::getDubbingString(QStringLiteral(u"  你[0.3秒] \n 好[=hao3]\b\f\v ")), QStringLiteral(u"你 好"));
    // Whitespace freed at an end by removing a marker stays.
    EXPECT_EQ(StringUtils::getDubbingString(QStringLiteral(u"[1秒] 好")), QStringLiteral(u" 好"));
}

struct TitleCase
{
    const char16_t* text;
    const char16_t* title;
};

class DubbingName : public testing::TestWithParam<TitleCase> {};

// Markers go first, then characters a name may not hold, and the cut to ten comes last: "This is a
// test" leaves eleven letters, of which the final t is dropped.
TEST_P(DubbingName, KeepsTenNameCharacters)
{
    EXPECT_EQ(StringUtils::getDubbingName(QString::fromUtf16(GetParam().text)),
              QString::fromUtf16(GetParam().title));
}

// A long break is not removed as a marker, so [12秒] loses just its brackets and its digits stay in
// the title. Text made of punctuation alone gives an empty title.
INSTANTIATE_TEST_SUITE_P(Table, DubbingName, testing::Values(
    TitleCase{u"银行[=hang2]你好[0.3秒]world", u"银行你好world"},
    TitleCase{u"This is a test", u"Thisisates"},
    TitleCase{u"[12秒]好", u"12秒好"},
    TitleCase{u"，。！？…", u""},
    TitleCase{u"😀表情/a\\b:c", u"表情abc"},
    TitleCase{u"", u""}),
    [](const auto& info) { return vemora::test::caseName(info.index, info.param.text); });

TEST(RegUtils, NotNameMatchesOneForbiddenCharacter)
{
    // The pattern finds what is forbidden, so no match means the name is good. U+4E00 and U+9FA5
    // are the ends of the accepted range; U+9FA6 is one past it, and U+3007 lies outside although
    // it is used as a Chinese numeral.
    EXPECT_FALSE(RegUtils::notName().match(QStringLiteral(u"\u4E00\u9FA5aZ09")).hasMatch());
    for (const char16_t* bad : {u" ", u"_", u"\u9FA6", u"\u3007", u"é"})
        EXPECT_TRUE(RegUtils::notName().match(QString::fromUtf16(bad)).hasMatch());
}
