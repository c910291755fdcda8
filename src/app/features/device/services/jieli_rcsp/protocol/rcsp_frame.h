#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

namespace vemora::rcsp {

// One frame of the device link.
struct RcspFrame {
    int opCode = 0;
    bool isResponse = false;
    bool needResponse = false;
    int sn = 0;
    int status = 0;
    QByteArray data;

    bool operator==(const RcspFrame&) const = default;
    QString toString() const;
};

// How a frame is built: a command by default (wanting a response), with the next
// sequence number of the codec unless one is given.
struct RcspFrameOptions {
    bool isResponse = false;
    bool needResponse = true;
    std::optional<int> opCodeSn;
    int status = 0;
};

// Builds frames with the link's sequence counter and reassembles received frames
// from notification chunks of any size.
class RcspFrameCodec {
public:
    // Longest payload a received frame may announce. A longer length can only be
    // a corrupt one: the parser then resynchronises instead of waiting for it.
    static constexpr int defaultMaxPayloadLength = 4096;

    explicit RcspFrameCodec(int maxPayloadLength = defaultMaxPayloadLength) : m_maxPayloadLength(maxPayloadLength) {}

    QByteArray buildFrame(int opCode, QByteArrayView data = {}, const RcspFrameOptions& options = {});
    // The payload is `head` followed by `body` (a data packet: its marker bytes and the file bytes).
    QByteArray buildFrame(int opCode, QByteArrayView head, QByteArrayView body, const RcspFrameOptions& options);

    // The counter's current value; advances it by one modulo 256.
    int nextOpCodeSn();
    int peekOpCodeSn() const { return m_opCodeSn; }
    void resetOpCodeSn() { m_opCodeSn = 0; }
    // Empties the receive buffer and sets the counter to 0.
    void reset();

    // Appends the chunk and returns every complete frame found, in arrival order.
    QList<RcspFrame> parseData(QByteArrayView chunk);
    // Same, handing each frame to `sink` instead of collecting them.
    template<typename Sink>
    void parseData(QByteArrayView chunk, Sink&& sink);

    qsizetype bufferedBytes() const { return m_buffer.size() - m_head; }

private:
    // Parses the next frame at the front of the buffer; false when more bytes are needed.
    bool nextFrame(RcspFrame& frame);
    void append(QByteArrayView chunk);
    void compact();

    int m_opCodeSn = 0;
    int m_maxPayloadLength;
    QByteArray m_buffer;
    qsizetype m_head = 0;
};

template<typename Sink>
void RcspFrameCodec::parseData(QByteArrayView chunk, Sink&& sink)
{
    append(chunk);
    RcspFrame frame;
    while (nextFrame(frame))
        sink(std::move(frame));
    compact();
}

// Upper-case two-digit hexadecimal bytes joined by single blanks.
QString hexUpper(QByteArrayView bytes);
// Lower-case two-digit hexadecimal bytes joined by single blanks.
QString hexLower(QByteArrayView bytes);

} // namespace vemora::rcsp
