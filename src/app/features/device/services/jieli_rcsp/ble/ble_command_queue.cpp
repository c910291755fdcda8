/*
 * Turns command errors and raw frames into text for messages and logs, and decides by opcode
 * whether a command may be sent a second time.
 */
#include "features/device/services/jieli_rcsp/ble/ble_command_queue.h"

namespace vemora::rcsp {

QString toString(CommandErrorType type)
{
    switch (type) {
    case CommandErrorType::sendFailed: return QStringLiteral("CommandErrorType.sendFailed");
    case CommandErrorType::timeout: return QStringLiteral("CommandErrorType.timeout");
    case CommandErrorType::disconnected: return QStringLiteral("CommandErrorType.disconnected");
    case CommandErrorType::unknown: return QStringLiteral("CommandErrorType.unknown");
    }
    // Reached only by a value outside the enumerators; the result is then a null string.
    return {};
}

QString CommandError::toString() const
{
    // The rcsp:: prefix is needed because this member hides the free function. One arg() call
    // fills all placeholders together, so a "%3" inside message stays literal.
    return QStringLiteral("CommandError(%1, %2, opCode=%3, sn=%4)")
        .arg(rcsp::toString(type), message, opCode ? QString::number(*opCode) : QStringLiteral("null"),
             sn ? QString::number(*sn) : QStringLiteral("null"));
}

namespace command_queue_detail {

QString bytesToHex(const QByteArray& bytes)
{
    QString text;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        // Without the unsigned cast, a signed char 0xff would print as a negative number's digits;
        // bytes 0a ff give "0a ff".
        text += QStringLiteral("%1").arg(static_cast<unsigned char>(bytes[i]), 2, 16, QLatin1Char('0'));
    }
    return text;
}

// Every opcode not listed here counts as repeatable, so a new one that must not run twice has to
// be added.
bool mayResend(int opCode)
{
    return opCode != RcspOpCode::formatDevice && opCode != RcspOpCode::fileBrowseDelete &&
           opCode != RcspOpCode::startLargeFileTransfer;
}

// The size test comes first and guards the indexed reads. A matching 20-byte frame shows 9 bytes
// and a count of 11.
QString frameForLog(const QByteArray& frame)
{
    // A custom command A5 carries the device-check code from byte 9 on.
    if (frame.size() > 9 && static_cast<unsigned char>(frame[3]) & 0x80 &&
        static_cast<unsigned char>(frame[4]) == RcspOpCode::customCommand &&
        static_cast<unsigned char>(frame[8]) == RcspCustomCommand::authenticate)
        return bytesToHex(frame.left(9)) + QStringLiteral(" <%1 字节已隐藏>").arg(frame.size() - 9);
    return bytesToHex(frame);
}

} // namespace command_queue_detail

} // namespace vemora::rcsp
