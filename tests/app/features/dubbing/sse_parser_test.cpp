/*
 * Checks how streamed bytes become dubbing events: bytes to text, text pieces to events, and one
 * name and data pair to an event. The first table feeds each case's pieces through one parser and
 * compares the events as text. The second builds blocks of thousands of data lines and bounds how
 * many characters the JSON reader looks at. The remaining tests cover the line limit, refused
 * names and data, and characters cut between chunks.
 */
#include "features/dubbing/models/sse_event.h"
#include "param_names.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace vemora;

namespace {

struct SseCase {
    const char* name;
    // Each element is one parseChunk call, so a border may fall inside a line or between a CR and
    // its LF.
    QList<QString> pieces;
    // "type:compact-json" per event, across all pieces
    QStringList expected;
    // index of the piece after which the first event must have appeared (-1: no check)
    int firstEventAfterPiece = -1;
};

// gtest finds this by the argument's type and prints the case name on failure instead of the raw
// bytes of the struct.
void PrintTo(const SseCase& c, std::ostream* os) { *os << c.name; }


// QJsonObject keeps its keys sorted, so expected strings list them alphabetically: message comes
// before percent even where the stream sends percent first.
QString describe(const SseEvent& e)
{
    return sseEventTypeName(e.type) + QLatin1Char(':')
        + QString::fromUtf8(QJsonDocument(e.data).toJson(QJsonDocument::Compact));
}

class SseParserTable : public ::testing::TestWithParam<SseCase> {};

TEST_P(SseParserTable, yieldsTheEventsOfTheStream)
{
    const SseCase& c = GetParam();
    SseParser parser;
    QStringList got;
    int firstAt = -1;
    for (int i = 0; i < c.pieces.size(); ++i) {
        for (const SseEvent& e : parser.parseChunk(c.pieces[i])) {
            // Only the first event sets the index; it stays -1 if none came.
            if (firstAt < 0)
                firstAt = i;
            got << describe(e);
        }
    }
    EXPECT_EQ(got, c.expected) << c.name;
    // Catches events that come too early or too late. In the split data line case the value is 1:
    // piece 0 ends inside the object, and piece 1 completes it.
    if (c.firstEventAfterPiece >= 0)
        EXPECT_EQ(firstAt, c.firstEventAfterPiece) << c.name;
}

// A CR and the LF after it are one line end even across pieces. Were the LF taken as a blank line,
// it would end the event name and the data after it would be ignored. Data is read line by line
// under the current name, so in the two data lines case percent 3 gives nothing: the blank line
// before it has already ended the name. In the unreadable case the brace after oops closes the
// spread value, so it is dropped there and the later one-line object is read afresh.
INSTANTIATE_TEST_SUITE_P(
    Framing, SseParserTable,
    ::testing::Values(
        SseCase{"data line split between pieces",
                {"event: progress\ndata: {\"percent\": 4", "0, \"message\": \"合成中\"}\n\n"},
                {"progress:{\"message\":\"合成中\",\"percent\":40}"},
                1},
        SseCase{"CRLF and no space after the colon",
                {"event:done\r\ndata:{\"tts_id\":\"t1\"}\r\n\r\n"},
                {"done:{\"tts_id\":\"t1\"}"}},
        SseCase{"CR and LF of one line end arrive in different pieces",
                {"event: progress\r", "\ndata: {\"percent\": 1}\r", "\n\r\n"},
                {"progress:{\"percent\":1}"}},
        SseCase{"an empty piece between the CR and the LF of one line end",
                {"event: error\r", "", "\ndata: {\"type\": \"x\"}\r", "", "\n\r\n"},
                {"error:{\"type\":\"x\"}"}},
        SseCase{"bare CR line ends", {"event: done\rdata: {\"a\": 1}\r\r"}, {"done:{\"a\":1}"}},
        SseCase{"data before any event line is ignored", {"data: {\"a\": 1}\n\n"}, {}},
        SseCase{"unknown event name gives nothing", {"event: ping\ndata: {\"a\": 1}\n\n"}, {}},
        SseCase{"two data lines under one name give two events; the name ends at the blank line",
                {"event: progress\ndata: {\"percent\": 1}\ndata: {\"percent\": 2}\n\ndata: {\"percent\": 3}\n"},
                {"progress:{\"percent\":1}", "progress:{\"percent\":2}"}},
        SseCase{"an object spread over several data lines is joined",
                {"event: done\ndata: {\"tts_id\": \"t9\",\n", "data: \"peaks\": [1, 2]}\n\n"},
                {"done:{\"peaks\":[1,2],\"tts_id\":\"t9\"}"}},
        SseCase{"braces inside strings do not close a spread object",
                {"event: done\ndata: {\"m\": \"}\\\"{\",\n", "data: \"n\": 2}\n\n"},
                {"done:{\"m\":\"}\\\"{\",\"n\":2}"}},
        SseCase{"a spread value that closes unreadable is dropped; a one-line object still reads",
                {"event: done\ndata: {\"a\":\ndata: oops}\ndata: \"b\": 1}\ndata: {\"ok\": 1}\n\n"},
                {"done:{\"ok\":1}"}},
        SseCase{"non-JSON and array data are skipped and the stream goes on",
                {"event: progress\ndata: not json\ndata: [1,2]\ndata: {\"percent\": 5}\n\n"},
                {"progress:{\"percent\":5}"}},
        SseCase{"comments, id and retry lines are ignored",
                {": keep-alive\nid: 7\nretry: 100\nevent: error\ndata: {\"type\": \"x\"}\n\n"},
                {"error:{\"type\":\"x\"}"}},
        SseCase{"several events in one piece, in order",
                {"event: progress\ndata: {\"percent\": 10}\n\nevent: done\ndata: {\"ok\": true}\n\n"},
                {"progress:{\"percent\":10}", "done:{\"ok\":true}"}},
        SseCase{"an empty event name or empty data gives nothing",
                {"event:\ndata: {\"a\": 1}\n\nevent: done\ndata:\n\n"}, {}}),
    vemora::test::CaseNameOf());

// Many data lines in one block that are no object on their own: the JSON
// reader must see each character a bounded number of times, not once per
// later line. Counted, not timed.
struct PendingCase {
    const char* name;
    int lines;
    // If true, the lines stay pending as parts of a value that may yet become valid; if false, no
    // line even starts an object.
    bool openObject; // the lines build one object that the last line closes
    bool onePiecePerLine;
};

void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }

class SsePendingLines : public ::testing::TestWithParam<PendingCase> {};

TEST_P(SsePendingLines, readsEachLineABoundedNumberOfTimes)
{
    const PendingCase& c = GetParam();
    // The name has to come first, since data without one is ignored and the JSON reader would have
    // nothing to do.
    QStringList pieces{QStringLiteral("event: done\n")};
    if (c.openObject)
        pieces << QStringLiteral("data: {\n");
    for (int i = 0; i < c.lines; ++i) {
        // arg() fills both places, so i = 7 adds the member "k7": 7. The trailing comma is valid
        // because the "end" member always follows.
        pieces << (c.openObject ? QStringLiteral("data: \"k%1\": %1,\n").arg(i) : QStringLiteral("data: x\n"));
    }
    if (c.openObject)
        pieces << QStringLiteral("data: \"end\": true}\n");
    pieces << QStringLiteral("\n");

    SseParser parser;
    QList<SseEvent> events;
    qsizetype total = 0;
    if (c.onePiecePerLine) {
        for (const QString& piece : pieces) {
            events += parser.parseChunk(piece);
            total += piece.size();
        }
    } else {
        const QString all = pieces.join(QString());
        events = parser.parseChunk(all);
        total = all.size();
    }
    if (c.openObject) {
        ASSERT_EQ(events.size(), 1);
        // The keys k0 to k1999 and "end" make 2001 for 2000 lines, so no pending line was lost.
        EXPECT_EQ(events.first().data.size(), c.lines + 1);
        EXPECT_TRUE(events.first().data.value(QStringLiteral("end")).toBool());
    } else {
        EXPECT_TRUE(events.isEmpty());
    }
    // For notJson2000 the total is 12 + 2000 * 8 + 1 = 16013 characters, so the limit is 48039.
    // Reading all earlier lines again at each new one would take at least 2000 * 2001 / 2 =
    // 2001000.
    EXPECT_LE(parser.jsonReadLength(), 3 * total) << c.name;
}

// From 2000 to 32000 lines the limit grows about 16 times, but a reader that starts over at each
// line would grow about 256 times. The line by line cases check that the pending state is also
// cheap to carry between calls.
INSTANTIATE_TEST_SUITE_P(
    Linear, SsePendingLines,
    ::testing::Values(PendingCase{"notJson2000", 2000, false, false},
                      PendingCase{"notJson32000", 32000, false, false},
                      PendingCase{"notJson32000LineByLine", 32000, false, true},
                      PendingCase{"spreadObject2000", 2000, true, false},
                      PendingCase{"spreadObject32000", 32000, true, false},
                      PendingCase{"spreadObject32000LineByLine", 32000, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SseParser, holdsOnlyTheUnfinishedLineAndRefusesOverlongLines)
{
    SseParser parser(64);
    parser.parseChunk(QStringLiteral("event: progress\ndata: {\"percent\""));
    // The finished event line is no longer held; only the 16 characters after it are.
    EXPECT_EQ(parser.heldLength(), QStringLiteral("data: {\"percent\"").size());
    // 16 held characters and 80 new ones make 96, over the limit of 64, although no line end has
    // come yet.
    EXPECT_THROW(parser.parseChunk(QString(80, QLatin1Char('x'))), SseFormatError);

    SseParser fresh(64);
    // Here the line end is in the same piece, so the limit also holds for lines that are never
    // kept between calls.
    EXPECT_THROW(fresh.parseChunk(QString(100, QLatin1Char('y')) + QLatin1Char('\n')), SseFormatError);
}

TEST(SseEventParse, readsOnlyObjectsOfTheThreeNames)
{
    EXPECT_TRUE(SseEvent::parse(QStringLiteral("error"), QStringLiteral("{\"type\":\"a\"}")).has_value());
    // Names are matched with their case, so even a valid object is refused here.
    EXPECT_FALSE(SseEvent::parse(QStringLiteral("Progress"), QStringLiteral("{}")).has_value());
    // 42 is valid JSON, but an event's data has to be an object.
    EXPECT_FALSE(SseEvent::parse(QStringLiteral("done"), QStringLiteral("42")).has_value());
    EXPECT_FALSE(SseEvent::parse(QStringLiteral("done"), QString()).has_value());
}

TEST(Utf8ChunkDecoder, carriesSplitCharactersAndRefusesMalformedBytes)
{
    const QByteArray text = QStringLiteral("合成中").toUtf8(); // 3 bytes each
    Utf8ChunkDecoder decoder;
    // Four bytes are the first character and one byte of the second. The next call adds one more
    // byte and still can't finish it; the last call brings the rest.
    QString out = decoder.decode(text.left(4));
    out += decoder.decode(text.mid(4, 1));
    out += decoder.decode(text.mid(5));
    EXPECT_EQ(out, QStringLiteral("合成中"));
    EXPECT_NO_THROW(decoder.finish());

    Utf8ChunkDecoder bad;
    // The literal is in two parts because a hex escape takes every hex digit after it, and "cd"
    // would become part of \xfe. Neither 0xff nor 0xfe can occur in UTF-8.
    EXPECT_THROW(bad.decode(QByteArray("ab\xff\xfe" "cd")), SseFormatError);

    Utf8ChunkDecoder cut;
    // Two bytes of three are no error yet, since the rest may follow. Only finish() knows that
    // nothing more comes.
    cut.decode(text.left(2));
    EXPECT_THROW(cut.finish(), SseFormatError);
}

} // namespace
