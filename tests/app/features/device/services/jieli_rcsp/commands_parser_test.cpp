/*
 * Checks command building and reply parsing without a radio or a service. The builder's frames are
 * cut down to their payload and compared with exact bytes in hex, which pins field order and byte
 * order. Replies go the other way: they are put together field by field and handed straight to the
 * parser, so a failure there can't come from framing. Refused input shows in two ways: wrong-sized
 * arguments throw, while replies that can't be used give an empty result or an error value.
 */
#include "features/device/services/jieli_rcsp/models/file_info.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_commands.h"
#include "features/device/services/jieli_rcsp/protocol/rcsp_parser.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace vemora::rcsp;

namespace {
// fromHex skips whatever is not a hex digit, so spaces in the literals only group fields and may
// even fall inside a byte.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

RcspFrame response(int opCode, const QByteArray& data, int status = 0)
{
    return RcspFrame{opCode, true, false, 0, status, data};
}

// The payload of a command frame built by the builder.
QByteArray payloadOf(const QByteArray& frame) { return frame.mid(8, frame.size() - 9); }
} // namespace

TEST(RcspCommands, PayloadsOfTheCommands)
{
    // payloadOf drops 8 bytes in front (three start bytes, flags, opcode, two length bytes,
    // sequence number) and the end byte. That fits commands only, since a response has a status
    // byte before its sequence number.
    RcspFrameCodec codec;
    RcspCommandBuilder builder(codec);
    EXPECT_EQ(payloadOf(builder.buildStartFileBrowse(10, 0x00010203, 1, {0})), hex("000A000100010203000400000000"));
    EXPECT_EQ(payloadOf(builder.buildDeleteFileByCluster(0x0A0B0C0D, 0x00000102, true)), hex("01000001020 10A0B0C0D"));
    EXPECT_EQ(payloadOf(builder.buildNotifyPrepareEnv(2)), hex("02"));
    EXPECT_EQ(payloadOf(builder.buildFormatDevice(0x11223344)), hex("11223344"));
    EXPECT_EQ(payloadOf(builder.buildGetFileSize(5, 1)), hex("A4000000010100000005"));
    // Each value is cut to its low byte: -1 gives FF, 256 gives 00 and 257 gives 01.
    EXPECT_EQ(payloadOf(builder.buildCustomCommand(0xA1, {-1, 256, 257})), hex("A1FF0001"));

    const QByteArray start = payloadOf(builder.buildStartLargeFileTransfer(0xBEEF, QStringLiteral("中"), 0x01020304));
    EXPECT_EQ(start, hex("01020304BEEF5C552D4E0000"));

    EXPECT_THROW(builder.buildAuthenticate(QByteArray(15, 0)), std::invalid_argument);
    EXPECT_EQ(payloadOf(builder.buildAuthenticate(QByteArray(16, 1))), hex("A5") + QByteArray(16, 1));

    const QByteArray stop = builder.buildStopLargeFileTransferResponse(9);
    EXPECT_EQ(stop, hex("FEDCBA001C00020009EF"));
}

TEST(RcspCommands, FileSystemNames)
{
    // Reserved and control characters are removed first, then an index above 0 goes in before the
    // extension, padded to three digits but not cut: 2 gives 002, 1000 stays 1000. A stem left
    // empty becomes "file".
    const struct {
        QString name;
        int index;
        QString expected;
    } cases[] = {
        {QStringLiteral("a/b:c.mp3"), 2, QStringLiteral("abc002.mp3")},
        {QStringLiteral("notes"), 12, QStringLiteral("notes012")},
        {QStringLiteral("song.mp3"), 1000, QStringLiteral("song1000.mp3")},
        {QStringLiteral("<a>\"b\\c\x01.mp3"), 0, QStringLiteral("abc.mp3")},
        {QStringLiteral("what?*|.mp3"), 0, QStringLiteral("what.mp3")},
        {QStringLiteral("///"), 0, QStringLiteral("file")},
        {QStringLiteral("///"), 1, QStringLiteral("file001")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RcspCommandBuilder::fileSystemName(c.name, c.index), c.expected) << c.name.toStdString();

    const QString longName = QString(400, QLatin1Char('x')) + QStringLiteral(".mp3");
    const QString bounded = RcspCommandBuilder::fileSystemName(longName, 3);
    EXPECT_EQ(bounded.size(), RcspCommandBuilder::maxNameUnits);
    EXPECT_TRUE(bounded.endsWith(QStringLiteral("003.mp3")));

    RcspFrameCodec codec;
    RcspCommandBuilder builder(codec);
    // Length 000A covers the status, the sequence number and 8 name bytes. Status 01, the last
    // argument, is written before sequence number 04, and index 0 adds no digits.
    const QByteArray frame = builder.buildLargeFileTransferGetNameResponse(QStringLiteral("a:b"), 4, 0, 1);
    EXPECT_EQ(frame, hex("FEDCBA0020000A0104 5C55 6100 6200 0000 EF"));
}

TEST(RcspParser, TargetInformation)
{
    // A record is a length, a type and a value, and the length counts the type byte: 03 05 1234 is
    // type 05 with two value bytes. Record 0A has only uid and pid in its four-byte form, so the
    // parser supplies vid 0x05D6.
    const auto info = RcspParser::parseGetTargetInfo(response(0x03, hex("020012030512340 50A000103E8")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->protocol, QStringLiteral("V1.2"));
    EXPECT_EQ(info->version, QStringLiteral("V_1.2.3.4"));
    EXPECT_EQ(info->versionCode, 0x1234);
    EXPECT_EQ(info->uid, 1);
    EXPECT_EQ(info->pid, 0x03E8);
    EXPECT_EQ(info->vid, 0x05D6);
    EXPECT_EQ(info->maxMtu, 20);

    const auto full = RcspParser::parseGetTargetInfo(
        response(0x03, hex("070A05D6030200 01 0702A1B2C3D4E5F6 0704000000010006 030D00F4 020B07 081101112233445566 0301AABB")));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->vid, 0x05D6);
    EXPECT_EQ(full->pid, 0x0302);
    EXPECT_EQ(full->address, QStringLiteral("A1:B2:C3:D4:E5:F6"));
    EXPECT_EQ(full->functionMask, 1u);
    EXPECT_TRUE(full->capabilities.supportsUsb);
    EXPECT_TRUE(full->capabilities.supportsSd);
    EXPECT_EQ(full->maxMtu, 244);
    EXPECT_EQ(full->authKey, hex("07"));
    EXPECT_TRUE(full->isBleOnly);
    EXPECT_EQ(full->bleAddress, QStringLiteral("11:22:33:44:55:66"));

    // A record of length 0 has nothing to read, but the payload was there, so the result is a
    // DeviceInfo with its defaults. An empty payload or a non-zero status gives no result at all.
    const auto defaults = RcspParser::parseGetTargetInfo(response(0x03, hex("00FF")));
    ASSERT_TRUE(defaults);
    EXPECT_EQ(*defaults, DeviceInfo{});
    EXPECT_FALSE(RcspParser::parseGetTargetInfo(response(0x03, {})));
    EXPECT_FALSE(RcspParser::parseGetTargetInfo(response(0x03, hex("020012"), 1)));
    // A record running past the end ends the reading and keeps what was read.
    const auto truncated = RcspParser::parseGetTargetInfo(response(0x03, hex("020012 0905 1234")));
    ASSERT_TRUE(truncated);
    EXPECT_EQ(truncated->protocol, QStringLiteral("V1.2"));
    EXPECT_FALSE(truncated->version);
}

TEST(RcspParser, StorageList)
{
    // The 03 in record 02 is a bit mask: two set bits give two devices. No handles follow it here,
    // so the devices get 0 and 1.
    const auto masked = RcspParser::parseStorageDevices(response(0x07, hex("FF020203")));
    ASSERT_EQ(masked.size(), 2);
    EXPECT_EQ(masked[0].name, QStringLiteral("USB"));
    EXPECT_EQ(masked[0].handle, 0u);
    EXPECT_EQ(masked[1].name, QStringLiteral("SD0"));
    EXPECT_EQ(masked[1].type, StorageType::sdCard);
    EXPECT_EQ(masked[1].handle, 1u);

    const RcspFrame pushed{0x09, false, false, 0, 0, hex("020203")};
    EXPECT_EQ(RcspParser::parseStorageDevices(pushed), masked);

    const auto handles = RcspParser::parseStorageDevices(response(0x07, hex("FF0602010 0010203")));
    ASSERT_EQ(handles.size(), 1);
    EXPECT_EQ(handles[0].handle, 66051u);
    EXPECT_TRUE(RcspParser::parseStorageDevices(response(0x07, hex("FF06020000010203"))).isEmpty());
    EXPECT_TRUE(RcspParser::parseStorageDevices(response(0x07, hex("FF020203"), 1)).isEmpty());
    EXPECT_TRUE(RcspParser::parseStorageDevices(response(0x03, hex("FF020203"))).isEmpty());
}

TEST(RcspParser, FolderEntriesInBothNameEncodings)
{
    // An entry is a flag byte, a 32-bit cluster, two more bytes, the name's length in bytes and
    // the name. Flags 07 and 05 differ in bit 1, set for one byte per character and clear for
    // UTF-16LE.
    const auto latin = FileInfo::parseOne(hex("0700000005000003616263"), 0);
    ASSERT_TRUE(latin);
    EXPECT_EQ(latin->info.name, QStringLiteral("abc"));
    EXPECT_TRUE(latin->info.isFile);
    EXPECT_EQ(latin->info.cluster, 5u);
    EXPECT_EQ(latin->info.devIndex, 1);
    EXPECT_EQ(latin->size, 11);

    const auto utf16 = FileInfo::parseOne(hex("000000000900000461000000"), 0);
    ASSERT_TRUE(utf16);
    EXPECT_EQ(utf16->info.name, QStringLiteral("a"));
    EXPECT_FALSE(utf16->info.isFile);

    const QByteArray chinese = hex("0500000014000006 2D4E 8765 0000"); // 中文, file on storage 1
    const auto all = FileInfo::parseAll(hex("0700000005000003616263") + chinese + hex("0700"));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[1].name, QStringLiteral("中文"));
    EXPECT_EQ(all[1].cluster, 0x14u);
    EXPECT_FALSE(FileInfo::parseOne(hex("07000000050000056162"), 0)) << "name runs past the end";
}

TEST(RcspParser, CustomRepliesAndVerdicts)
{
    // Numbers arrive as text. Zero bytes at the end and surrounding blanks are ignored and a minus
    // sign is accepted, but 12a gives no value instead of being read as 12.
    EXPECT_EQ(RcspParser::parseFreeSpace(response(0xFF, QByteArray("1024") + hex("0000"))), 1024);
    EXPECT_EQ(RcspParser::parseTotalSpace(response(0xFF, QByteArray(" -12 "))), -12);
    EXPECT_FALSE(RcspParser::parseFreeSpace(response(0xFF, hex("0000"))));
    EXPECT_FALSE(RcspParser::parseFreeSpace(response(0xFF, QByteArray("1024"), 1)));
    EXPECT_FALSE(RcspParser::parseFileSize(response(0xFF, QByteArray("12a"))));
    EXPECT_EQ(RcspParser::parseDeviceUUID(response(0xFF, hex("0a1b"))), QStringLiteral("0A 1B"));

    EXPECT_EQ(RcspParser::parseAuthenticateResponse(response(0xFF, hex("A500"))), AuthenticateResult::success);
    EXPECT_EQ(RcspParser::parseAuthenticateResponse(response(0xFF, hex("A501"))), AuthenticateResult::failed);
    EXPECT_EQ(RcspParser::parseAuthenticateResponse(response(0xFF, hex("A509"))), AuthenticateResult::error);
    EXPECT_EQ(RcspParser::parseAuthenticateResponse(response(0xFF, hex("A400"))), AuthenticateResult::error);
    EXPECT_EQ(toString(AuthenticateResult::failed), QStringLiteral("AuthenticateResult.failed"));

    EXPECT_EQ(RcspParser::parseFormatResponse(response(0x22, {}, 3)), std::make_pair(0, 3));
    // A command without a payload counts as reason 0. A response of the same opcode has no reason
    // and gives -1, which no reason byte can equal.
    EXPECT_EQ(RcspParser::parseStopTransferReason(RcspFrame{0x1C, false, true, 0, 0, {}}), 0);
    EXPECT_EQ(RcspParser::parseStopTransferReason(RcspFrame{0x1C, false, true, 0, 0, hex("02")}), 2);
    EXPECT_EQ(RcspParser::parseStopTransferReason(response(0x1C, {})), -1);
}

TEST(RcspParser, DeviceCheckCode)
{
    const DeviceCheckKey key{hex("01020304050607"), 3, 5, 0x11};
    const QByteArray uuid = hex("00112233445566778899AABBCCDDEEFF");
    const QByteArray code = RcspParser::generateAuthCode(uuid, key);
    ASSERT_EQ(code.size(), 16);
    EXPECT_EQ(code, RcspParser::generateAuthCode(uuid, key));
    // Byte 0: (0x00 ^ 0x01) rotl 3 = 0x08; ^ 0 = 0x08; + 0x11 = 0x19.
    EXPECT_EQ(static_cast<unsigned char>(code[0]), 0x19);
    // Byte 9: (0x99 ^ key[2] = 0x03) = 0x9A, rotl 3 = 0xD4; ^ (9 * 5 = 0x2D) = 0xF9; + 0x11 = 0x0A.
    EXPECT_EQ(static_cast<unsigned char>(code[9]), 0x0A);
    // Each output byte depends on the input byte at the same index alone. XOR, rotation and
    // addition modulo 256 are reversible, so flipping one bit must change byte i and leave the
    // other 15 equal.
    for (int i = 0; i < 16; ++i) {
        QByteArray changed = uuid;
        changed[i] = char(changed[i] ^ 0x40);
        const QByteArray other = RcspParser::generateAuthCode(changed, key);
        for (int j = 0; j < 16; ++j)
            EXPECT_EQ(other[j] != code[j], i == j) << i << "," << j;
    }
    EXPECT_THROW(RcspParser::generateAuthCode(QByteArray(15, 0), key), std::invalid_argument);
}
