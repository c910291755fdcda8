/*
 * Inline, stateless functions that turn values into log text, wrap an error kind or an existing
 * error into a Result, and lift a plain value into a finished coroutine.
 */
#pragma once

// Small helpers shared by the files of JieliRcspService: log text forms, byte
// readers and Result makers.

#include "features/device/services/jieli_rcsp/models/result.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <cstdint>

namespace vemora::rcsp::service_helpers {

inline QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A path of 0 and 37 reads "[0, 37]"; an empty one reads "[]".
inline QString pathText(const QList<std::uint32_t>& path)
{
    QStringList parts;
    for (auto cluster : path)
        parts << QString::number(cluster);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

inline QString hexHandle(std::uint32_t handle, bool upper = false)
{
    const QString text = QString::number(handle, 16);
    return upper ? text.toUpper() : text;
}

inline qint64 nowMillis() { return QDateTime::currentMSecsSinceEpoch(); }

inline QString kb(qint64 bytes, int decimals = 1) { return QString::number(double(bytes) / 1024.0, 'f', decimals); }

// Goes through unsigned char so that a byte such as 0xFC reads as 252 and not as -4; the caller
// checks beforehand that the index lies inside the array.
inline int u8(const QByteArray& b, qsizetype i) { return static_cast<unsigned char>(b[i]); }

inline QString upperHexNoSpace(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex()).toUpper(); }

inline Result<Void> errVoid(UdiskErrorType type, const QString& message) { return Err{makeUdiskError(type, message)}; }

template<typename T>
Result<T> err(UdiskErrorType type, const QString& message)
{
    return Err{makeUdiskError(type, message)};
}

template<typename T>
Result<T> err(const UdiskErrorPtr& error)
{
    return Err{error};
}

// Lets a plain lambda whose return type is a Task answer at once with a value it already has.
template<typename T>
QCoro::Task<T> ready(T value)
{
    co_return value;
}

} // namespace vemora::rcsp::service_helpers
