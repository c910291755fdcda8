// Pause insertion and the script editor's input rules.
#include "utils/text_controller.h"

#include <QSignalSpy>

#include <ostream>

#include "gtest_qt_printers.h"

#include <gtest/gtest.h>

using namespace vemora;

namespace vemora {
// gtest finds this by argument lookup, so it has to be in the namespace of TextEditingValue. The
// text is cut to 40 code units because the length tests use values of many thousand characters.
inline void PrintTo(const TextEditingValue& v, std::ostream* os)
{
    *os << '"' << v.text.left(40).toStdString() << (v.text.size() > 40 ? "..." : "") << "\" sel " << v.selectionBase
        << ".." << v.selectionExtent << " comp " << v.composingStart << ".." << v.composingEnd;
}
} // namespace vemora

namespace {

using Outcome = TextControllerUtils::BreakOutcome;

// The cursor is an index in UTF-16 code units, not in visible characters. A break such as [0.3秒]
// is six units long, which gives most of the positions in the tables below.
TextEditingValue at(const char16_t* text, int cursor)
{
    return TextEditingValue::collapsed(QString::fromUtf16(text), cursor);
}

TextEditingValue atEnd(const char16_t* text)
{
    const QString s = QString::fromUtf16(text);
    return TextEditingValue::collapsed(s, int(s.size()));
}

} // namespace

// One press of a pause button after another, on the same value.
struct PauseStep
{
    // In seconds. Zero does not add to a pause before the cursor but sets it back to 0.0.
    double time;
    Outcome outcome;
    const char16_t* text; // the text afterwards; the cursor is at its end
};

struct PauseCase
{
    const char* name;
    const char16_t* start;
    std::vector<PauseStep> steps;
};

class AddBreak : public testing::TestWithParam<PauseCase> {};

// addBreak changes the value in place, so a copy is taken before each press: a refused press must
// leave both text and selection as they were. The text of such a step is not read and may be null.
TEST_P(AddBreak, WritesMergesOrRefuses)
{
    TextEditingValue value = atEnd(GetParam().start);
    for (const PauseStep& step : GetParam().steps) {
        const TextEditingValue before = value;
        EXPECT_EQ(TextControllerUtils::addBreak(value, step.time), step.outcome);
        if (step.outcome == Outcome::added)
            EXPECT_EQ(value, atEnd(step.text));
        else
            EXPECT_EQ(value, before);
    }
}

// A short break before the cursor is replaced by the sum: 0.3 + 0.3 gives [0.6秒]. The sum must
// stay below ten, so 9.6 + 0.3 is accepted as 9.9 while 9.7 + 0.3 is refused. A break of two
// digits refuses even the reset to zero.
INSTANTIATE_TEST_SUITE_P(Table, AddBreak, testing::Values(
    PauseCase{"AddsMergesAndResets", u"你好",
              {{0.3, Outcome::added, u"你好[0.3秒]"}, {0.3, Outcome::added, u"你好[0.6秒]"},
               {0, Outcome::added, u"你好[0.0秒]"}, {0.3, Outcome::added, u"你好[0.3秒]"}}},
    PauseCase{"StopsBelowTenSeconds", u"等[9.6秒]",
              {{0.3, Outcome::added, u"等[9.9秒]"}, {0.3, Outcome::tooLong, nullptr}}},
    PauseCase{"SumOfTenIsRefused", u"[9.7秒]", {{0.3, Outcome::tooLong, nullptr}}},
    PauseCase{"MergesWholeSeconds", u"a[5秒]", {{0.3, Outcome::added, u"a[5.3秒]"}}},
    PauseCase{"MergesIntoOneDecimal", u"a[1.秒]", {{0.3, Outcome::added, u"a[1.3秒]"}}},
    PauseCase{"SumsAlwaysShowADecimal", u"a[0.7秒]", {{0.3, Outcome::added, u"a[1.0秒]"}}},
    PauseCase{"LongBreakRefusesBoth", u"等[12秒]",
              {{0.3, Outcome::tooLong, nullptr}, {0, Outcome::tooLong, nullptr}}},
    PauseCase{"NoPauseOnPlainText", u"好", {{0, Outcome::added, u"好[0.0秒]"}}},
    PauseCase{"PhonemeMarkerIsNotMerged", u"行[=hang2]", {{0.3, Outcome::added, u"行[=hang2][0.3秒]"}}},
    PauseCase{"EmptyText", u"", {{0.3, Outcome::added, u"[0.3秒]"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddBreak, ReplacesTheSelectionAndKeepsTheTail)
{
    // The selection 2..4 covers 世界. The default pause of 0.3 takes its place, and the cursor lands
    // behind the marker at 2 + 6 = 8.
    TextEditingValue value{QStringLiteral(u"你好世界！"), 2, 4};
    EXPECT_EQ(TextControllerUtils::addBreak(value), Outcome::added);
    EXPECT_EQ(value, at(u"你好[0.3秒]！", 8));

    // A selection after a short marker: the marker and the selection are replaced.
    value = TextEditingValue{QStringLiteral(u"a[0.3秒]xyz"), 9, 7};
    // The selection runs backwards, from 9 to 7, and covers xy. The marker just before its lower
    // end is still found and merged, 0.3 + 0.3, and the cursor stands at 7, before the z.
    EXPECT_EQ(TextControllerUtils::addBreak(value), Outcome::added);
    EXPECT_EQ(value, at(u"a[0.6秒]z", 7));
}

TEST(AddBreak, WithoutCursorNothingChanges)
{
    TextEditingController controller;
    // A selection of -1 means there is no cursor. The spy is created after this call, so the
    // change made here is not in its count.
    controller.setValue(TextEditingValue{QStringLiteral(u"你好"), -1, -1});
    QSignalSpy spy(&controller, &TextEditingController::valueChanged);
    EXPECT_EQ(TextControllerUtils::addBreak(controller), Outcome::noCursor);
    EXPECT_EQ(TextControllerUtils::addBreak(controller, 0), Outcome::noCursor);
    EXPECT_EQ(controller.text(), QStringLiteral(u"你好"));
    EXPECT_EQ(spy.count(), 0);

    controller.setText(QStringLiteral(u"你好"));
    EXPECT_EQ(TextControllerUtils::addBreak(controller), Outcome::added);
    EXPECT_EQ(controller.value(), at(u"你好[0.3秒]", 8));
    // One signal comes from setText, which also gives the controller a cursor again, and one from
    // the added break. The two refused calls sent none.
    EXPECT_EQ(spy.count(), 2);
}

TEST(AddBreak, SecondsFormat)
{
    EXPECT_EQ(TextControllerUtils::formatSeconds(0), QStringLiteral("0.0"));
    EXPECT_EQ(TextControllerUtils::formatSeconds(0.3), QStringLiteral("0.3"));
    EXPECT_EQ(TextControllerUtils::formatSeconds(1), QStringLiteral("1.0"));
    // Adding in milliseconds and dividing afterwards must still print as a clean single decimal:
    // 300 + 600 = 900, so 0.9.
    EXPECT_EQ(TextControllerUtils::formatSeconds((0.3 * 1000 + 0.6 * 1000) / 1000), QStringLiteral("0.9"));
}

// Edits given as (old value, new value) and what the marker rule makes of them.
struct DeleteCase
{
    const char* name;
    TextEditingValue oldValue;
    TextEditingValue newValue;
    TextEditingValue expected;
};

// The formatter sees just the values before and after an edit, so it has to work out from the two
// what was deleted.
class WholeMarkerDelete : public testing::TestWithParam<DeleteCase> {};

TEST_P(WholeMarkerDelete, RemovesTheMarkerOrPassesTheEdit)
{
    EXPECT_EQ(TextControllerUtils::dubbingInputFormatter(GetParam().oldValue, GetParam().newValue),
              GetParam().expected);
}

// In the first row the marker fills 2 to 8. Backspace at 8 and forward delete at 7 give the same
// new value, and both must remove the whole marker and put the cursor at 2. Only the loss of a
// single closing bracket of a short break or phoneme marker counts: a long break, a two-character
// deletion, typing, or a value without a selection passes unchanged.
INSTANTIATE_TEST_SUITE_P(Table, WholeMarkerDelete, testing::Values(
    DeleteCase{"BackspaceAfterBreak", at(u"你好[0.3秒]世界", 8), at(u"你好[0.3秒世界", 7), at(u"你好世界", 2)},
    DeleteCase{"ForwardDeleteBeforeBracket", at(u"你好[0.3秒]世界", 7), at(u"你好[0.3秒世界", 7), at(u"你好世界", 2)},
    DeleteCase{"BackspaceAfterPhoneme", at(u"银行[=hang2]", 10), at(u"银行[=hang2", 9), at(u"银行", 2)},
    DeleteCase{"BackspaceAfterShortWholeSeconds", at(u"a[5秒]", 5), at(u"a[5秒", 4), at(u"a", 1)},
    DeleteCase{"LongBreakLosesOnlyItsBracket", at(u"[12秒]", 5), at(u"[12秒", 4), at(u"[12秒", 4)},
    DeleteCase{"OtherCharacter", at(u"你好", 2), at(u"你", 1), at(u"你", 1)},
    DeleteCase{"BracketOfPlainText", at(u"a]b", 2), at(u"ab", 1), at(u"ab", 1)},
    DeleteCase{"TwoCharactersDeleted", at(u"好[0.3秒]", 7), at(u"好[0.3", 5), at(u"好[0.3", 5)},
    DeleteCase{"TypedCharacter", at(u"好[0.3秒", 6), at(u"好[0.3秒]", 7), at(u"好[0.3秒]", 7)},
    DeleteCase{"NoSelection", at(u"好[0.3秒]", 7), TextEditingValue{QStringLiteral(u"好[0.3秒"), -1, -1},
               TextEditingValue{QStringLiteral(u"好[0.3秒"), -1, -1}}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

QString repeat(const char16_t* unit, int count)
{
    return QString::fromUtf16(unit).repeated(count);
}

// The composing range ends before index end, and the cursor stands there, as it does while an
// input method is adding text.
TextEditingValue composing(const QString& text, int start, int end)
{
    return TextEditingValue{text, end, end, start, end};
}

} // namespace

TEST(LengthLimit, CountsUserPerceivedCharacters)
{
    const int max = TextControllerUtils::maxInputLength;
    // A family emoji is several code units but one character.
    const QString family = QStringLiteral(u"👨‍👩‍👧");
    EXPECT_EQ(TextControllerUtils::graphemeCount(family + QStringLiteral(u"é")), 2);
    const QString full = family.repeated(max);
    // The family emoji takes eight code units, so the new text is eight times the limit in units
    // but exactly at it in characters, and must pass untouched.
    const TextEditingValue old = TextEditingValue::collapsed(family.repeated(max - 1), 0);
    const TextEditingValue next = TextEditingValue::collapsed(full, 0);
    EXPECT_EQ(TextControllerUtils::lengthLimitFormatter(old, next), next);
}

TEST(LengthLimit, RefusesCutsOrWaitsForTheComposition)
{
    const int max = TextControllerUtils::maxInputLength;
    const QString full = repeat(u"字", max);

    // Typing at the limit keeps the old value.
    const TextEditingValue atLimit = TextEditingValue::collapsed(full, max);
    const TextEditingValue typed = TextEditingValue::collapsed(full + u'a', max + 1);
    EXPECT_EQ(TextControllerUtils::lengthLimitFormatter(atLimit, typed), atLimit);

    // A paste that overflows is cut to the first 10000 characters.
    const TextEditingValue start = TextEditingValue::collapsed(repeat(u"字", max - 2), max - 2);
    // Four characters are pasted where two fit, so 粘贴 stays and 内容 goes. The cursor, now beyond
    // the end at max + 2, is pulled back to max.
    const TextEditingValue pasted = TextEditingValue::collapsed(start.text + QStringLiteral(u"粘贴内容"), max + 2);
    EXPECT_EQ(TextControllerUtils::lengthLimitFormatter(start, pasted), TextEditingValue::collapsed(full.left(max - 2) + QStringLiteral(u"粘贴"), max));

    // While an input method composes, the text may run over; when it commits, it is cut.
    const TextEditingValue composingOver = composing(start.text + QStringLiteral("nihao"), max - 2, max + 3);
    EXPECT_EQ(TextControllerUtils::lengthLimitFormatter(start, composingOver), composingOver);
    // The commit leaves max + 1 characters, so the last one is cut. The old value was itself over
    // the limit, which must not let the new one through whole.
    const TextEditingValue committed = TextEditingValue::collapsed(start.text + QStringLiteral(u"你好呀"), max + 1);
    EXPECT_EQ(TextControllerUtils::lengthLimitFormatter(composingOver, committed).text, start.text + QStringLiteral(u"你好"));

    // At the limit with a composition running, the composing value passes.
    const TextEditingValue composingAtLimit = composing(full, max - 2, max);
    // The same growth from a full text is refused above when no composition runs; here it passes
    // because the new value is still composing.
    const TextEditingValue composingMore = composing(full + u'a', max - 2, max + 1);
    EXPECT_EQ(TextControllerUtils::lengthLimitFormatter(composingAtLimit, composingMore), composingMore);
}

TEST(LengthLimit, ATextAlreadyOverTheLimitKeepsItsTailOnEditsThatDoNotGrowIt)
{
    const int max = TextControllerUtils::maxInputLength;
    const QString over = repeat(u"字", max) + QStringLiteral(u"[0.3秒]");
    const TextEditingValue old = TextEditingValue::collapsed(over, 5);
    // The text stays five characters over the limit after the deletion, yet passes because it is
    // shorter than before. Cutting it here would take the marker at its end on an edit made near
    // the start. QString(over) makes a copy, since remove() changes the string it is called on.
    TextEditingValue deleted = TextEditingValue::collapsed(QString(over).remove(4, 1), 4);
    EXPECT_EQ(TextControllerUtils::lengthLimitFormatter(old, deleted), deleted);
    // Growing it further is cut.
    TextEditingValue grown = TextEditingValue::collapsed(QString(over).insert(5, u'a'), 6);
    EXPECT_EQ(TextControllerUtils::lengthLimitFormatter(old, grown).text.size(), max);
}

TEST(FormatDubbingInput, MarkerRuleRunsBeforeTheLimit)
{
    // Backspace takes just the bracket, and the combined formatter must remove the other five
    // characters of the marker too, leaving the cursor at 1.
    const TextEditingValue old = at(u"好[0.3秒]", 7);
    const TextEditingValue backspaced = at(u"好[0.3秒", 6);
    EXPECT_EQ(TextControllerUtils::formatDubbingInput(old, backspaced), at(u"好", 1));
}

// Characters an XML document cannot hold never enter the script: the text the
// user sees is the text that is synthesised.
struct XmlCharacterCase
{
    const char* name;
    TextEditingValue oldValue;
    TextEditingValue newValue;
    TextEditingValue expected;
};

// Gives gtest a readable name for the case in place of a dump of its bytes.
void PrintTo(const XmlCharacterCase& c, std::ostream* os) { *os << c.name; }

class XmlCharacters : public testing::TestWithParam<XmlCharacterCase> {};

// Goes through the combined formatter and not a single rule, so it also shows that the marker rule
// and the length limit leave these edits alone.
TEST_P(XmlCharacters, AreDroppedFromTheEdit)
{
    EXPECT_EQ(TextControllerUtils::formatDubbingInput(GetParam().oldValue, GetParam().newValue), GetParam().expected);
}

// The null case passes a length of 3, because reading up to the terminator would stop after the a.
// A dropped character before the cursor moves it back by one, here from 2 to 1. In the pasted case
// nothing is dropped before 1 but three characters are before 6, so the selection 1..6 becomes
// 1..3. In the last row the emoji counts as two units, which puts the end at 9.
INSTANTIATE_TEST_SUITE_P(Table, XmlCharacters, testing::Values(
    XmlCharacterCase{"Null", at(u"ab", 1), TextEditingValue::collapsed(QString::fromUtf16(u"a\u0000b", 3), 2), at(u"ab", 1)},
    XmlCharacterCase{"StartOfHeading", at(u"ab", 1), at(u"a\u0001b", 2), at(u"ab", 1)},
    XmlCharacterCase{"VerticalTab", at(u"ab", 1), at(u"a\u000Bb", 2), at(u"ab", 1)},
    XmlCharacterCase{"FormFeed", at(u"ab", 1), at(u"a\u000Cb", 2), at(u"ab", 1)},
    XmlCharacterCase{"UnitSeparator", at(u"ab", 1), at(u"a\u001Fb", 2), at(u"ab", 1)},
    XmlCharacterCase{"NonCharacterFFFF", at(u"ab", 1), at(u"a\uFFFFb", 2), at(u"ab", 1)},
    XmlCharacterCase{"NonCharacterFFFE", at(u"ab", 1), at(u"a\uFFFEb", 2), at(u"ab", 1)},
    XmlCharacterCase{"UnpairedSurrogate", at(u"ab", 1), TextEditingValue::collapsed(QStringLiteral(u"a") + QChar(0xD800) + QStringLiteral(u"b"), 2), at(u"ab", 1)},
    XmlCharacterCase{"PastedAmongTextKeepsTheSelectionInPlace", at(u"你好", 1),
                     TextEditingValue{QStringLiteral(u"你\u0001粘\u000B贴\uFFFF好"), 1, 6}, TextEditingValue{QStringLiteral(u"你粘贴好"), 1, 3}},
    XmlCharacterCase{"TabLineBreaksAndPairsStay", at(u"", 0), at(u"a\tb\r\nc\U0001F600\uFFFD", 9), at(u"a\tb\r\nc\U0001F600\uFFFD", 9)}),
    [](const auto& info) { return std::string(info.param.name); });
