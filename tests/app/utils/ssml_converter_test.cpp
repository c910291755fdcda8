// Conversion of scripts to SSML and back.
#include "utils/ssml_converter.h"
#include "param_names.h"

#include <QRandomGenerator>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include "gtest_qt_printers.h"

#include <gtest/gtest.h>

using namespace vemora;

namespace {

QString s(const char16_t* text) { return QString::fromUtf16(text); }

// Keeps just the text of a successful read, and gives nullopt when the document is refused, so one
// comparison covers both outcomes.
std::optional<QString> back(const QString& ssml)
{
    const auto result = SSMLConverter::fromSSML(ssml);
    return result ? std::optional<QString>(result->text) : std::nullopt;
}

} // namespace

// One script with the exact SSML it must give. The way back is listed apart because some markers
// are normalised on the way and do not return as they were typed.
struct ToSsmlCase
{
    const char16_t* script;
    const char16_t* ssml;
    const char16_t* readBack; // nullptr: the script itself
};

class ToSsml : public testing::TestWithParam<ToSsmlCase> {};

// Goes both ways in one test: the written document must match to the letter, be accepted by the
// validator, and read back as readBack or, when that is null, as the trimmed script.
TEST_P(ToSsml, WritesElementsAndReadsBack)
{
    const QString script = s(GetParam().script);
    const QString ssml = SSMLConverter::toSSML(script);
    EXPECT_EQ(ssml, s(GetParam().ssml));
    EXPECT_TRUE(SSMLConverter::isValidSSML(ssml));
    EXPECT_EQ(back(ssml), GetParam().readBack ? s(GetParam().readBack) : script.trimmed());
}

// Short pauses are written as a strength and longer ones as a time with one decimal, so the
// spelling can change on the way back: [0.2秒] becomes "weak", which reads as [0.3秒], and [1.秒]
// becomes 1.0s, which reads as [1秒]. A phoneme marker wraps the one character before it, and [=5]
// stays plain text because it has no letters.
INSTANTIATE_TEST_SUITE_P(Table, ToSsml, testing::Values(
    ToSsmlCase{u"你好[0.3秒]世界", u"<speak>你好<break strength=\"weak\"/>世界</speak>", nullptr},
    ToSsmlCase{u"银行[=hang2]", u"<speak>银<phoneme alphabet=\"py\" ph=\"hang2\">行</phoneme></speak>", nullptr},
    ToSsmlCase{u"好[=hao3][1.5秒]",
               u"<speak><phoneme alphabet=\"py\" ph=\"hao3\">好</phoneme><break time=\"1.5s\"/></speak>", nullptr},
    ToSsmlCase{u"", u"<speak></speak>", nullptr},
    ToSsmlCase{u"  \n \n ", u"<speak></speak>", u""},
    ToSsmlCase{u"[0.0秒]", u"<speak><break strength=\"none\"/></speak>", nullptr},
    ToSsmlCase{u"[0秒]", u"<speak><break strength=\"none\"/></speak>", u"[0.0秒]"},
    ToSsmlCase{u"[0.2秒]", u"<speak><break strength=\"weak\"/></speak>", u"[0.3秒]"},
    ToSsmlCase{u"[2秒]", u"<speak><break time=\"2.0s\"/></speak>", nullptr},
    ToSsmlCase{u"等[12秒]", u"<speak>等<break time=\"12.0s\"/></speak>", nullptr},
    ToSsmlCase{u"[1.秒]", u"<speak><break time=\"1.0s\"/></speak>", u"[1秒]"},
    ToSsmlCase{u"好[=5]", u"<speak>好[=5]</speak>", nullptr},
    // A marker with no character of its own is dropped.
    ToSsmlCase{u"[=hao3]好", u"<speak>好</speak>", u"好"},
    ToSsmlCase{u"好[=hao3][=hao4]", u"<speak><phoneme alphabet=\"py\" ph=\"hao3\">好</phoneme></speak>",
               u"好[=hao3]"},
    // A character outside the BMP is wrapped whole.
    ToSsmlCase{u"𠮷[=ji2]", u"<speak><phoneme alphabet=\"py\" ph=\"ji2\">𠮷</phoneme></speak>", nullptr},
    // User text is escaped: no markup can be typed in.
    ToSsmlCase{u"a<b", u"<speak>a&lt;b</speak>", nullptr},
    ToSsmlCase{u"A&B", u"<speak>A&amp;B</speak>", nullptr},
    ToSsmlCase{u"<speak>你好</speak>", u"<speak>&lt;speak&gt;你好&lt;/speak&gt;</speak>", nullptr},
    ToSsmlCase{u"<break time=\"9s\"/>&amp;", u"<speak>&lt;break time=\"9s\"/&gt;&amp;amp;</speak>", nullptr},
    ToSsmlCase{u"<[=hang2]", u"<speak><phoneme alphabet=\"py\" ph=\"hang2\">&lt;</phoneme></speak>", nullptr},
    ToSsmlCase{u"]]>[1秒]", u"<speak>]]&gt;<break time=\"1.0s\"/></speak>", nullptr}),
    [](const auto& info) { return vemora::test::caseName(info.index, info.param.script); });

// Random scripts of markers and XML special characters always give a document
// that is accepted and reads back as what the converter understood.
TEST(ToSsml, AnyScriptGivesAcceptedSsml)
{
    // Whole markers, near-markers such as [=5], single XML special characters and ready-made
    // markup such as &amp; are mixed, so that escaping and marker parsing meet in orders the table
    // does not list.
    const QString fragments[] = {s(u"好"), s(u"行"), s(u"<"), s(u">"), s(u"&"), s(u"\""), s(u"'"), s(u"[0.3秒]"),
                              s(u"[=hang2]"), s(u"[12秒]"), s(u"&amp;"), s(u"<p>"), s(u"]]>"), s(u"\n"),
                              s(u"[=5]"), s(u"a"), s(u" "), s(u"[0.0秒]")};
    // The fixed seed gives the same scripts on each run, so a failing round can be repeated. A
    // script has 0 to 11 fragments, the empty one included.
    QRandomGenerator rng(9);
    for (int round = 0; round < 3000; ++round) {
        QString script;
        for (int k = int(rng.bounded(12)); k > 0; --k)
            script += fragments[rng.bounded(int(std::size(fragments)))];
        const QString ssml = SSMLConverter::toSSML(script);
        SCOPED_TRACE(ssml.toStdString());
        ASSERT_TRUE(SSMLConverter::isValidSSML(ssml));
        // Every special character typed comes back as text.
        const QString readBack = *back(ssml);
        // Full equality cannot be asked for, since markers may be dropped or rewritten. None of
        // the markers holds one of these five characters, so their counts must survive unchanged:
        // a lost or doubly escaped character would show here.
        for (const QChar c : {u'<', u'>', u'&', u'"', u'\''})
            EXPECT_EQ(readBack.count(c), script.count(c));
    }
}

TEST(ToSsml, CharactersXmlCannotHoldAreLeftOut)
{
    // Drafts and templates arrive without the editor's input rules: a control
    // character, a noncharacter or a lone surrogate in them would make a
    // document that no XML reader takes.
    const QChar high(char16_t(0xD83D));
    // Together the two halves encode U+1F600. They are built as separate code units because a
    // string literal cannot hold a lone surrogate.
    const QChar low(char16_t(0xDE00));
    // A surrogate pair stays only while its halves are adjacent: with b between them both go. Tab,
    // line feed and carriage return are legal in XML and stay. In the last row the marker belongs
    // to the dropped U+0002, so its phoneme element is left empty and does not move on to the a
    // before it.
    const struct {
        QString script;
        QString ssml;
    } cases[] = {
        {s(u"a\u0001b\u001Fc\u000Bd"), s(u"<speak>abcd</speak>")},
        {s(u"a") + QChar(char16_t(0xFFFE)) + QChar(char16_t(0xFFFF)) + s(u"b"), s(u"<speak>ab</speak>")},
        {s(u"a") + high + s(u"b") + low + s(u"c"), s(u"<speak>abc</speak>")},
        {s(u"a") + high + low + s(u"b"), s(u"<speak>a") + high + low + s(u"b</speak>")},
        {s(u"a\tb\nc\rd"), s(u"<speak>a\tb\nc\rd</speak>")},
        {s(u"a\u0002[=hang2]b"), s(u"<speak>a<phoneme alphabet=\"py\" ph=\"hang2\"></phoneme>b</speak>")},
    };
    for (const auto& c : cases) {
        const QString ssml = SSMLConverter::toSSML(c.script);
        EXPECT_EQ(ssml, c.ssml);
        EXPECT_TRUE(SSMLConverter::isValidSSML(ssml)) << ssml.toStdString();
    }
}

// One document and the script it reads as. A null text means refusal, which differs from the empty
// text that an empty speak element gives.
struct FromSsmlCase
{
    const char16_t* ssml;
    const char16_t* text; // nullptr: not accepted
};

class FromSsml : public testing::TestWithParam<FromSsmlCase> {};

TEST_P(FromSsml, ReadsMarksBack)
{
    const auto text = back(s(GetParam().ssml));
    if (GetParam().text) {
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, s(GetParam().text));
    } else {
        // The message is evaluated only when the check fails, which is when text holds a value, so
        // the dereference is never made on an empty optional.
        EXPECT_FALSE(text.has_value()) << text->toStdString();
    }
    // The validator and the reader must agree on each row: a document is valid exactly when
    // fromSSML gives a result.
    EXPECT_EQ(SSMLConverter::isValidSSML(s(GetParam().ssml)), GetParam().text != nullptr);
}

// Times are read in ms or s and written without a needless decimal: 500ms gives [0.5秒], 2000ms
// gives [2秒]. Unreadable or negative times give [0秒], and a strength wins over a time beside it.
// Between two paragraphs their own whitespace stays and a line break follows it, hence 一, "\n  ",
// "\n", 二. The text must open with a bare speak tag after optional whitespace, so an attribute, an
// XML declaration or a leading comment refuses it.
INSTANTIATE_TEST_SUITE_P(Table, FromSsml, testing::Values(
    FromSsmlCase{u"<speak><p>第一段</p><p>第二段</p></speak>", u"第一段\n第二段"},
    FromSsmlCase{u"<speak>等<break time=\"500ms\"/>下</speak>", u"等[0.5秒]下"},
    FromSsmlCase{u"<speak>等<break time=\"2000ms\"/></speak>", u"等[2秒]"},
    FromSsmlCase{u"<speak>等<break time=\"1.5s\"/></speak>", u"等[1.5秒]"},
    FromSsmlCase{u"<speak>等<break time=\"abc\"/></speak>", u"等[0秒]"},
    FromSsmlCase{u"<speak>等<break time=\"-3s\"/></speak>", u"等[0秒]"},
    FromSsmlCase{u"<speak>等<break strength=\"medium\"/>下</speak>", u"等下"},
    FromSsmlCase{u"<speak>等<break strength=\"weak\" time=\"5s\"/>下</speak>", u"等[0.3秒]下"},
    FromSsmlCase{u"<speak><phoneme alphabet=\"py\" ph=\"yin2 hang2\">银行</phoneme></speak>", u"银[=yin2]行[=hang2]"},
    FromSsmlCase{u"<speak><phoneme ph=\"yin2  hang2\">银，行</phoneme></speak>", u"银[=yin2]，行[=hang2]"},
    // Syllables that do not pair up with the characters leave the text unmarked.
    FromSsmlCase{u"<speak><phoneme ph=\"yin2 hang2\">银行卡</phoneme></speak>", u"银行卡"},
    FromSsmlCase{u"<speak><phoneme ph=\"Yin2 hang2\">银行</phoneme></speak>", u"银行"},
    FromSsmlCase{u"<speak><phoneme>行</phoneme></speak>", u"行"},
    FromSsmlCase{u"<speak><phoneme ph=\"xing2\">A&amp;B</phoneme></speak>", u"A&B[=xing2]"},
    FromSsmlCase{u"<speak><prosody rate=\"fast\">快<say-as>1</say-as></prosody></speak>", u"快1"},
    FromSsmlCase{u"<speak>a<!-- note -->b<![CDATA[c]]><?pi x?>d</speak>", u"abd"},
    FromSsmlCase{u"<speak>A&B &foo; &#x4E00;&#20108;&lt;</speak>", u"A&B &foo; 一二<"},
    FromSsmlCase{u"  <speak>\n  <p>一</p>\n  <p>二</p>\n</speak>  ", u"一\n  \n二"},
    FromSsmlCase{u"<speak></speak>", u""},
    FromSsmlCase{u"<speak>a<b</speak>", nullptr},
    FromSsmlCase{u"<speak version=\"1.1\">a</speak>", nullptr},
    FromSsmlCase{u"<?xml version=\"1.0\"?><speak>a</speak>", nullptr},
    FromSsmlCase{u"<!-- c --><speak>a</speak>", nullptr},
    FromSsmlCase{u"<speak>a</speak><speak>b</speak>", nullptr},
    FromSsmlCase{u"<speak>a", nullptr},
    FromSsmlCase{u"你好", nullptr},
    FromSsmlCase{u"", nullptr}),
    [](const auto& info) { return vemora::test::caseName(info.index, info.param.ssml); });

TEST(FromSsml, DeepNestingIsRefusedNotRecursedInto)
{
    // Deep enough to exhaust the stack of a reader that recurses once per element. The second
    // document, 50 levels deep, shows that ordinary nesting is still read; the exact limit between
    // the two is not fixed here.
    const int depth = 100000;
    const QString deep = QStringLiteral("<speak>") + QStringLiteral("<a>").repeated(depth) + u'x'
        + QStringLiteral("</a>").repeated(depth) + QStringLiteral("</speak>");
    EXPECT_FALSE(SSMLConverter::isValidSSML(deep));
    const QString fine = QStringLiteral("<speak>") + QStringLiteral("<a>").repeated(50) + u'x'
        + QStringLiteral("</a>").repeated(50) + QStringLiteral("</speak>");
    EXPECT_EQ(back(fine), QStringLiteral("x"));
}

// The reader loads no DTD and resolves no external entity: a document type
// cannot come before the root (the root must open the text) nor after it.
TEST(FromSsml, NoDocumentTypeOrExternalEntity)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString secretPath = dir.filePath(QStringLiteral("secret.txt"));
    // The target really exists and is closed before use, so a reader that did resolve the entity
    // would find content to load. A refusal therefore cannot come from a missing file.
    QFile secret(secretPath);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("TOPSECRET");
    secret.close();
    const QString url = QUrl::fromLocalFile(secretPath).toString();

    const QString before = QStringLiteral("<!DOCTYPE speak [<!ENTITY x SYSTEM \"%1\">]><speak>&x;</speak>").arg(url);
    EXPECT_FALSE(SSMLConverter::isValidSSML(before));
    // Here the text does open with the root, so the refusal has to come from the document type
    // inside it and not from the rule on how a document starts.
    const QString inside =
        QStringLiteral("<speak><!DOCTYPE speak [<!ENTITY x SYSTEM \"%1\">]>&x;</speak>").arg(url);
    EXPECT_FALSE(SSMLConverter::isValidSSML(inside));
    // An entity reference with no declaration stays text.
    EXPECT_EQ(back(QStringLiteral("<speak>&x;</speak>")), QStringLiteral("&x;"));
}
