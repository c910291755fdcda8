#include "utils/logger.h"

#include <QRegularExpression>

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

namespace {

// Secrets shorter than this are too likely to be ordinary words.
constexpr int kMinSecretLength = 8;
constexpr int kMaxSecrets = 8;

const QString kMasked = QStringLiteral("***");

// The rules, in order: an entry's whole value first, so that "Authorization:
// Basic x" loses the x too, then what is left anywhere in the text.
const QList<std::pair<QRegularExpression, QString>>& maskRules()
{
    constexpr auto caseless = QRegularExpression::CaseInsensitiveOption;
    // A key, maybe quoted (also with the escaped quotes of JSON inside JSON),
    // then ":" or "=": the value after it goes.
    static const QList<std::pair<QRegularExpression, QString>> rules{
        // "Authorization": "...", Authorization: ..., authorization=...
        {QRegularExpression(QStringLiteral(R"re((authorization\\?["']?\s*[:=]\s*\\?["']?)[^"'\\\r\n,;&}]+)re"),
                            caseless),
         QStringLiteral("\\1***")},
        // "access_token": "...", refresh_token=..., X-Token: ...
        {QRegularExpression(QStringLiteral(R"re(([A-Za-z_-]*token\\?["']?\s*[:=]\s*\\?["']?)[^"'\\\s,;&}]+)re"),
                            caseless),
         QStringLiteral("\\1***")},
        // Bearer <token>
        {QRegularExpression(QStringLiteral(R"re(\b(bearer\s+)[A-Za-z0-9\-._~+/]+=*)re"), caseless),
         QStringLiteral("\\1***")},
        // header.payload[.signature] of a JWT: its header always starts with {"
        {QRegularExpression(QStringLiteral(R"re(eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]*)?)re")), kMasked},
    };
    return rules;
}

} // namespace

QString AppLogger::mask(const QString& text) const
{
    QString masked = text;
    {
        QMutexLocker lock(&m_secretsLock);
        for (const QString& secret : m_secrets)
            masked.replace(secret, kMasked);
    }
    for (const auto& [pattern, replacement] : maskRules())
        masked.replace(pattern, replacement);
    return masked;
}

void AppLogger::rememberSecret(const QString& secret)
{
    if (secret.size() < kMinSecretLength)
        return;
    QMutexLocker lock(&m_secretsLock);
    if (m_secrets.contains(secret))
        return;
    m_secrets.prepend(secret);
    while (m_secrets.size() > kMaxSecrets)
        m_secrets.removeLast();
}

void AppLogger::write(LogLevel level, const QString& message, const QString* error)
{
    if (!passes(level))
        return;
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    const QString maskedError = error ? mask(*error) : QString();
    for (const QString& line : format(level, now, mask(message), error ? &maskedError : nullptr)) {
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
