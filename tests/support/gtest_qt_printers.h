/*
 * Both PrintTo overloads sit in Qt's own namespace, where GoogleTest's argument-dependent lookup
 * finds them for Qt's string types.
 */
#pragma once
// Readable GoogleTest output for Qt strings.

#include <QString>
#include <QStringView>

#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(QStringView s, std::ostream* os)
{
    *os << '"' << s.toString().toStdString() << '"';
}
QT_END_NAMESPACE
