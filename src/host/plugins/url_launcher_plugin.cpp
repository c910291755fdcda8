#include "plugins/url_launcher_plugin.h"

#include "utils/next_signal.h"

#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

#include <optional>

namespace vemora::host {

namespace {

// Openers whose program has not ended yet. Deleting a QProcess kills its
// program, which by then may be the user's browser: a process object goes only
// after its program has ended, and one still running when the application
// ends is left to run.
QSet<QProcess*>& runningOpeners()
{
    static auto* running = new QSet<QProcess*>;
    return *running;
}

// One run of the opener with one address, answered once: by the opener's exit
// status, by its failure to start, or as opened when it is still running after
// the settle time.
class OpenerRun : public QObject {
    Q_OBJECT
public:
    OpenerRun(const QString& program, const QUrl& url, std::chrono::milliseconds settle)
    {
        auto* process = new QProcess;
        runningOpeners().insert(process);
        auto release = [process] {
            if (runningOpeners().remove(process))
                process->deleteLater();
        };
        process->setProgram(program);
        // The address is the one argument; no shell sees it.
        process->setArguments({url.toString(QUrl::FullyEncoded)});
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        connect(process, &QProcess::finished, this, [this, program](int code, QProcess::ExitStatus status) {
            const bool opened = status == QProcess::NormalExit && code == 0;
            if (!opened)
                QTextStream(stderr) << "[UrlLauncher] " << program << " could not open the address (exit status "
                                    << code << ")\n";
            answer(opened);
        });
        connect(process, &QProcess::errorOccurred, this, [this, program](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) {
                QTextStream(stderr) << "[UrlLauncher] " << program << " did not start\n";
                answer(false);
            }
        });
        connect(process, &QProcess::finished, process, release);
        connect(process, &QProcess::errorOccurred, process, [release](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                release();
        });
        QTimer::singleShot(settle, this, [this] { answer(true); });
        process->start();
    }

    std::optional<bool> result() const { return m_result; }

signals:
    void answered();

private:
    void answer(bool opened)
    {
        if (m_result)
            return;
        m_result = opened;
        emit answered();
    }

    std::optional<bool> m_result;
};

} // namespace

UrlLauncherPlugin::UrlLauncherPlugin(QString opener, std::chrono::milliseconds settle, QObject* parent)
    : UrlLauncher(parent), m_opener(std::move(opener)), m_settle(settle)
{
}

QCoro::Task<bool> UrlLauncherPlugin::openUrl(QUrl url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        co_return false;
    const QString program = m_opener.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("xdg-open")) : m_opener;
    // Without the opener, Qt's own way, whose answer is only that it started one.
    if (program.isEmpty())
        co_return QDesktopServices::openUrl(url);
    QPointer<OpenerRun> run = new OpenerRun(program, url, m_settle);
    if (!run->result())
        co_await nextSignal(run.data(), &OpenerRun::answered);
    if (!run)
        co_return false;
    const bool opened = run->result().value_or(false);
    run->deleteLater();
    co_return opened;
}

} // namespace vemora::host

#include "url_launcher_plugin.moc"
