/*
 * Interprets received frames: each parse function first checks opcode, direction and, where it
 * matters, status, then reads the payload. Target and system information arrive as
 * length-type-value entries, which tlvEntries splits up; the space and size replies are decimal
 * text. A frame that doesn't fit yields an empty optional, an empty list,
 * AuthenticateResult::error or -1, not an exception. Only generateAuthCode throws, for a UUID of
 * the wrong size. It computes the 16-byte code for the device check, whose reply
 * parseAuthenticateResponse reads.
 */
#include "features/device/services/jieli_rcsp/protocol/rcsp_parser.h"

#include <QStringList>

#include <stdexcept>

namespace vemora::rcsp {

namespace {
// The cast matters where char is signed: 0xFF would otherwise read as -1 and spoil shifts and
// comparisons. The index is not checked, so callers test the size first.
inline int u8(const QByteArray& b, qsizetype i) { return static_cast<unsigned char>(b[i]); }

// Needs six bytes from `from` on.
QString hexColon(const QByteArray& bytes, qsizetype from)
{
    QStringList parts;
    for (qsizetype i = from; i < from + 6; ++i)
        parts << QStringLiteral("%1").arg(u8(bytes, i), 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(QLatin1Char(':'));
}

// One length-type-value entry of a reply.
struct Tlv {
    int type;
    // May be empty, when the length byte is 1, so readers check its size before indexing.
    QByteArray value;
};

// The entries of `d` from `at` on. An entry's length byte counts its type
// byte and its value; a zero length, or an entry running past the end, ends
// the walk.
QList<Tlv> tlvEntries(const QByteArray& d, qsizetype at)
{
    QList<Tlv> entries;
    while (d.size() - at >= 2) {
        // For 03 05 12 34 the length is 3, the type 5 and the value 12 34; the next entry starts
        // four bytes on. Any non-zero length moves at least two bytes, so the walk ends.
        const int length = u8(d, at);
        if (length == 0)
            break;
        const qsizetype valueStart = at + 2;
        const qsizetype valueLength = length - 1;
        if (valueStart + valueLength > d.size())
            break;
        entries.append(Tlv{u8(d, at + 1), d.mid(valueStart, valueLength)});
        at = valueStart + valueLength;
    }
    return entries;
}

struct StorageSlot {
    StorageType type;
    const char* name;
};

// Indexed by the bit number in the storage mask, so the order must not change.
constexpr StorageSlot kSlots[8] = {
    {StorageType::usb, "USB"},     {StorageType::sdCard, "SD0"},  {StorageType::sdCard, "SD1"},
    {StorageType::flash, "Flash"}, {StorageType::lineIn, "LineIn"}, {StorageType::flash, "Flash2"},
    {StorageType::flash, "Flash3"}, {StorageType::sdCard, "Reserved"},
};

// The index must be 0..7; both callers' loops stay within that.
StorageDevice storageAt(int index, std::uint32_t handle)
{
    return StorageDevice{index, kSlots[index].type, QString::fromLatin1(kSlots[index].name), handle, true};
}

bool isOkCustomReply(const RcspFrame& frame)
{
    return frame.opCode == RcspOpCode::customCommand && frame.isResponse && frame.status == 0 && !frame.data.isEmpty();
}

// Reads the whole payload as decimal text after dropping zero bytes: 31 30 32 34 00 gives 1024.
std::optional<qint64> parseCustomNumber(const RcspFrame& frame)
{
    if (!isOkCustomReply(frame))
        return std::nullopt;
    QString text;
    for (char c : frame.data) {
        if (c != 0)
            text.append(QChar(char16_t(static_cast<unsigned char>(c))));
    }
    text = text.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    // An optional sign and ASCII digits are all that is accepted; a sign alone is rejected.
    qsizetype i = (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) ? 1 : 0;
    if (i == text.size())
        return std::nullopt;
    for (; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Digits alone don't guarantee success: a number beyond the 64-bit range fails here.
    if (!ok)
        return std::nullopt;
    return value;
}
} // namespace

// Entries may come in any order. Unknown types are skipped, a value too short for its type leaves
// the field at its default, and a repeated type overwrites the earlier one.
std::optional<DeviceInfo> RcspParser::parseGetTargetInfo(const RcspFrame& frame)
{
    if (frame.opCode != RcspOpCode::getTargetInfo || !frame.isResponse || frame.status != 0 || frame.data.isEmpty())
        return std::nullopt;
    const QByteArray& d = frame.data;
    DeviceInfo info;
    for (const Tlv& entry : tlvEntries(d, 0)) {
        const QByteArray& v = entry.value;
        switch (entry.type) {
        case 0:
            if (v.size() >= 1)
                info.protocol = QStringLiteral("V%1.%2").arg(u8(v, 0) >> 4).arg(u8(v, 0) & 0x0F);
            break;
        case 2:
            if (v.size() >= 6)
                info.address = hexColon(v, 0);
            break;
        case 4:
            if (v.size() >= 4) {
                info.functionMask = (std::uint32_t(u8(v, 0)) << 24) | (std::uint32_t(u8(v, 1)) << 16) |
                                    (std::uint32_t(u8(v, 2)) << 8) | std::uint32_t(u8(v, 3));
                // Capabilities need the longer form. USB is bit 1 here and SD bits 2 or 3, unlike
                // the slot mask, where USB is bit 0.
                if (v.size() >= 6) {
                    const int flags = u8(v, 5);
                    info.capabilities.supportsUsb = (flags & 0x02) != 0;
                    info.capabilities.supportsSd = (flags & 0x0C) != 0;
                }
            }
            break;
        case 5:
            if (v.size() >= 2) {
                const int code = (u8(v, 0) << 8) | u8(v, 1);
                info.versionCode = code;
                info.version = QStringLiteral("V_%1.%2.%3.%4")
                                   .arg((code >> 12) & 0xF)
                                   .arg((code >> 8) & 0xF)
                                   .arg((code >> 4) & 0xF)
                                   .arg(code & 0xF);
            }
            break;
        case 6:
            if (v.size() >= 1)
                info.sdkType = u8(v, 0);
            break;
        case 10:
            // The two layouts run in opposite order: six bytes hold vid, pid, uid, while four or
            // five hold uid, pid and no vid, which is then fixed.
            if (v.size() >= 6) {
                info.vid = (u8(v, 0) << 8) | u8(v, 1);
                info.pid = (u8(v, 2) << 8) | u8(v, 3);
                info.uid = (u8(v, 4) << 8) | u8(v, 5);
            } else if (v.size() >= 4) {
                info.uid = (u8(v, 0) << 8) | u8(v, 1);
                info.pid = (u8(v, 2) << 8) | u8(v, 3);
                info.vid = 0x05D6;
            }
            break;
        case 11:
            info.authKey = v;
            break;
        case 13:
            if (v.size() >= 2)
                info.maxMtu = (u8(v, 0) << 8) | u8(v, 1);
            break;
        case 17:
            if (v.size() >= 1) {
                info.isBleOnly = u8(v, 0) == 1;
                // The address follows the flag byte, hence 1 + 6 bytes.
                if (v.size() >= 7)
                    info.bleAddress = hexColon(v, 1);
            }
            break;
        default:
            break;
        }
    }
    return info;
}

// Accepts the reply to a query as well as the unsolicited update. An empty list can mean either no
// storage or a frame that was not usable.
QList<StorageDevice> RcspParser::parseStorageDevices(const RcspFrame& frame)
{
    QList<StorageDevice> devices;
    if (frame.opCode != RcspOpCode::getSysInfo && frame.opCode != RcspOpCode::sysInfoAutoUpdate)
        return devices;
    if (frame.isResponse && frame.status != 0)
        return devices;
    const QByteArray& d = frame.data;
    if (d.isEmpty())
        return devices;
    // In a response one byte precedes the entries; skipping it in a command would misread the
    // first length.
    for (const Tlv& entry : tlvEntries(d, frame.isResponse ? 1 : 0)) {
        const QByteArray& v = entry.value;
        if (entry.type != 2 || v.isEmpty())
            continue;
        const int mask = u8(v, 0);
        // A lone mask covers all eight slots and carries no handles, so the slot index serves as
        // the handle: 0x05 gives USB with 0 and SD1 with 2.
        if (v.size() == 1) {
            for (int i = 0; i < 8; ++i) {
                if (mask & (1 << i))
                    devices.append(storageAt(i, std::uint32_t(i)));
            }
        } else if (v.size() >= 5) {
            // Handles sit at fixed places per slot, whether or not the bit is set: mask 0x04 takes
            // the handle from bytes 9..12. Only the first four slots have a place.
            for (int i = 0; i < 4; ++i) {
                const qsizetype h = 1 + 4 * i;
                if (h + 4 > v.size())
                    break;
                const std::uint32_t handle = (std::uint32_t(u8(v, h)) << 24) | (std::uint32_t(u8(v, h + 1)) << 16) |
                                             (std::uint32_t(u8(v, h + 2)) << 8) | std::uint32_t(u8(v, h + 3));
                if (mask & (1 << i))
                    devices.append(storageAt(i, handle));
            }
        }
    }
    return devices;
}

// These three replies share one format, and nothing in them is checked to tell them apart, so the
// caller must pair each reply with its request.
std::optional<qint64> RcspParser::parseFreeSpace(const RcspFrame& frame) { return parseCustomNumber(frame); }
std::optional<qint64> RcspParser::parseTotalSpace(const RcspFrame& frame) { return parseCustomNumber(frame); }
std::optional<qint64> RcspParser::parseFileSize(const RcspFrame& frame) { return parseCustomNumber(frame); }

std::optional<QString> RcspParser::parseDeviceUUID(const RcspFrame& frame)
{
    if (!isOkCustomReply(frame))
        return std::nullopt;
    // Text for display or comparison: 16 bytes give 47 characters. generateAuthCode needs the raw
    // bytes instead.
    return hexUpper(frame.data);
}

// The reply repeats the sub-command before the result, so A5 00 means success. The size test must
// come before the bytes are read.
AuthenticateResult RcspParser::parseAuthenticateResponse(const RcspFrame& frame)
{
    if (frame.opCode != RcspOpCode::customCommand || !frame.isResponse || frame.status != 0 ||
        frame.data.size() < 2 || u8(frame.data, 0) != RcspCustomCommand::authenticate)
        return AuthenticateResult::error;
    return authenticateResultFromCode(u8(frame.data, 1));
}

// Returns the first payload byte, or 0 without one, and then the status. A non-zero status still
// gives a pair, so the caller must look at the second value.
std::optional<std::pair<int, int>> RcspParser::parseFormatResponse(const RcspFrame& frame)
{
    if (frame.opCode != RcspOpCode::formatDevice || !frame.isResponse)
        return std::nullopt;
    return std::make_pair(frame.data.isEmpty() ? 0 : u8(frame.data, 0), frame.status);
}

// Expects the box's command, not a response. Reasons lie in 0..255, so -1 can't be mistaken for
// one; an empty payload counts as 0.
int RcspParser::parseStopTransferReason(const RcspFrame& frame)
{
    if (frame.opCode != RcspOpCode::stopLargeFileTransfer || frame.isResponse)
        return -1;
    return frame.data.isEmpty() ? 0 : u8(frame.data, 0);
}

QByteArray RcspParser::generateAuthCode(const QByteArray& uuid)
{
    return generateAuthCode(uuid, DeviceCheckKey::fromBuildSettings());
}

// Each byte is XORed with the repeating key word, rotated left, XORed with index times multiplier
// and increased by the addend. With UUID byte 0x81, key byte 0x01, rotation 1, index 2, multiplier
// 3 and addend 5: 0x80, 0x01, 0x07, 0x0C. The order of steps is part of the result and must match
// the box.
QByteArray RcspParser::generateAuthCode(const QByteArray& uuid, const DeviceCheckKey& key)
{
    if (uuid.size() != 16)
        throw std::invalid_argument("UUID must be 16 bytes");
    QByteArray code(16, Qt::Uninitialized);
    // Brings any setting into 0..7, so both shifts below stay valid: -1 becomes 7, and 0 leaves
    // the byte unrotated.
    const int rotation = ((key.rotation % 8) + 8) % 8;
    for (int i = 0; i < 16; ++i) {
        // An empty key word counts as zero, which also avoids a remainder by 0.
        const int keyByte = key.keyWord.isEmpty() ? 0 : u8(key.keyWord, i % key.keyWord.size());
        unsigned x = unsigned(u8(uuid, i) ^ keyByte) & 0xFF;
        x = ((x << rotation) | (x >> (8 - rotation))) & 0xFF;
        x = (x ^ unsigned(i * key.multiplier)) & 0xFF;
        code[i] = char((x + unsigned(key.addend)) & 0xFF);
    }
    return code;
}

} // namespace vemora::rcsp
