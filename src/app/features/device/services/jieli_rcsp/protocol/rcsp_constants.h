#pragma once

#include <QString>

namespace vemora::rcsp {

// Opcodes of the frames the app and the voice box exchange.
namespace RcspOpCode {
inline constexpr int data = 0x01;
inline constexpr int getTargetInfo = 0x03;
inline constexpr int getSysInfo = 0x07;
inline constexpr int sysInfoAutoUpdate = 0x09;
inline constexpr int startFileBrowse = 0x0C;
inline constexpr int stopFileBrowse = 0x0D;
inline constexpr int startLargeFileTransfer = 0x1B;
inline constexpr int stopLargeFileTransfer = 0x1C;
inline constexpr int largeFileTransferOp = 0x1D;
inline constexpr int cancelLargeFileTransfer = 0x1E;
inline constexpr int fileBrowseDelete = 0x1F;
inline constexpr int largeFileTransferGetName = 0x20;
inline constexpr int notifyPrepareEnv = 0x21;
inline constexpr int formatDevice = 0x22;
inline constexpr int advDeviceNotify = 0xC2;
inline constexpr int customCommand = 0xFF;

// The opcode's name, or "0x" and the value in upper-case hexadecimal.
QString getName(int opCode);
} // namespace RcspOpCode

// Sub-commands of the custom command.
namespace RcspCustomCommand {
inline constexpr int getDeviceUuid = 0xA1;
inline constexpr int getFreeSpace = 0xA2;
inline constexpr int getTotalSpace = 0xA3;
inline constexpr int getFileSize = 0xA4;
inline constexpr int authenticate = 0xA5;
} // namespace RcspCustomCommand

// The box's verdict on a device-check code.
enum class AuthenticateResult { success = 0, failed = 1, error = 2 };

AuthenticateResult authenticateResultFromCode(int code);
QString toString(AuthenticateResult result);

} // namespace vemora::rcsp
