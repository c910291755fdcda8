// Splitting a script into tokens for the correction page.
#include "features/dubbing/models/words.h"

#include "gtest_qt_printers.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace vemora;

namespace vemora {
// Placed in the namespace of Words so that GoogleTest finds it by argument-dependent lookup. The
// marker is printed separately from the text, which shows which of the two differs.
inline void PrintTo(const Words& w, std::ostream* os)
{
    *os << toString(w.type()).toStdString() << "(" << w.text().toStdString() << "|"
        << w.phonemeMarker().toStdString() << ")";
}
} // namespace vemora

namespace {

Words normal(const char16_t* t) { return Words(QString::fromUtf16(t), WordsType::NORMAL); }
// Leaving out the marker gives a polyphone for which no reading has been chosen.
Words poly(const char16_t* t, const char16_t* m = u"")
{
    return Words(QString::fromUtf16(t), WordsType::POLYPHONE, QString::fromUtf16(m));
}
Words pause(const char16_t* t) { return Words(QString::fromUtf16(t), WordsType::BREAK); }

struct TokenCase
{
    const char* name;
    const char16_t* script;
    QList<Words> tokens;
};

} // namespace

class WordsFromString : public testing::TestWithParam<TokenCase> {};

TEST_P(WordsFromString, SplitsIntoTokens)
{
    const QString script = QString::fromUtf16(GetParam().script);
    const QList<Words> tokens = Words::fromString(script);
    EXPECT_EQ(tokens, GetParam().tokens);
    QString joined;
    for (const Words& w : tokens)
        joined += w.toString();
    // Tokens put back together must give the script again, apart from white space at its ends.
    EXPECT_EQ(joined, script.trimmed());
}

// A marker belongs to a token only directly behind a key: after 你, which is no key, it stays text,
// and so does the second of two in a row. A break has one digit before the point or the 秒, so [5秒]
// and [1.秒] are breaks while [12秒] is text. A character made of two surrogates is kept whole in a
// normal token.
INSTANTIATE_TEST_SUITE_P(Table, WordsFromString, testing::Values(
    TokenCase{"Empty", u"", {}},
    TokenCase{"Whitespace", u" \n\t ", {}},
    TokenCase{"PolyphoneWithoutMarker", u"银行", {normal(u"银"), poly(u"行")}},
    TokenCase{"PolyphoneWithMarker", u"银行[=hang2]", {normal(u"银"), poly(u"行", u"[=hang2]")}},
    TokenCase{"MarkerOfANonKeyStaysText", u"你[=ni3]好", {normal(u"你[=ni3]"), poly(u"好")}},
    TokenCase{"MarkerWithoutLetters", u"好[=5]", {poly(u"好", u"[=5]")}},
    TokenCase{"Break", u"你好[0.3秒]世界", {normal(u"你"), poly(u"好"), pause(u"[0.3秒]"), normal(u"世界")}},
    TokenCase{"LongBreakIsText", u"等[12秒]", {normal(u"等[12秒]")}},
    TokenCase{"MarkersInARow", u"好[=hao3][=hao4]", {poly(u"好", u"[=hao3]"), normal(u"[=hao4]")}},
    TokenCase{"BreakForms", u"[5秒][1.秒]x[0.0秒]",
              {pause(u"[5秒]"), pause(u"[1.秒]"), normal(u"x"), pause(u"[0.0秒]")}},
    TokenCase{"EndsWithBreak", u"  看[1.5秒]  ", {poly(u"看"), pause(u"[1.5秒]")}},
    TokenCase{"AstralCharacterStaysText", u"𠮷行", {normal(u"𠮷"), poly(u"行")}},
    TokenCase{"OneCharacter", u"a", {normal(u"a")}},
    TokenCase{"UnclosedMarker", u"行[=hang2", {poly(u"行"), normal(u"[=hang2")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Words, TextFormsAndTheTypeNames)
{
    Words w = poly(u"行");
    // A marker set later is written behind the text just like one found while splitting.
    w.setPhonemeMarker(QStringLiteral("[=xing2]"));
    EXPECT_EQ(w.toString(), QStringLiteral(u"行[=xing2]"));
    EXPECT_EQ(toString(WordsType::NORMAL), QStringLiteral("WordsType.NORMAL"));
    EXPECT_EQ(toString(WordsType::POLYPHONE), QStringLiteral("WordsType.POLYPHONE"));
    EXPECT_EQ(toString(WordsType::BREAK), QStringLiteral("WordsType.BREAK"));
}

// Every code unit of any script lands in exactly one token.
TEST(Words, TokensAlwaysJoinToTheScript)
{
    // Made of the pieces of markers and breaks, so random scripts often come close to a valid
    // form. The space and the newline bring trimming into play.
    const QString alphabet = QStringLiteral(u"行好银[]=.秒0125hao a\n");
    // The fixed seed gives the same scripts on each run, so a failure can be repeated.
    QRandomGenerator rng(786);
    for (int round = 0; round < 5000; ++round) {
        QString script;
        // Yields lengths from 0 to 15, which includes the empty script.
        for (int k = int(rng.bounded(16)); k > 0; --k)
            script += alphabet[rng.bounded(int(alphabet.size()))];
        QString joined;
        for (const Words& w : Words::fromString(script)) {
            EXPECT_FALSE(w.text().isEmpty());
            if (w.type() != WordsType::POLYPHONE) {
                EXPECT_TRUE(w.phonemeMarker().isEmpty());
            }
            joined += w.toString();
        }
        ASSERT_EQ(joined, script.trimmed());
    }
}
