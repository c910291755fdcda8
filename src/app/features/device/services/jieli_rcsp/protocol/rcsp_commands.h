#pragma once

#include "features/device/services/jieli_rcsp/protocol/rcsp_frame.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace vemora::rcsp {

// Builds the complete frames the app sends, drawing sequence numbers from the
// link's one codec.
class RcspCommandBuilder {
public:
    // Longest name, in UTF-16 units, that the box's file system keeps.
    static constexpr int maxNameUnits = 255;

    explicit RcspCommandBuilder(RcspFrameCodec& codec) : m_codec(codec) {}

    QByteArray buildGetTargetInfo();
    QByteArray buildGetSysInfo();
    QByteArray buildStartFileBrowse(int readCount, std::uint32_t devHandle, int startIndex,
                                    const QList<std::uint32_t>& path);
    QByteArray buildDeleteFileByCluster(std::uint32_t cluster, std::uint32_t devHandle, bool isFile);
    QByteArray buildNotifyPrepareEnv(int envType = 0);
    QByteArray buildFormatDevice(std::uint32_t devHandle);
    QByteArray buildStartLargeFileTransfer(std::uint16_t crc, const QString& name, std::uint32_t size);
    QByteArray buildCancelLargeFileTransfer();
    QByteArray buildLargeFileTransferGetNameResponse(const QString& name, int sn, int renameIndex, int status);
    QByteArray buildStopLargeFileTransferResponse(int sn);
    QByteArray buildCustomCommand(int subCommand, const QList<int>& bytes = {});
    QByteArray buildGetDeviceUUID();
    QByteArray buildGetFreeSpace();
    QByteArray buildGetTotalSpace();
    QByteArray buildGetFileSize(std::uint32_t cluster, std::uint32_t devHandle);
    // Throws std::invalid_argument("Challenge must be 16 bytes") for any other length.
    QByteArray buildAuthenticate(const QByteArray& code);

    // The name as the box's file system can keep it: characters it refuses are
    // removed, an empty result becomes "file", and the rename index (at least 3
    // digits) goes before the last ".".
    static QString fileSystemName(const QString& name, int renameIndex);
    static QByteArray stringToUtf16Le(const QString& text);

private:
    RcspFrameCodec& m_codec;
};

} // namespace vemora::rcsp
