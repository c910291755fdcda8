/*
 * Keeps a bounded list of time-stamped messages, newest first, and derives a line's colour from
 * words in its text. The tone is not stored: a caller passes a line to toneOf() when it needs it.
 */
#include "features/device/models/console_log.h"

#include <QTime>

namespace vemora {

ConsoleLog::ConsoleLog(bool crossIsRed, QObject* parent) : QObject(parent), m_crossIsRed(crossIsRed) {}

void ConsoleLog::add(const QString& message)
{
    m_lines.prepend(QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                    QStringLiteral("] ") + message);
    while (m_lines.size() > maxLines)
        m_lines.removeLast();
    // Both signals go out after the list is updated and trimmed, so a slot that reads lines()
    // finds the new line at index 0.
    emit lineAdded(message);
    emit changed();
}

void ConsoleLog::clear()
{
    m_lines.clear();
    emit changed();
}

ConsoleLogTone ConsoleLog::toneOf(const QString& line, bool crossIsRed)
{
    // Failure words are tested first, so a line with both "成功" and "失败" is red. The match is
    // case-sensitive: "error" in lower case does not count.
    if (line.contains(QStringLiteral("错误")) || line.contains(QStringLiteral("失败")) ||
        line.contains(QStringLiteral("Error")) || (crossIsRed && line.contains(QStringLiteral("❌"))))
        return ConsoleLogTone::red;
    if (line.contains(QStringLiteral("成功")) || line.contains(QStringLiteral("完成")) ||
        line.contains(QStringLiteral("✅")))
        return ConsoleLogTone::green;
    if (line.contains(QStringLiteral("警告")) || line.contains(QStringLiteral("⚠️")))
        return ConsoleLogTone::yellow;
    return ConsoleLogTone::teal;
}

} // namespace vemora
