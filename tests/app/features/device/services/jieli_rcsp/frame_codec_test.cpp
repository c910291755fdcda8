/*
 * Checks the codec that turns opcodes and payloads into framed bytes and finds frames again in a
 * stream cut at arbitrary points. One codec object holds both the sequence counter for building
 * and the buffer for parsing, so each test makes its own. The stream cases feed chunks in order
 * and compare what every call returns, which covers both waiting for missing bytes and getting
 * back in step after damaged ones.
 */
#include "features/device/services/jieli_rcsp/protocol/crc16.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_frame.h"

#include <gtest/gtest.h>

using namespace vemora::rcsp;

namespace {
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// A response frame of opcode 0x03, sn 1, status 0, payload AA BB.
const QByteArray kFrameA = hex("FEDCBA0003000400 01AABB EF");
// A command frame of opcode 0x0D, sn 2, payload 01.
const QByteArray kFrameB = hex("FEDCBA800D0002 02 01 EF");
} // namespace

TEST(RcspFrameCodec, BuildsFramesOfBothKinds)
{
    RcspFrameCodec codec;
    EXPECT_EQ(codec.buildFrame(RcspOpCode::getTargetInfo, hex("FFFFFFFF00")), hex("FEDCBAC003000600FFFFFFFF00EF"));
    EXPECT_EQ(codec.peekOpCodeSn(), 1);

    RcspFrameOptions response;
    response.isResponse = true;
    response.opCodeSn = 7;
    response.status = 1;
    const QByteArray nameResponse = codec.buildFrame(RcspOpCode::largeFileTransferGetName, hex("5C55"), response);
    EXPECT_TRUE(nameResponse.startsWith(hex("FEDCBA0020")));
    // In a response the status comes before the sequence number; in a command the sequence number
    // takes this place.
    EXPECT_EQ(nameResponse.mid(7, 2), hex("0107"));
    EXPECT_EQ(codec.peekOpCodeSn(), 1) << "an explicit sequence number leaves the counter alone";

    RcspFrameOptions noResponse;
    noResponse.needResponse = false;
    EXPECT_EQ(codec.buildFrame(0x1E, {}, noResponse), hex("FEDCBA801E000101EF"));

    // Two frames have used the counter so far, so 254 more steps make 256 and bring the one-byte
    // number back to 0.
    for (int i = 0; i < 254; ++i)
        codec.nextOpCodeSn();
    EXPECT_EQ(codec.peekOpCodeSn(), 0) << "the counter wraps after 256 frames";
}

TEST(RcspFrameCodec, CrcAndNames)
{
    // 0x31C3 is the published check value of CRC-16/XMODEM, which starts from 0; that is why empty
    // input gives 0.
    EXPECT_EQ(CRC16::calculate(QByteArray("123456789")), 0x31C3);
    EXPECT_EQ(CRC16::calculate(QByteArray()), 0);
    EXPECT_EQ(RcspOpCode::getName(0x4A), QStringLiteral("0x4A"));
    EXPECT_EQ(RcspOpCode::getName(0x02), QStringLiteral("0x2"));
    EXPECT_EQ(RcspOpCode::getName(0xFF), QStringLiteral("CustomCommand"));
    EXPECT_EQ(RcspOpCode::getName(0x100), QStringLiteral("0x100"));
}

// A stream fed in chunks, and the frames each chunk completes.
struct StreamCase {
    const char* name;
    QList<QByteArray> chunks;
    QList<QList<QByteArray>> framesPerChunk; // expected frame payloads per call
};

class RcspStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(RcspStreamTest, ReassemblesFrames)
{
    const StreamCase& c = GetParam();
    // One codec takes all chunks of a case, since the bytes of an unfinished frame wait in its
    // buffer for the next call.
    RcspFrameCodec codec;
    ASSERT_EQ(c.chunks.size(), c.framesPerChunk.size());
    for (qsizetype i = 0; i < c.chunks.size(); ++i) {
        const auto frames = codec.parseData(c.chunks[i]);
        QList<QByteArray> payloads;
        for (const auto& f : frames)
            payloads.append(f.data);
        EXPECT_EQ(payloads, c.framesPerChunk[i]) << c.name << " chunk " << i;
    }
}

// Nine bytes is the shortest frame, a command without payload. A response needs a length of at
// least 2, for status and sequence number, so length 1 can't be valid. Length FFF0 claims 65520
// bytes; waiting for them would hold back the good frame behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RcspStreamTest,
    ::testing::Values(
        StreamCase{"split over three chunks",
                   {kFrameA.left(4), kFrameA.mid(4, 3), kFrameA.mid(7)},
                   {{}, {}, {hex("AABB")}}},
        StreamCase{"two frames in one chunk", {kFrameA + kFrameB}, {{hex("AABB"), hex("01")}}},
        StreamCase{"garbage before a frame", {hex("0102030405") + kFrameA}, {{hex("AABB")}}},
        StreamCase{"eight garbage bytes wait for a ninth", {hex("0102030405060708"), hex("09"), kFrameB},
                   {{}, {}, {hex("01")}}},
        StreamCase{"wrong end byte loses only the bad frame",
                   {kFrameA.left(kFrameA.size() - 1) + hex("00") + kFrameB},
                   {{hex("01")}}},
        StreamCase{"start sequence split across chunks",
                   {hex("0102030405060708090A") + kFrameB.left(2), kFrameB.mid(2)},
                   {{}, {hex("01")}}},
        StreamCase{"start byte alone at the end of a chunk",
                   {hex("0102030405060708090A") + kFrameB.left(1), kFrameB.mid(1)},
                   {{}, {hex("01")}}},
        StreamCase{"response of length 1 is dropped", {hex("FEDCBA00030001 00EF") + kFrameB}, {{hex("01")}}},
        StreamCase{"response of length 2 has an empty payload", {hex("FEDCBA000300020001EF")}, {{QByteArray()}}},
        StreamCase{"corrupt length does not stall the link", {hex("FEDCBA0003FFF0") + kFrameB}, {{hex("01")}}}),
    [](const ::testing::TestParamInfo<StreamCase>& info) {
        // GoogleTest takes only letters, digits and underscores in a case name, so a new case may
        // use spaces but no other punctuation.
        QString name = QString::fromLatin1(info.param.name);
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        return name.toStdString();
    });

TEST(RcspFrameCodec, ParsesFieldsAndResets)
{
    RcspFrameCodec codec;
    const auto frames = codec.parseData(kFrameA + kFrameB);
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0], (RcspFrame{0x03, true, false, 1, 0, hex("AABB")}));
    EXPECT_EQ(frames[1], (RcspFrame{0x0D, false, false, 2, 0, hex("01")}));
    EXPECT_EQ(frames[0].toString(), QStringLiteral("RcspFrame[RSP] GetTargetInfo SN=1 Status=0 Data=[AA BB]"));
    EXPECT_EQ(frames[1].toString(), QStringLiteral("RcspFrame[CMD] StopFileBrowse SN=2 Data=[01]"));

    // A frame cut off by a disconnect never joins the next connection's bytes.
    EXPECT_TRUE(codec.parseData(kFrameA.left(6)).isEmpty());
    // Without the reset the six old bytes would supply the header and half the length, and the new
    // frame's first byte the rest: 00 FE, a length of 254 that swallows the new frame.
    codec.reset();
    EXPECT_EQ(codec.parseData(kFrameB).size(), 1);
    EXPECT_EQ(codec.bufferedBytes(), 0);
}

TEST(RcspFrameCodec, RoundTripsLargeFrames)
{
    RcspFrameCodec codec;
    // The length field counts the sequence number too, so a payload at the limit is announced as
    // limit + 1 and must still be accepted.
    const QByteArray payload(RcspFrameCodec::defaultMaxPayloadLength, 'x');
    const QByteArray frame = codec.buildFrame(0x01, payload);
    QList<RcspFrame> frames;
    for (qsizetype at = 0; at < frame.size(); at += 100)
        frames += codec.parseData(frame.mid(at, 100));
    ASSERT_EQ(frames.size(), 1);
    EXPECT_EQ(frames[0].data, payload);
}
