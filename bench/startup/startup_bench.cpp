// What a user waits for when starting Vemora, beside a minimal Qt Widgets
// window of the same size started the same way, taking turns in one run:
// exec to the window on screen (both), and exec to the home tab drawn (the
// program, when started with a signed-in profile). The program prints a line
// at each point when VEMORA_STARTUP_PROBE is set. Then the program is left
// idle on the home tab and its resident memory, CPU use and thread wake-ups
// are read from /proc.
//
//   bench_startup [--runs N] [--signed-in] [--home DIR] [--idle SECONDS]
//
// Run from the build's bin folder under a display (DISPLAY set; otherwise the
// offscreen platform). --signed-in starts the development backend beside the
// program (vemora-dev-backend from the same folder), signs in once through
// its API and prepares a home whose terms of use are agreed and whose tokens
// wait in the preferences (the program moves them into the keyring on its
// first start, the warm-up round), so every run opens on the home tab. It
// needs a keyring on the session bus, e.g.
//   scripts/with-test-session env -u QT_QPA_PLATFORM DISPLAY=:1 bench_startup --signed-in
// --home is a home folder signed in once by hand instead (HOME=/tmp/profile
// scripts/run, sign in, quit), with VEMORA_API_BASE_URL pointing at the same
// backend. Without either each run gets a fresh home, which stops at the
// terms of use: only the window figures are then printed.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

struct Run {
    qint64 mappedMs = -1;
    qint64 homeMs = -1;
    bool engineMapped = false;
};

QString g_apiBase; // the backend the program talks to, when the benchmark started one

QProcessEnvironment environmentFor(const QString& home)
{
    auto env = QProcessEnvironment::systemEnvironment();
    if (!g_apiBase.isEmpty())
        env.insert(QStringLiteral("VEMORA_API_BASE_URL"), g_apiBase);
    if (!env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VEMORA_STARTUP_PROBE"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.remove(QString::fromLatin1(name));
    if (!env.contains(QStringLiteral("VEMORA_API_BASE_URL")))
        env.insert(QStringLiteral("VEMORA_API_BASE_URL"), QStringLiteral("http://127.0.0.1:9")); // nothing listens
    return env;
}

// Starts `program`, waits for the probe's lines; leaves the process running in `process`.
Run start(QProcess& process, const QString& program, const QString& home, bool waitHome)
{
    process.setProcessEnvironment(environmentFor(home));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    Run run;
    if (!process.waitForStarted(10000))
        return run;
    QByteArray out;
    while (process.state() == QProcess::Running && timer.elapsed() < 30000) {
        process.waitForReadyRead(20);
        out += process.readAllStandardOutput();
        if (run.mappedMs < 0 && out.contains("startup-probe: window mapped")) {
            run.mappedMs = timer.elapsed();
            QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
            if (maps.open(QIODevice::ReadOnly))
                run.engineMapped = maps.readAll().contains("libQt6WebEngineCore");
        }
        if (run.homeMs < 0 && out.contains("startup-probe: home drawn"))
            run.homeMs = timer.elapsed();
        if (run.mappedMs >= 0 && (!waitHome || run.homeMs >= 0))
            break;
    }
    return run;
}

void finish(QProcess& process)
{
    process.kill();
    process.waitForFinished(5000);
}

qint64 median(std::vector<qint64> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

QByteArray readProc(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// utime + stime of a process or thread, in clock ticks.
long long cpuTicks(const QString& statPath)
{
    const QByteArray stat = readProc(statPath);
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : 0;
}

// Context switches per thread name (threads of the same name summed).
std::map<QString, long long> switchesByThread(qint64 pid)
{
    std::map<QString, long long> result;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString name = QString::fromUtf8(readProc(tasks.filePath(tid + QStringLiteral("/comm")))).trimmed();
        long long n = 0;
        for (const QByteArray& line : readProc(tasks.filePath(tid + QStringLiteral("/status"))).split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
                n += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        result[name] += n;
    }
    return result;
}

// Starts the development backend; answers its base address, or nothing.
QString startBackend(QProcess& backend, const QString& program, const QString& dataDir)
{
    backend.setProcessChannelMode(QProcess::MergedChannels);
    backend.start(program, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--sms-code"),
                            QStringLiteral("123456"), QStringLiteral("--data-dir"), dataDir});
    if (!backend.waitForStarted(10000))
        return {};
    QByteArray out;
    QElapsedTimer timer;
    timer.start();
    while (backend.state() == QProcess::Running && timer.elapsed() < 20000) {
        backend.waitForReadyRead(50);
        out += backend.readAll();
        const int at = out.indexOf("listening on ");
        const int end = at >= 0 ? out.indexOf('\n', at) : -1;
        if (end > at)
            return QString::fromUtf8(out.mid(at + 13, end - at - 13)).trimmed();
    }
    return {};
}

std::optional<QJsonObject> post(QNetworkAccessManager& network, const QString& url, const QJsonObject& body)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray answer = reply->isFinished() ? reply->readAll() : QByteArray();
    const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    if (!ok)
        return std::nullopt;
    return QJsonDocument::fromJson(answer).object();
}

// Signs one phone number in and leaves a home that opens on the home tab.
bool prepareSignedInHome(const QString& apiBase, const QString& home)
{
    QNetworkAccessManager network;
    const QString phone = QStringLiteral("13800138000");
    if (!post(network, apiBase + QStringLiteral("/api/v1/auth/send-code"), {{QStringLiteral("phone_num"), phone}}))
        return false;
    const auto tokens = post(network, apiBase + QStringLiteral("/api/v1/auth/login"),
                             {{QStringLiteral("identity_type"), QStringLiteral("phone")},
                              {QStringLiteral("identifier"), phone},
                              {QStringLiteral("code"), QStringLiteral("123456")}});
    if (!tokens || !tokens->contains(QStringLiteral("access_token")))
        return false;
    QSettings preferences(home + QStringLiteral("/.config/Vemora/Vemora.conf"), QSettings::IniFormat);
    preferences.setValue(QStringLiteral("prefs/USER_TERM_AGREED"), true);
    preferences.setValue(QStringLiteral("prefs/_ACCESS_TOKEN"), tokens->value(QStringLiteral("access_token")).toString());
    preferences.setValue(QStringLiteral("prefs/_REFRESH_TOKEN"),
                         tokens->value(QStringLiteral("refresh_token")).toString());
    preferences.sync();
    return preferences.status() == QSettings::NoError;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int runs = 9;
    double idleSeconds = 10;
    QString profile;
    const QStringList args = app.arguments();
    bool startSignedIn = false;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--signed-in")) {
            startSignedIn = true;
            continue;
        }
        if (i + 1 >= args.size())
            break;
        if (args[i] == QLatin1String("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QLatin1String("--home"))
            profile = args[i + 1];
        else if (args[i] == QLatin1String("--idle"))
            idleSeconds = args[i + 1].toDouble();
        ++i;
    }
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString program = bin.filePath(QStringLiteral("Vemora"));
    const QString minimal = bin.filePath(QStringLiteral("bench_startup_minimal"));
    QProcess backend;
    QTemporaryDir backendData, signedInHome;
    if (startSignedIn) {
        g_apiBase = startBackend(backend, bin.filePath(QStringLiteral("vemora-dev-backend")), backendData.path());
        if (g_apiBase.isEmpty() || !prepareSignedInHome(g_apiBase, signedInHome.path())) {
            QTextStream(stderr) << "bench_startup: could not sign in through the development backend\n";
            return 1;
        }
        profile = signedInHome.path();
    }
    const bool signedIn = !profile.isEmpty();
    QTextStream out(stdout);
    out << "load average at start: " << QString::fromUtf8(readProc(QStringLiteral("/proc/loadavg"))).section(' ', 0, 2)
        << "\n";

    std::vector<qint64> minimalMapped, appMapped, appHome, homeAfterMapped;
    bool engineMapped = false;
    for (int i = -1; i < runs; ++i) { // round -1 warms the file cache
        QTemporaryDir home;
        QProcess ref;
        const Run r = start(ref, minimal, home.path(), false);
        finish(ref);
        QProcess process;
        const Run a = start(process, program, signedIn ? profile : home.path(), signedIn);
        finish(process);
        if (i < 0)
            continue;
        if (r.mappedMs >= 0)
            minimalMapped.push_back(r.mappedMs);
        if (a.mappedMs >= 0)
            appMapped.push_back(a.mappedMs);
        if (a.homeMs >= 0) {
            appHome.push_back(a.homeMs);
            homeAfterMapped.push_back(a.homeMs - a.mappedMs);
        }
        engineMapped = engineMapped || a.engineMapped;
        out << "round " << i + 1 << ": minimal window " << r.mappedMs << " ms; Vemora window " << a.mappedMs
            << " ms, home tab " << a.homeMs << " ms\n";
        out.flush();
    }
    const qint64 m = median(minimalMapped), w = median(appMapped);
    out << "exec to window mapped, median of " << appMapped.size() << ": Vemora " << w << " ms, minimal window " << m
        << " ms (" << QString::number(m > 0 ? double(w) / double(m) : 0.0, 'f', 2) << "x)\n";
    if (signedIn)
        out << "exec to home tab drawn, median: " << median(appHome) << " ms (" << median(homeAfterMapped)
            << " ms after the window)\n";
    out << "web engine mapped when the window is: " << (engineMapped ? "yes" : "no") << "\n";

    // Idle: one more start, left alone on its first page for a while.
    QTemporaryDir home;
    QProcess process;
    const Run a = start(process, program, signedIn ? profile : home.path(), signedIn);
    if (a.mappedMs < 0) {
        finish(process);
        return 1;
    }
    const qint64 pid = process.processId();
    QThread::msleep(3000); // let start-up work settle (first network answers, pictures)
    const long long ticksBefore = cpuTicks(QStringLiteral("/proc/%1/stat").arg(pid));
    const auto switchesBefore = switchesByThread(pid);
    QElapsedTimer idle;
    idle.start();
    QThread::msleep(static_cast<unsigned long>(idleSeconds * 1000));
    const double seconds = double(idle.elapsed()) / 1000.0;
    const long long ticks = cpuTicks(QStringLiteral("/proc/%1/stat").arg(pid)) - ticksBefore;
    const auto switchesAfter = switchesByThread(pid);
    long long rssKb = 0;
    for (const QByteArray& line : readProc(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith("VmRSS:"))
            rssKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    const bool mediaLoaded = readProc(QStringLiteral("/proc/%1/maps").arg(pid)).contains("libgst");
    finish(process);
    out << "idle on " << (signedIn ? "the home tab" : "the first page") << " for " << seconds
        << " s: " << QString::number(100.0 * double(ticks) / double(::sysconf(_SC_CLK_TCK)) / seconds, 'f', 2)
        << " % of a core, resident " << QString::number(double(rssKb) / 1024.0, 'f', 1)
        << " MB, media framework loaded: " << (mediaLoaded ? "yes" : "no") << "\n";
    out << "thread wake-ups per second while idle (more than 0.2/s):\n";
    for (const auto& [name, after] : switchesAfter) {
        const auto before = switchesBefore.find(name);
        const double rate = double(after - (before != switchesBefore.end() ? before->second : 0)) / seconds;
        if (rate > 0.2)
            out << "  " << name << ": " << QString::number(rate, 'f', 1) << "\n";
    }
    return 0;
}
