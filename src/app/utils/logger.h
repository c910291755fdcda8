#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace vemora {

enum class LogLevel { trace, debug, info, warning, error, fatal };

// The one application logger. Only warnings and above are printed; lower levels
// are dropped before any formatting happens.
class AppLogger {
public:
    using Output = std::function<void(const QString& line)>;
    using Clock = std::function<QDateTime()>;

    static AppLogger& instance();

    void d(const QString& message) { write(LogLevel::debug, message, nullptr); }
    void i(const QString& message) { write(LogLevel::info, message, nullptr); }
    void w(const QString& message) { write(LogLevel::warning, message, nullptr); }
    void e(const QString& message) { write(LogLevel::error, message, nullptr); }
    void e(const QString& message, const QString& error) { write(LogLevel::error, message, &error); }

    void write(LogLevel level, const QString& message, const QString* error);

    // Formats one event into its printed lines.
    static QStringList format(LogLevel level, const QDateTime& time, const QString& message,
                              const QString* error);
    static bool passes(LogLevel level) { return level >= LogLevel::warning; }
    static QString tag(LogLevel level);

    // Replace where lines go and where the time comes from (tests); null restores the default.
    void setOutput(Output output);
    void setClock(Clock clock);

private:
    AppLogger() = default;
    Output m_output;
    Clock m_clock;
};

// The global logger: log.d / log.i / log.w / log.e.
inline AppLogger& log = AppLogger::instance();

} // namespace vemora
