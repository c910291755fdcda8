#pragma once

#include <QObject>
#include <QStringList>

namespace vemora {

// The colour a console log line is shown in.
enum class ConsoleLogTone { red, green, yellow, teal };

// The live log of a diagnostic console: at most 100 lines, newest first, each
// stamped "[HH:mm:ss] " with the local time.
class ConsoleLog : public QObject {
    Q_OBJECT
public:
    static constexpr int maxLines = 100;

    // `crossIsRed`: a line with "❌" counts as a failure too.
    explicit ConsoleLog(bool crossIsRed, QObject* parent = nullptr);

    // Adds one stamped line at the front, dropping the oldest beyond the limit.
    void add(const QString& message);
    // Empties the log without adding a line.
    void clear();

    const QStringList& lines() const { return m_lines; }
    int count() const { return int(m_lines.size()); }
    bool crossIsRed() const { return m_crossIsRed; }

    // First match wins: failure words red, success words green, warnings yellow, else teal.
    static ConsoleLogTone toneOf(const QString& line, bool crossIsRed);

signals:
    void changed();
    // The message of each new line, without its stamp.
    void lineAdded(const QString& message);

private:
    bool m_crossIsRed;
    QStringList m_lines;
};

} // namespace vemora
