/*
 * Turns error types and errors into text and owns the two constant errors, which are built on
 * first use and then shared for the rest of the run.
 */
#include "features/device/services/jieli_rcsp/models/result.h"

namespace vemora::rcsp {

QString toString(UdiskErrorType type)
{
    // This start value keeps the pointer valid for a number outside the enumerators.
    const char* name = "notConnected";
    switch (type) {
    case UdiskErrorType::notConnected: name = "notConnected"; break;
    case UdiskErrorType::connectionFailed: name = "connectionFailed"; break;
    case UdiskErrorType::timeout: name = "timeout"; break;
    case UdiskErrorType::noStorageSelected: name = "noStorageSelected"; break;
    case UdiskErrorType::operationFailed: name = "operationFailed"; break;
    case UdiskErrorType::invalidOperation: name = "invalidOperation"; break;
    case UdiskErrorType::transferFailed: name = "transferFailed"; break;
    }
    return QStringLiteral("UdiskErrorType.") + QLatin1String(name);
}

QString UdiskError::toString() const
{
    // A missing code prints as null, so it can be told from code 0.
    return QStringLiteral("UdiskError(%1, code=%2, message=%3)")
        .arg(rcsp::toString(m_type), m_code ? QString::number(*m_code) : QStringLiteral("null"), m_message);
}

namespace udisk_errors {
const UdiskErrorPtr& notConnected()
{
    // Returning the same pointer on every call matters because Err compares pointers: two results
    // holding this error are equal, which two freshly made errors would not be.
    static const UdiskErrorPtr error = makeUdiskError(UdiskErrorType::notConnected, QStringLiteral("设备未就绪"));
    return error;
}

const UdiskErrorPtr& noStorageSelected()
{
    static const UdiskErrorPtr error =
        makeUdiskError(UdiskErrorType::noStorageSelected, QStringLiteral("未选择存储设备"));
    return error;
}
} // namespace udisk_errors

} // namespace vemora::rcsp
