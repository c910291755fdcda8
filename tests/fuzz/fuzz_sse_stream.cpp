// The backend's event stream as it arrives: bytes in pieces of any size,
// decoded as UTF-8 and read by the event parser, then the events' data read
// the way synthesis and export read them.
//
// Input: byte 0 picks the parser's line limit, bytes 1-4 the sizes of the
// pieces (cycled; 0 is an empty piece), the rest is the stream.
// Checks: the events do not depend on how the stream was cut; a cut stream
// is refused exactly when the whole one is; what the parser holds stays
// within its limit; the JSON work stays linear in the stream's length.
#include "features/dubbing/models/export_models.h"
#include "features/dubbing/models/sse_event.h"
#include "features/dubbing/models/tts_models.h"
#include "shared/core/api_error.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace vemora;

namespace {

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_sse_stream: %s\n", what);
        std::abort();
    }
}

struct Run {
    QList<SseEvent> events;
    bool refused = false;
};

Run readWhole(const QByteArray& stream, qsizetype limit)
{
    Run run;
    Utf8ChunkDecoder decoder;
    SseParser parser(limit);
    try {
        const QString text = decoder.decode(stream);
        decoder.finish();
        run.events = parser.parseChunk(text);
        check(parser.heldLength() <= limit, "held text beyond the limit");
        check(parser.jsonReadLength() <= 2 * text.size(), "JSON work beyond twice the stream");
    } catch (const SseFormatError&) {
        run.refused = true;
    }
    return run;
}

Run readInPieces(const QByteArray& stream, qsizetype limit, const uint8_t* sizes)
{
    Run run;
    Utf8ChunkDecoder decoder;
    SseParser parser(limit);
    qsizetype decoded = 0;
    try {
        qsizetype at = 0;
        for (int i = 0; at < stream.size(); ++i) {
            const qsizetype size = qMin<qsizetype>(sizes[i % 4] % 64, stream.size() - at);
            const QString text = decoder.decode(stream.mid(at, size));
            decoded += text.size();
            at += size;
            run.events += parser.parseChunk(text);
            check(parser.heldLength() <= limit, "held text beyond the limit");
            check(parser.jsonReadLength() <= 2 * decoded, "JSON work beyond twice the stream");
        }
        decoder.finish();
    } catch (const SseFormatError&) {
        run.refused = true;
    }
    return run;
}

void readEvents(const QList<SseEvent>& events)
{
    for (const SseEvent& event : events) {
        try {
            switch (event.type) {
            case SseEventType::progress:
                ExportProgressEvent::fromJson(event.data);
                break;
            case SseEventType::done:
                TtsResponse::fromJson(event.data);
                ExportDoneEvent::fromJson(event.data);
                break;
            case SseEventType::error:
                ApiError::fromJson(event.data).toString();
                break;
            }
        } catch (const JsonFormatError&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const qsizetype limit = data[0] == 0xFF ? SseParser::kDefaultMaxLineLength : 8 + 4 * qsizetype(data[0]);
    const uint8_t* sizes = data + 1;
    const QByteArray stream(reinterpret_cast<const char*>(data + 5), qsizetype(size - 5));

    const Run whole = readWhole(stream, limit);
    if (sizes[0] % 64 == 0 && sizes[1] % 64 == 0 && sizes[2] % 64 == 0 && sizes[3] % 64 == 0)
        return 0; // only empty pieces: the stream would never be read
    const Run pieces = readInPieces(stream, limit, sizes);
    check(whole.refused == pieces.refused, "a cut stream refused differently from the whole one");
    if (!whole.refused)
        check(whole.events == pieces.events, "a cut stream read differently from the whole one");
    readEvents(whole.events);
    return 0;
}
