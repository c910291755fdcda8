#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

namespace vemora {

enum class LogLevel { trace, debug, info, warning, error, fatal };

// The one application logger. Only warnings and above are printed; lower levels
// are dropped before any formatting happens. Every printed line is masked
// first: whatever a line carries (a server's text included), credentials in it
// never reach the output (see mask()).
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

    // `text` with every credential in it replaced by "***": the value after
    // "Bearer", of an "Authorization" entry and of a "...token" entry (JSON,
    // header or query form), anything shaped like a JWT, and the secrets
    // remembered with rememberSecret().
    QString mask(const QString& text) const;
    // A credential of the running session (a token), masked wherever it shows
    // up, in whatever form. The latest few are kept; short texts are ignored.
    void rememberSecret(const QString& secret);

    // Replace where lines go and where the time comes from (tests); null restores the default.
    void setOutput(Output output);
    void setClock(Clock clock);

private:
    AppLogger() = default;
    Output m_output;
    Clock m_clock;
    mutable QMutex m_secretsLock;
    QStringList m_secrets;
};

// The global logger: log.d / log.i / log.w / log.e.
inline AppLogger& log = AppLogger::instance();

} // namespace vemora
