// Measures exec-to-window of the Vemora program: the time from starting the
// process until its window is shown (the program prints a line when started
// with VEMORA_STARTUP_PROBE set), and whether the web engine is mapped into
// the process by then. Runs each mode several times and prints the median.
//
//   bench_startup [runs]     (default 7; run from the build's bin folder)
//
// Modes: "lazy" is the program as built (the web engine is opened when a web
// page is first shown); "preloaded" puts the web engine library into the
// process at exec (LD_PRELOAD), which is what linking it into start-up costs.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

struct Run {
    qint64 ms = -1;
    bool engineMapped = false;
};

Run runOnce(const QString& program, const QString& preload)
{
    QTemporaryDir home;
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VEMORA_STARTUP_PROBE"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    // Nothing listens here: the backend calls fail at once and start-up goes on.
    env.insert(QStringLiteral("VEMORA_API_BASE_URL"), QStringLiteral("http://127.0.0.1:9"));
    if (!preload.isEmpty())
        env.insert(QStringLiteral("LD_PRELOAD"), preload);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    process.start(program, {});
    Run run;
    if (!process.waitForStarted(10000))
        return run;
    QByteArray out;
    while (process.state() == QProcess::Running && timer.elapsed() < 60000) {
        process.waitForReadyRead(100);
        out += process.readAllStandardOutput();
        if (out.contains("startup-probe: window shown")) {
            run.ms = timer.elapsed();
            QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
            if (maps.open(QIODevice::ReadOnly))
                run.engineMapped = maps.readAll().contains("libQt6WebEngineCore");
            break;
        }
    }
    process.kill();
    process.waitForFinished(5000);
    return run;
}

qint64 median(std::vector<qint64> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 7;
    const QDir bin(QCoreApplication::applicationDirPath());
    const QString program = bin.filePath(QStringLiteral("Vemora"));
    const QString engine = bin.filePath(QStringLiteral("libVemoraWebEngine.so"));
    QTextStream out(stdout);
    for (const auto& [mode, preload] : {std::pair{QStringLiteral("lazy"), QString()},
                                        std::pair{QStringLiteral("preloaded"), engine}}) {
        std::vector<qint64> times;
        bool mapped = false;
        runOnce(program, preload); // warm the file cache
        for (int i = 0; i < runs; ++i) {
            const Run r = runOnce(program, preload);
            if (r.ms >= 0)
                times.push_back(r.ms);
            mapped = mapped || r.engineMapped;
        }
        out << mode << ": exec-to-window median " << median(times) << " ms over " << times.size()
            << " runs; web engine mapped at the window: " << (mapped ? "yes" : "no") << "\n";
        out.flush();
    }
    return 0;
}
