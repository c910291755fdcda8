/*
 * Writes and reads frames laid out as FE DC BA, flags, opcode, two-byte length, status (responses
 * only), sequence number, payload, EF. The length covers status, number and payload, so a whole
 * frame is 8 bytes longer than its length says. On receipt, parseData appends the chunk, calls
 * nextFrame until it returns false and then compacts. Between those steps m_head marks the first
 * unread byte of m_buffer, and an incomplete frame stays there for the next chunk.
 */
#include "features/device/services/jieli_rcsp/protocol/rcsp_frame.h"

#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"

#include <cstring>

namespace vemora::rcsp {

namespace {
constexpr unsigned char kStart0 = 0xFE;
constexpr unsigned char kStart1 = 0xDC;
constexpr unsigned char kStart2 = 0xBA;
constexpr unsigned char kEnd = 0xEF;

QString hexJoined(QByteArrayView bytes, bool upper)
{
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    QString text;
    // An empty view must leave here, as the size below would be -1; two bytes need 2 * 3 - 1 = 5
    // characters.
    if (bytes.isEmpty())
        return text;
    text.resize(bytes.size() * 3 - 1);
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (i > 0)
            *out++ = QLatin1Char(' ');
        *out++ = QLatin1Char(digits[b >> 4]);
        *out++ = QLatin1Char(digits[b & 0x0F]);
    }
    return text;
}
} // namespace

QString hexUpper(QByteArrayView bytes) { return hexJoined(bytes, true); }
QString hexLower(QByteArrayView bytes) { return hexJoined(bytes, false); }

// Gives, for example, "RcspFrame[RSP] GetSysInfo SN=4 Status=0 Data=[00 1A]"; the status appears
// for responses only.
QString RcspFrame::toString() const
{
    QString text = QStringLiteral("RcspFrame[") + (isResponse ? QStringLiteral("RSP") : QStringLiteral("CMD")) +
                   QStringLiteral("] ") + RcspOpCode::getName(opCode) + QStringLiteral(" SN=") + QString::number(sn);
    if (isResponse)
        text += QStringLiteral(" Status=") + QString::number(status);
    return text + QStringLiteral(" Data=[") + hexUpper(data) + QLatin1Char(']');
}

int RcspFrameCodec::nextOpCodeSn()
{
    const int sn = m_opCodeSn;
    // Wraps to one byte, the width of the frame's number field: 255 is followed by 0.
    m_opCodeSn = (m_opCodeSn + 1) & 0xFF;
    return sn;
}

void RcspFrameCodec::reset()
{
    m_buffer.clear();
    m_head = 0;
    m_opCodeSn = 0;
}

QByteArray RcspFrameCodec::buildFrame(int opCode, QByteArrayView data, const RcspFrameOptions& options)
{
    return buildFrame(opCode, data, {}, options);
}

QByteArray RcspFrameCodec::buildFrame(int opCode, QByteArrayView head, QByteArrayView body,
                                      const RcspFrameOptions& options)
{
    // A number given in the options leaves the counter untouched.
    const int sn = (options.opCodeSn ? *options.opCodeSn : nextOpCodeSn()) & 0xFF;
    const qsizetype payloadLength = head.size() + body.size();
    // A response with 3 payload bytes has length 5 and fills 13 bytes; the same command has length
    // 4 and fills 12.
    const qsizetype length = payloadLength + (options.isResponse ? 2 : 1);
    QByteArray frame(length + 8, Qt::Uninitialized);
    auto* p = reinterpret_cast<unsigned char*>(frame.data());
    p[0] = kStart0;
    p[1] = kStart1;
    p[2] = kStart2;
    // Bit 0x80 marks a command and 0x40 a wanted response; nextFrame tests the same bits.
    p[3] = options.isResponse ? 0x00 : (options.needResponse ? 0xC0 : 0x80);
    p[4] = static_cast<unsigned char>(opCode);
    p[5] = static_cast<unsigned char>((length >> 8) & 0xFF);
    p[6] = static_cast<unsigned char>(length & 0xFF);
    qsizetype at = 7;
    if (options.isResponse)
        p[at++] = static_cast<unsigned char>(options.status & 0xFF);
    p[at++] = static_cast<unsigned char>(sn);
    // memcpy must not get a null pointer even for zero bytes, and an empty view may hold one.
    if (!head.isEmpty())
        std::memcpy(p + at, head.data(), size_t(head.size()));
    at += head.size();
    if (!body.isEmpty())
        std::memcpy(p + at, body.data(), size_t(body.size()));
    at += body.size();
    p[at] = kEnd;
    return frame;
}

void RcspFrameCodec::append(QByteArrayView chunk)
{
    if (chunk.isEmpty())
        return;
    // Every buffered byte has been consumed, so the buffer restarts at index 0.
    if (m_head > 0 && m_head == m_buffer.size()) {
        m_buffer.resize(0);
        m_head = 0;
    }
    m_buffer.append(chunk.data(), chunk.size());
}

// Runs once per chunk rather than per frame, so several frames in a chunk cost a single move of
// the remaining bytes.
void RcspFrameCodec::compact()
{
    if (m_head == 0)
        return;
    if (m_head >= m_buffer.size())
        m_buffer.resize(0);
    else
        m_buffer.remove(0, m_head);
    m_head = 0;
}

bool RcspFrameCodec::nextFrame(RcspFrame& frame)
{
    // Stays valid through the loop, because only m_head moves and m_buffer is not modified.
    const auto* base = reinterpret_cast<const unsigned char*>(m_buffer.constData());
    // 9 is the smallest frame: 8 bytes plus a command's length of 1.
    while (m_buffer.size() - m_head >= 9) {
        const unsigned char* p = base + m_head;
        const qsizetype available = m_buffer.size() - m_head;

        // Find the start sequence.
        qsizetype start = -1;
        for (qsizetype i = 0; i + 2 < available; ++i) {
            if (p[i] == kStart0 && p[i + 1] == kStart1 && p[i + 2] == kStart2) {
                start = i;
                break;
            }
        }
        if (start < 0) {
            // Nothing to resynchronise on; keep only a start sequence that may be
            // cut off at the end of the buffer.
            qsizetype keep = 0;
            if (p[available - 2] == kStart0 && p[available - 1] == kStart1)
                keep = 2;
            else if (p[available - 1] == kStart0)
                keep = 1;
            m_head = m_buffer.size() - keep;
            return false;
        }
        m_head += start;
        p = base + m_head;
        const qsizetype remaining = m_buffer.size() - m_head;
        // The length field ends at byte 6, so the header can't be read yet.
        if (remaining < 7)
            return false;

        const unsigned flags = p[3];
        const int length = (p[5] << 8) | p[6];
        const bool isResponse = (flags & 0x80) == 0;
        // The 2 allows for status and sequence number: with the default limit, a length up to 4098
        // passes.
        if (length > m_maxPayloadLength + 2) {
            // A corrupt length: waiting for it would stall the link.
            m_head += 1;
            continue;
        }
        const qsizetype total = qsizetype(length) + 8;
        if (remaining < total)
            return false;
        // The start bytes were a coincidence or the frame is damaged. Skipping one byte, not the
        // announced length, keeps a genuine frame that begins inside this stretch.
        if (p[total - 1] != kEnd) {
            m_head += 1;
            continue;
        }
        // A response needs at least status and number, a command the number.
        if (isResponse ? length < 2 : length < 1) {
            m_head += 1;
            continue;
        }

        // The frame is filled only after all checks, and every field is set, since parseData
        // reuses one object that the sink may have moved from.
        frame.opCode = p[4];
        frame.isResponse = isResponse;
        frame.needResponse = (flags & 0x40) != 0;
        qsizetype payloadStart;
        if (isResponse) {
            frame.status = p[7];
            frame.sn = p[8];
            payloadStart = 9;
        } else {
            frame.status = 0;
            frame.sn = p[7];
            payloadStart = 8;
        }
        const qsizetype payloadLength = total - 1 - payloadStart;
        // The payload is copied, so the frame doesn't depend on the buffer that compact later
        // shifts.
        if (payloadLength > 0)
            frame.data = QByteArray(reinterpret_cast<const char*>(p + payloadStart), payloadLength);
        else
            frame.data = QByteArray();
        m_head += total;
        return true;
    }
    return false;
}

QList<RcspFrame> RcspFrameCodec::parseData(QByteArrayView chunk)
{
    QList<RcspFrame> frames;
    parseData(chunk, [&frames](RcspFrame&& frame) { frames.append(std::move(frame)); });
    return frames;
}

} // namespace vemora::rcsp
