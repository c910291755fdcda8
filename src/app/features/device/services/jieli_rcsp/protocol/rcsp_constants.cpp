/*
 * Turns opcodes and device-check results into text, and a device-check result byte into its enum
 * value. The functions keep no state: RcspFrame::toString calls getName, and
 * RcspParser::parseAuthenticateResponse passes the reply's second byte to
 * authenticateResultFromCode.
 */
#include "features/device/services/jieli_rcsp/protocol/rcsp_constants.h"

namespace vemora::rcsp {

QString RcspOpCode::getName(int opCode)
{
    switch (opCode) {
    case data: return QStringLiteral("Data");
    case getTargetInfo: return QStringLiteral("GetTargetInfo");
    case getSysInfo: return QStringLiteral("GetSysInfo");
    case sysInfoAutoUpdate: return QStringLiteral("SysInfoAutoUpdate");
    case startFileBrowse: return QStringLiteral("StartFileBrowse");
    case stopFileBrowse: return QStringLiteral("StopFileBrowse");
    case startLargeFileTransfer: return QStringLiteral("StartLargeFileTransfer");
    case stopLargeFileTransfer: return QStringLiteral("StopLargeFileTransfer");
    case largeFileTransferOp: return QStringLiteral("LargeFileTransferOp");
    case cancelLargeFileTransfer: return QStringLiteral("CancelLargeFileTransfer");
    case fileBrowseDelete: return QStringLiteral("FileBrowseDelete");
    case largeFileTransferGetName: return QStringLiteral("LargeFileTransferGetName");
    case notifyPrepareEnv: return QStringLiteral("NotifyPrepareEnv");
    case formatDevice: return QStringLiteral("FormatDevice");
    case advDeviceNotify: return QStringLiteral("AdvDeviceNotify");
    case customCommand: return QStringLiteral("CustomCommand");
    // The prefix is added after toUpper, so its x stays lower-case; the digits are not padded, so
    // 5 gives "0x5".
    default: return QStringLiteral("0x") + QString::number(opCode, 16).toUpper();
    }
}

AuthenticateResult authenticateResultFromCode(int code)
{
    switch (code) {
    case 0: return AuthenticateResult::success;
    case 1: return AuthenticateResult::failed;
    // Unknown codes join 2 here, so an unexpected byte can't pass as success.
    default: return AuthenticateResult::error;
    }
}

QString toString(AuthenticateResult result)
{
    switch (result) {
    case AuthenticateResult::success: return QStringLiteral("AuthenticateResult.success");
    case AuthenticateResult::failed: return QStringLiteral("AuthenticateResult.failed");
    case AuthenticateResult::error: return QStringLiteral("AuthenticateResult.error");
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // about an unhandled new one.
    return {};
}

} // namespace vemora::rcsp
