// vemora-dev-backend: the application's API on 127.0.0.1 for development.
//
//   vemora-dev-backend [--port N] [--sms-code CODE] [--access-ttl SECONDS]
//                      [--data-dir DIR] [--log FILE] [--log-max-bytes N] [--no-espeak]
//
// Prints "listening on http://127.0.0.1:<port>" once it serves.

#include "dev_api.h"

#include "fake_backend/fake_backend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextStream>


using namespace vemora;

namespace {

QTextStream& out()
{
    // Built on the first call and shared by the startup lines and the SMS handler. Those callers
    // end each line with Qt::endl, whose flush lets a program reading the output through a pipe
    // see the line at once.
    static QTextStream stream(stdout);
    return stream;
}

// "Bearer abcdef…(123 chars)": enough to tell tokens apart, not to use one.
QByteArray shortened(const QByteArray& name, const QByteArray& value)
{
    // Header names are case-insensitive in HTTP, so "authorization" must be caught too. Other
    // headers pass through whole and are cut only by logged().
    if (name.compare("Authorization", Qt::CaseInsensitive) != 0)
        return value;
    const qsizetype space = value.indexOf(' ');
    // The scheme keeps its trailing space, so mid() starts exactly at the token: "Bearer
    // abcdefghij" has its space at 6, a scheme of 7 bytes and a token of 10, and becomes "Bearer
    // abcdef…(10 chars)". Without a space the whole value counts as the token.
    const QByteArray scheme = space > 0 ? value.left(space + 1) : QByteArray();
    const QByteArray token = value.mid(scheme.size());
    // The ellipsis is not a Latin-1 character, so the result has to be read back as UTF-8, which
    // the request handler in main does.
    return scheme + token.left(6) + "…(" + QByteArray::number(token.size()) + " chars)";
}

// A text as the log keeps it: a long one is cut, with its length.
QString logged(const QString& text)
{
    // Counted in QString's UTF-16 units. A text of 512 stays as it is; one of 513 keeps its first
    // 512 and gains "…(513 chars)", the number being the full length before the cut.
    constexpr qsizetype kMaxLogged = 512;
    if (text.size() <= kMaxLogged)
        return text;
    return text.left(kMaxLogged) + QStringLiteral("…(%1 chars)").arg(text.size());
}

// The request log: one JSON line per request. A file that would grow past
// its limit becomes FILE.1 (replacing the one before) and a new one begins.
class RequestLog {
public:
    RequestLog(const QString& fileName, qint64 maxBytes) : m_file(fileName), m_maxBytes(maxBytes) {}
    // Append keeps the lines of earlier runs, so the size limit counts them as well.
    bool open() { return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text); }
    QString fileName() const { return m_file.fileName(); }
    QString errorString() const { return m_file.errorString(); }

    void write(const QByteArray& line)
    {
        // The check comes before the write, so a line that just fits stays: with a limit of 4096
        // and 4000 bytes in the file, a line of 96 is appended and one of 97 rotates first. An
        // empty file takes a line of any length, because rotating could not make more room.
        if (m_file.size() > 0 && m_file.size() + line.size() > m_maxBytes)
            rotate();
        m_file.write(line);
        // Hands the line to the system right away, so it can be read while the server runs and
        // survives the process being killed.
        m_file.flush();
    }

private:
    void rotate()
    {
        const QString name = m_file.fileName();
        const QString older = name + QStringLiteral(".1");
        // Closed before the move, since some platforms refuse to rename an open file.
        m_file.close();
        // QFile::rename does not overwrite an existing file, so the previous FILE.1 has to go
        // first.
        QFile::remove(older);
        // When the file cannot be moved, it starts again empty.
        const auto mode = QFile::rename(name, older) ? QIODevice::Append : QIODevice::Truncate;
        // After a successful rename the name is free and opening creates a new file. A failure
        // here only warns, so requests are still served.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Text | mode))
            qWarning("vemora-dev-backend: cannot write %s", qPrintable(name));
    }

    QFile m_file;
    qint64 m_maxBytes;
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vemora-dev-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves the Vemora API on 127.0.0.1 for development.\n"
                       "\n"
                       "Environment:\n"
                       "  VEMORA_DEV_POPUPS=force          sends the pages' popups at every event, also\n"
                       "                                   those shown already.\n"
                       "  VEMORA_DEV_UPGRADE=plain|forced  offers a new release, as a plain or a forced\n"
                       "                                   update.\n"
                       "  VEMORA_DEV_SMS_CODE=CODE         read by scripts/run, which starts this program\n"
                       "                                   with --sms-code CODE."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any free one)."),
                                  QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption smsCode(QStringLiteral("sms-code"), QStringLiteral("The SMS code that signs in."),
                                     QStringLiteral("code"), QStringLiteral("123456"));
    const QCommandLineOption accessTtl(QStringLiteral("access-ttl"),
                                       QStringLiteral("Lifetime of access tokens in seconds."),
                                       QStringLiteral("seconds"), QStringLiteral("900"));
    // The limit in the help text is read from a default-constructed DevApiOptions, so it follows
    // that default when it changes. The division is in whole MiB and drops a remainder.
    const QCommandLineOption dataDir(
        QStringLiteral("data-dir"),
        QStringLiteral("Folder keeping users' works, drafts and tokens across restarts: the tokens in state.json, "
                       "each user's data in users/<phone>.json, which a change of that user's data rewrites alone "
                       "(works and drafts hold at most %1 MiB of settings and texts per user).")
            .arg(devbackend::DevApiOptions{}.maxWorkBytesPerUser / (1024 * 1024)),
        QStringLiteral("dir"));
    const QCommandLineOption logFile(QStringLiteral("log"), QStringLiteral("Writes one JSON line per request."),
                                     QStringLiteral("file"));
    const QCommandLineOption logMaxBytes(
        QStringLiteral("log-max-bytes"),
        QStringLiteral("Size at which the --log file moves to <file>.1 and a new one begins."), QStringLiteral("bytes"),
        QString::number(8 * 1024 * 1024));
    const QCommandLineOption noEspeak(QStringLiteral("no-espeak"),
                                      QStringLiteral("Speaks with a tone even when espeak-ng is there."));
    const QCommandLineOption interval(QStringLiteral("event-interval"),
                                      QStringLiteral("Milliseconds between progress events."),
                                      QStringLiteral("ms"), QStringLiteral("250"));
    parser.addOptions({port, smsCode, accessTtl, dataDir, logFile, logMaxBytes, noEspeak, interval});
    // Prints the help or an error about an unknown option and exits by itself, so the code below
    // sees only options declared above.
    parser.process(app);

    QTextStream err(stderr);
    bool ok = false;
    const uint portValue = parser.value(port).toUInt(&ok);
    // The upper bound keeps the later quint16 cast from wrapping, where 65536 would turn into 0
    // and mean any free port. Bad arguments exit with 2, failures while starting up with 1.
    if (!ok || portValue > 65535) {
        err << "vemora-dev-backend: --port takes a number from 0 to 65535\n";
        return 2;
    }
    devbackend::DevApiOptions options;
    options.smsCode = parser.value(smsCode);
    if (!QRegularExpression(QStringLiteral("^[0-9]{4,8}$")).match(options.smsCode).hasMatch()) {
        err << "vemora-dev-backend: --sms-code takes 4 to 8 digits\n";
        return 2;
    }
    options.accessTtlSeconds = parser.value(accessTtl).toInt(&ok);
    if (!ok || options.accessTtlSeconds < 1) {
        err << "vemora-dev-backend: --access-ttl takes a positive number of seconds\n";
        return 2;
    }
    // Clamped instead of refused: 9000 becomes 5000, and a text that is no number converts to 0
    // and becomes 1.
    options.eventIntervalMs = qBound(1, parser.value(interval).toInt(), 5000);
    options.dataDir = parser.value(dataDir);
    options.useEspeak = !parser.isSet(noEspeak);

    const qint64 logLimit = parser.value(logMaxBytes).toLongLong(&ok);
    if (!ok || logLimit < 4096) {
        err << "vemora-dev-backend: --log-max-bytes takes a number of bytes from 4096\n";
        return 2;
    }
    // Stays null without --log. Declared before the backend so that it is destroyed after it,
    // because the handler connected below holds a reference to it.
    std::unique_ptr<RequestLog> log;
    if (parser.isSet(logFile)) {
        log = std::make_unique<RequestLog>(parser.value(logFile), logLimit);
        if (!log->open()) {
            err << "vemora-dev-backend: cannot write " << log->fileName() << ": " << log->errorString() << "\n";
            return 1;
        }
    }

    test::FakeBackend backend(nullptr, quint16(portValue));
    // A port of 0 here means that listening failed. With --port 0 the system picks a port, and
    // port() then gives the one chosen.
    if (backend.port() == 0) {
        err << "vemora-dev-backend: cannot listen on 127.0.0.1:" << portValue << "\n";
        return 1;
    }
    devbackend::DevApi api(backend, options);
    if (!api.loadError().isEmpty()) {
        err << "vemora-dev-backend: " << api.loadError() << "\n";
        return 1;
    }
    QObject::connect(&api, &devbackend::DevApi::smsCodeSent, [](const QString& phone, const QString& code) {
        out() << "SMS code for " << phone << ": " << code << Qt::endl;
    });
    if (log) {
        // Capturing by reference works because this frame lives until app.exec() returns. The
        // signal brings the status along with the request, so one line can hold both.
        QObject::connect(&backend, &test::FakeBackend::responseStarted,
                         [&log](const test::RecordedRequest& request, int status) {
                             QJsonObject headers;
                             // A JSON object holds a key once, so a header repeated in the same
                             // spelling keeps only its last value.
                             for (const auto& [name, value] : request.headers)
                                 headers.insert(logged(QString::fromLatin1(name)),
                                                logged(QString::fromUtf8(shortened(name, value))));
                             QJsonObject line{
                                 {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                                 {QStringLiteral("method"), QString::fromLatin1(request.method)},
                                 {QStringLiteral("path"), logged(request.path)},
                                 {QStringLiteral("status"), status},
                                 {QStringLiteral("headers"), headers}};
                             if (!request.query.isEmpty())
                                 line.insert(QStringLiteral("query"),
                                             logged(request.query.toString(QUrl::FullyDecoded)));
                             // Compact JSON escapes line breaks inside strings, so the newline
                             // added here is the only one and each line parses on its own.
                             log->write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
                         });
    }

    // Printed only after the port is bound, the data loaded and the handlers connected, so a
    // script may wait for this line before sending requests.
    out() << "vemora-dev-backend listening on " << backend.baseUrl() << Qt::endl;
    out() << "Sign in with any mainland mobile number and the SMS code " << options.smsCode
          << (api.speaksWithEspeak() ? "" : " (espeak-ng not found: speech is a tone)") << Qt::endl;
    // Every change is saved as it is made, so being killed loses nothing.
    return app.exec();
}
