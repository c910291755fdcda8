/*
 * Builds the payload of each command or reply and hands it to the shared RcspFrameCodec, which
 * adds the header, sequence number and end byte. Integers go out high byte first, names as UTF-16
 * low byte first. Commands take the next number from the codec's counter, so building one already
 * moves the counter; the two replies reuse the number passed in as sn and leave the counter alone.
 * The builder holds just a reference, so the codec must outlive it.
 */
#include "features/device/services/jieli_rcsp/protocol/rcsp_commands.h"

#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"

#include <stdexcept>

namespace vemora::rcsp {

namespace {
// Keeps the low 16 bits and drops the rest: 0x1234 becomes 12 34.
void appendU16(QByteArray& out, std::uint32_t value)
{
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

void appendU32(QByteArray& out, std::uint32_t value)
{
    out.append(char((value >> 24) & 0xFF));
    out.append(char((value >> 16) & 0xFF));
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
}

// Precedes the UTF-16 name in both payloads that carry one.
const QByteArray kLongNameMark("\x5C\x55", 2);
// The explicit length is essential: without it the first zero byte would end the literal and leave
// the array empty.
const QByteArray kZeroUnit("\x00\x00", 2);
} // namespace

QByteArray RcspCommandBuilder::stringToUtf16Le(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    // Works on UTF-16 units, so a character outside the basic plane yields two units, four bytes;
    // "A" gives 41 00.
    for (QChar c : text) {
        const char16_t unit = c.unicode();
        out.append(char(unit & 0xFF));
        out.append(char(unit >> 8));
    }
    return out;
}

QByteArray RcspCommandBuilder::buildGetTargetInfo()
{
    // The length 5 keeps the final zero byte, which a plain C string would lose.
    return m_codec.buildFrame(RcspOpCode::getTargetInfo, QByteArray("\xFF\xFF\xFF\xFF\x00", 5));
}

QByteArray RcspCommandBuilder::buildGetSysInfo()
{
    return m_codec.buildFrame(RcspOpCode::getSysInfo, QByteArray("\xFF\xFF\xFF\xFF\xFF", 5));
}

QByteArray RcspCommandBuilder::buildStartFileBrowse(int readCount, std::uint32_t devHandle, int startIndex,
                                                    const QList<std::uint32_t>& path)
{
    QByteArray payload;
    // Ten fixed bytes (1 + 1 + 2 + 4 + 2) come before the path, which takes four bytes per
    // cluster.
    payload.reserve(10 + path.size() * 4);
    payload.append(char(0x00));
    payload.append(char(readCount & 0xFF));
    appendU16(payload, std::uint32_t(startIndex));
    appendU32(payload, devHandle);
    // The path's length counts bytes, not entries: three clusters give 00 0C.
    appendU16(payload, std::uint32_t(path.size() * 4));
    for (std::uint32_t cluster : path)
        appendU32(payload, cluster);
    return m_codec.buildFrame(RcspOpCode::startFileBrowse, payload);
}

QByteArray RcspCommandBuilder::buildDeleteFileByCluster(std::uint32_t cluster, std::uint32_t devHandle, bool isFile)
{
    QByteArray payload;
    payload.append(char(0x01));
    appendU32(payload, devHandle);
    payload.append(char(isFile ? 0x01 : 0x00));
    appendU32(payload, cluster);
    return m_codec.buildFrame(RcspOpCode::fileBrowseDelete, payload);
}

QByteArray RcspCommandBuilder::buildNotifyPrepareEnv(int envType)
{
    const char payload = char(envType & 0xFF);
    // The view points at a local, which works because buildFrame copies the bytes before it
    // returns.
    return m_codec.buildFrame(RcspOpCode::notifyPrepareEnv, QByteArrayView(&payload, 1));
}

QByteArray RcspCommandBuilder::buildFormatDevice(std::uint32_t devHandle)
{
    QByteArray payload;
    appendU32(payload, devHandle);
    return m_codec.buildFrame(RcspOpCode::formatDevice, payload);
}

// Size goes before crc, the reverse of the parameters. The name is sent as given; fileSystemName
// is not applied here.
QByteArray RcspCommandBuilder::buildStartLargeFileTransfer(std::uint16_t crc, const QString& name, std::uint32_t size)
{
    QByteArray payload;
    appendU32(payload, size);
    appendU16(payload, crc);
    payload.append(kLongNameMark);
    payload.append(stringToUtf16Le(name));
    payload.append(kZeroUnit);
    return m_codec.buildFrame(RcspOpCode::startLargeFileTransfer, payload);
}

QByteArray RcspCommandBuilder::buildCancelLargeFileTransfer()
{
    return m_codec.buildFrame(RcspOpCode::cancelLargeFileTransfer);
}

// Filters the name, splits it at the last dot, then fits the pieces into maxNameUnits. With index
// 2, "a:b.mp3" becomes "ab002.mp3"; an index of 0 or less adds nothing.
QString RcspCommandBuilder::fileSystemName(const QString& name, int renameIndex)
{
    // Characters the box's FAT file system refuses in a name.
    static const QString refused = QStringLiteral("/:<>\\\"*?|");
    QString cleaned;
    cleaned.reserve(name.size());
    for (QChar c : name) {
        if (c.unicode() <= 0x1F || refused.contains(c))
            continue;
        cleaned.append(c);
    }
    if (cleaned.isEmpty())
        cleaned = QStringLiteral("file");

    const qsizetype dot = cleaned.lastIndexOf(QLatin1Char('.'));
    QString stem = dot >= 0 ? cleaned.left(dot) : cleaned;
    const QString extension = dot >= 0 ? cleaned.mid(dot) : QString();
    const QString index =
        renameIndex > 0 ? QStringLiteral("%1").arg(renameIndex, 3, 10, QLatin1Char('0')) : QString();

    // Bound the whole name, shortening the stem and keeping extension and index.
    const qsizetype room = maxNameUnits - extension.size() - index.size();
    // With ".mp3" and a three-digit index, room is 255 - 4 - 3 = 248 units for the stem.
    if (room > 0 && stem.size() > room) {
        qsizetype cut = room;
        // A cut between two surrogates would leave half a character, so the whole pair goes.
        if (cut > 0 && stem.at(cut - 1).isHighSurrogate())
            --cut;
        stem.truncate(cut);
    }
    QString result = stem + index + extension;
    // Reached only when extension and index leave no room for the stem; otherwise the step above
    // has already kept the total within the limit.
    if (result.size() > maxNameUnits) {
        qsizetype cut = maxNameUnits;
        if (result.at(cut - 1).isHighSurrogate())
            --cut;
        result.truncate(cut);
    }
    return result;
}

QByteArray RcspCommandBuilder::buildLargeFileTransferGetNameResponse(const QString& name, int sn, int renameIndex,
                                                                     int status)
{
    QByteArray payload = kLongNameMark;
    payload.append(stringToUtf16Le(fileSystemName(name, renameIndex)));
    payload.append(kZeroUnit);
    RcspFrameOptions options;
    options.isResponse = true;
    options.opCodeSn = sn;
    options.status = status;
    return m_codec.buildFrame(RcspOpCode::largeFileTransferGetName, payload, options);
}

QByteArray RcspCommandBuilder::buildStopLargeFileTransferResponse(int sn)
{
    RcspFrameOptions options;
    options.isResponse = true;
    options.opCodeSn = sn;
    return m_codec.buildFrame(RcspOpCode::stopLargeFileTransfer, {}, options);
}

QByteArray RcspCommandBuilder::buildCustomCommand(int subCommand, const QList<int>& bytes)
{
    QByteArray payload;
    payload.reserve(1 + bytes.size());
    payload.append(char(subCommand & 0xFF));
    // In C++ the remainder keeps the sign of b, so 256 is added to bring it into 0..255: -1
    // becomes 255 and 300 becomes 44.
    for (int b : bytes)
        payload.append(char(((b % 256) + 256) % 256));
    return m_codec.buildFrame(RcspOpCode::customCommand, payload);
}

QByteArray RcspCommandBuilder::buildGetDeviceUUID() { return buildCustomCommand(RcspCustomCommand::getDeviceUuid); }
QByteArray RcspCommandBuilder::buildGetFreeSpace() { return buildCustomCommand(RcspCustomCommand::getFreeSpace); }
QByteArray RcspCommandBuilder::buildGetTotalSpace() { return buildCustomCommand(RcspCustomCommand::getTotalSpace); }

QByteArray RcspCommandBuilder::buildGetFileSize(std::uint32_t cluster, std::uint32_t devHandle)
{
    QList<int> bytes;
    const auto push32 = [&bytes](std::uint32_t v) {
        bytes << int((v >> 24) & 0xFF) << int((v >> 16) & 0xFF) << int((v >> 8) & 0xFF) << int(v & 0xFF);
    };
    // Handle, the byte 01, then cluster: with the sub-command in front the payload has 10 bytes.
    push32(devHandle);
    bytes << 0x01;
    push32(cluster);
    return buildCustomCommand(RcspCustomCommand::getFileSize, bytes);
}

QByteArray RcspCommandBuilder::buildAuthenticate(const QByteArray& code)
{
    // Checked before anything is built, so a rejected code uses up no sequence number.
    if (code.size() != 16)
        throw std::invalid_argument("Challenge must be 16 bytes");
    QList<int> bytes;
    for (char c : code)
        bytes << int(static_cast<unsigned char>(c));
    return buildCustomCommand(RcspCustomCommand::authenticate, bytes);
}

} // namespace vemora::rcsp
