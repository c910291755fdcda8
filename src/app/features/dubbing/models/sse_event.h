#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace vemora {

enum class SseEventType { progress, done, error };

QString sseEventTypeName(SseEventType type);

// One event of a backend event stream.
struct SseEvent {
    SseEventType type = SseEventType::progress;
    QJsonObject data;

    bool operator==(const SseEvent&) const = default;

    // The event of that name with that data; none for an empty name or data, a
    // name other than "progress", "done" and "error", or data that is not a
    // JSON object.
    static std::optional<SseEvent> parse(const QString& name, const QString& data);
};

// A stream that cannot be read: a line longer than the parser accepts, or
// bytes that are not UTF-8.
class SseFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Incremental reader of one event stream. Lines end in LF, CRLF or CR (also
// when the CR and the LF arrive in different pieces). "event:" names the
// events of its block until the next blank line; each "data:" line under a
// name gives one event when it holds a JSON object on its own, and data lines
// that only together hold one object (a value spread over several lines) give
// one event once the object is complete. Data outside a named block, comments,
// "id:", "retry:" and unknown lines are skipped. Between pieces only the
// unfinished line (and the unfinished data of the block) is held; a line or a
// block's data longer than the limit throws SseFormatError. Each character is
// read a bounded number of times, however many lines a block holds.
class SseParser {
public:
    static constexpr qsizetype kDefaultMaxLineLength = 8 * 1024 * 1024;

    explicit SseParser(qsizetype maxLineLength = kDefaultMaxLineLength) : m_maxLineLength(maxLineLength) {}

    // The complete events that this piece finishes, in order.
    QList<SseEvent> parseChunk(const QString& text);

    // The characters held for the next piece.
    qsizetype heldLength() const { return m_held.size(); }

    // The characters this parser has handed to the JSON reader so far: the
    // work of a stream, which grows with its length and no faster.
    qsizetype jsonReadLength() const { return m_jsonReadLength; }

private:
    void handleLine(QStringView line, QList<SseEvent>& out);
    // Takes a data line that is no object on its own into the value spread
    // over the block's lines; reads that value once, when its braces close.
    void spreadData(const QString& data, QList<SseEvent>& out);
    void resetSpread();
    std::optional<SseEvent> readEvent(const QString& data);

    qsizetype m_maxLineLength;
    QString m_held;
    bool m_afterCr = false; // the last piece ended in CR: a leading LF belongs to it
    std::optional<QString> m_eventName;

    // The value spread over data lines: its text so far and where the scan of
    // its braces stands, so that each line is scanned once.
    enum class Spread { none, open, dead };
    Spread m_spread = Spread::none;
    QString m_spreadText;
    int m_spreadLines = 0;
    qsizetype m_depth = 0;
    bool m_inString = false;
    bool m_escaped = false;

    qsizetype m_jsonReadLength = 0;
};

// UTF-8 decoding of a byte stream that arrives in pieces: a character split
// between two pieces is carried over; malformed bytes throw SseFormatError.
class Utf8ChunkDecoder {
public:
    QString decode(const QByteArray& bytes);
    // The end of the stream: throws when a character was left unfinished.
    void finish();

private:
    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless};
    QByteArray m_carry;
};

} // namespace vemora
