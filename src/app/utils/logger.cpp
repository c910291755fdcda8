#include "utils/logger.h"

#include <cstdio>

namespace vemora {

AppLogger& AppLogger::instance()
{
    static AppLogger logger;
    return logger;
}

QString AppLogger::tag(LogLevel level)
{
    switch (level) {
    case LogLevel::trace: return QStringLiteral("[T]");
    case LogLevel::debug: return QStringLiteral("[D]");
    case LogLevel::info: return QStringLiteral("[I]");
    case LogLevel::warning: return QStringLiteral("[W]");
    case LogLevel::error: return QStringLiteral("[E]");
    case LogLevel::fatal: return QStringLiteral("[F]");
    }
    return QStringLiteral("[?]");
}

QStringList AppLogger::format(LogLevel level, const QDateTime& time, const QString& message,
                              const QString* error)
{
    const QString prefix = tag(level) + QLatin1Char(' ') + time.time().toString(QStringLiteral("HH:mm:ss.zzz"));
    QStringList lines{prefix + QLatin1Char(' ') + message};
    if (error)
        lines << prefix + QStringLiteral(" Error: ") + *error;
    return lines;
}

void AppLogger::write(LogLevel level, const QString& message, const QString* error)
{
    if (!passes(level))
        return;
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    for (const QString& line : format(level, now, message, error)) {
        if (m_output) {
            m_output(line);
        } else {
            const QByteArray bytes = line.toUtf8();
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
            std::fputc('\n', stderr);
            std::fflush(stderr);
        }
    }
}

void AppLogger::setOutput(Output output) { m_output = std::move(output); }
void AppLogger::setClock(Clock clock) { m_clock = std::move(clock); }

} // namespace vemora
