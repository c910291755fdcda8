/*
 * Turns the bytes of an event stream into typed events in two stages. Utf8ChunkDecoder makes text
 * out of byte pieces, and SseParser cuts text pieces into lines, tracks the current event name and
 * reads the data as JSON. Both keep unfinished input between calls, so one stream needs its own
 * instances and its pieces must come in order. Once the bytes end, finish() has to be called to
 * notice a cut-off character.
 */
#include "features/dubbing/models/sse_event.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace vemora {

namespace {

std::optional<QJsonObject> jsonObject(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Valid JSON that is not an object, such as an array, is refused as well.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

QString sseEventTypeName(SseEventType type)
{
    switch (type) {
    case SseEventType::progress: return QStringLiteral("progress");
    case SseEventType::done: return QStringLiteral("done");
    case SseEventType::error: return QStringLiteral("error");
    }
    return {};
}

std::optional<SseEvent> SseEvent::parse(const QString& name, const QString& data)
{
    if (name.isEmpty() || data.isEmpty())
        return std::nullopt;
    std::optional<SseEventType> type;
    for (SseEventType t : {SseEventType::progress, SseEventType::done, SseEventType::error}) {
        if (sseEventTypeName(t) == name)
            type = t;
    }
    // The name is checked before the JSON is parsed, so data under an unknown name costs no
    // parsing.
    if (!type)
        return std::nullopt;
    auto object = jsonObject(data);
    if (!object)
        return std::nullopt;
    return SseEvent{*type, std::move(*object)};
}

QList<SseEvent> SseParser::parseChunk(const QString& text)
{
    QList<SseEvent> events;
    // An empty piece changes nothing: a CR that ended the last piece still
    // waits for the LF that may begin the next.
    if (text.isEmpty())
        return events;
    qsizetype start = 0;
    // If one piece ends in CR and the next begins with LF, the two are one line end. Counted
    // separately, the LF would look like a blank line and end the block, losing the event name.
    if (m_afterCr && !text.isEmpty() && text.front() == QLatin1Char('\n'))
        start = 1;
    m_afterCr = false;

    qsizetype lineStart = start;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        // A line that lies wholly inside this piece is handled as a view, without copying. Only a
        // line begun in an earlier piece is joined in m_held.
        const QStringView tail = QStringView(text).mid(lineStart, i - lineStart);
        if (m_held.isEmpty()) {
            if (tail.size() > m_maxLineLength)
                throw SseFormatError("event-stream line too long");
            handleLine(tail, events);
        } else {
            // The limit applies to the joined line: with a limit of 10, 6 held characters and 5
            // new ones throw. Events already gathered from this piece are lost with the exception.
            if (m_held.size() + tail.size() > m_maxLineLength)
                throw SseFormatError("event-stream line too long");
            m_held += tail;
            // Empties the held text before the line is handled, so the next line starts fresh. The
            // local string keeps the characters alive while handleLine works on a view of them.
            const QString line = std::exchange(m_held, QString());
            handleLine(line, events);
        }
        if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size()) {
                if (text.at(i + 1) == QLatin1Char('\n'))
                    ++i;
            } else {
                m_afterCr = true;
            }
        }
        lineStart = i + 1;
    }
    // The unfinished rest is measured too, so a line that never ends cannot grow past the limit.
    const QStringView rest = QStringView(text).mid(lineStart);
    if (m_held.size() + rest.size() > m_maxLineLength)
        throw SseFormatError("event-stream line too long");
    m_held += rest;
    return events;
}

void SseParser::handleLine(QStringView raw, QList<SseEvent>& out)
{
    const QStringView line = raw.trimmed();
    // A blank line closes the block: the name is forgotten, and a spread value that is still open
    // is dropped without an event.
    if (line.isEmpty()) {
        m_eventName.reset();
        resetSpread();
        return;
    }
    if (line.startsWith(QLatin1String("event:"))) {
        m_eventName = line.mid(6).trimmed().toString();
        resetSpread();
        return;
    }
    // Past this check m_eventName is set, which readEvent needs because it dereferences the name.
    if (!line.startsWith(QLatin1String("data:")) || !m_eventName)
        return;
    const QString data = line.mid(5).trimmed().toString();
    if (auto event = readEvent(data)) {
        resetSpread();
        out.append(std::move(*event));
        return;
    }
    spreadData(data, out);
}

std::optional<SseEvent> SseParser::readEvent(const QString& data)
{
    m_jsonReadLength += data.size();
    return SseEvent::parse(*m_eventName, data);
}

void SseParser::resetSpread()
{
    m_spread = Spread::none;
    m_spreadText.clear();
    m_spreadLines = 0;
    m_depth = 0;
    m_inString = false;
    m_escaped = false;
}

void SseParser::spreadData(const QString& data, QList<SseEvent>& out)
{
    if (m_spread == Spread::dead || data.isEmpty())
        return;
    if (m_spread == Spread::none) {
        // An object begins with "{"; anything else in front of it leaves
        // nothing that could still become one in this block.
        if (!data.startsWith(QLatin1Char('{'))) {
            m_spread = Spread::dead;
            return;
        }
        m_spread = Spread::open;
    } else {
        m_spreadText += QLatin1Char('\n');
    }
    // The line breaks put between the joined lines count towards the limit, which is the same one
    // that applies to a single line.
    if (m_spreadText.size() + data.size() > m_maxLineLength) {
        resetSpread();
        throw SseFormatError("event-stream data too long");
    }
    m_spreadText += data;
    ++m_spreadLines;

    // Scan only the new line: the braces outside strings tell when the
    // object that the first line opened is closed.
    bool closed = false;
    // The string and escape flags and the depth carry over from line to line. For the lines
    // {"a":"x}", and "b":{}} the first leaves depth 1, because its closing brace is inside a
    // string; the second goes to 2, 1 and 0, which closes the object.
    for (QChar c : data) {
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (c == QLatin1Char('\\'))
                m_escaped = true;
            else if (c == QLatin1Char('"'))
                m_inString = false;
        } else if (c == QLatin1Char('"')) {
            m_inString = true;
        } else if (c == QLatin1Char('{')) {
            ++m_depth;
        } else if (c == QLatin1Char('}')) {
            if (--m_depth == 0)
                closed = true;
        }
    }
    if (!closed)
        return;
    // Closed: read once. A single line was read on its own already; a value
    // that does not read now cannot read with more lines after it.
    std::optional<SseEvent> event = m_spreadLines > 1 ? readEvent(m_spreadText) : std::nullopt;
    // The reset must come before the dead mark is set below, because it puts the state back to
    // none. After an event, none lets the next data line open a new object in the same block.
    resetSpread();
    if (event)
        out.append(std::move(*event));
    else
        m_spread = Spread::dead;
}

QString Utf8ChunkDecoder::decode(const QByteArray& bytes)
{
    QByteArray input = m_carry + bytes;
    m_carry.clear();
    // Hold back an unfinished character at the end for the next piece.
    qsizetype end = input.size();
    // An unfinished character has at most 3 bytes, so looking back 3 is enough. If a piece ends in
    // E2 82, the first step skips 82 as a continuation byte and the second finds E2, which needs 3
    // bytes but has 2. Both are held back, and an AC at the start of the next piece completes the
    // character.
    for (qsizetype back = 1; back <= 3 && back <= input.size(); ++back) {
        const uchar b = uchar(input.at(input.size() - back));
        if ((b & 0xC0) == 0x80)
            continue; // continuation byte: look further back
        // Stays 0 for ASCII and for bytes that cannot start a character, so nothing is held back
        // for them and the decoder judges them.
        int need = 0;
        if ((b & 0xE0) == 0xC0)
            need = 2;
        else if ((b & 0xF0) == 0xE0)
            need = 3;
        else if ((b & 0xF8) == 0xF0)
            need = 4;
        if (need > back)
            end = input.size() - back;
        break;
    }
    m_carry = input.mid(end);
    input.truncate(end);
    // The decoder is stateless and remembers no partial character between calls, so it must be
    // given whole ones; the carried bytes make up for that.
    QString text = m_decoder.decode(input);
    if (m_decoder.hasError())
        throw SseFormatError("event stream is not valid UTF-8");
    return text;
}

void Utf8ChunkDecoder::finish()
{
    if (!m_carry.isEmpty())
        throw SseFormatError("event stream ends inside a UTF-8 character");
}

} // namespace vemora
