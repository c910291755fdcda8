#include "app_delegate.h"
#include "main_window.h"
#include "single_instance.h"

#include <QApplication>
#include <QTextStream>
#include <QWindow>

#include <cstdio>

namespace {

// With VEMORA_STARTUP_PROBE set, prints a line when the window is first on
// screen and when the home tab is first drawn; the start-up benchmark waits for them.
class StartupProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!m_mapped && event->type() == QEvent::Expose) {
            if (auto* window = qobject_cast<QWindow*>(watched); window && window->isExposed())
                report(m_mapped, "window mapped");
        } else if (!m_home && event->type() == QEvent::Paint && insideHomePage(watched)) {
            report(m_home, "home drawn");
        }
        if (m_mapped && m_home)
            qApp->removeEventFilter(this);
        return false;
    }

private:
    // The home page itself may never be painted: its children cover it.
    static bool insideHomePage(QObject* object)
    {
        for (; object; object = object->parent())
            if (object->objectName() == QLatin1String("HomePage"))
                return true;
        return false;
    }
    static void report(bool& flag, const char* what)
    {
        flag = true;
        std::fprintf(stdout, "startup-probe: %s\n", what);
        std::fflush(stdout);
    }
    bool m_mapped = false;
    bool m_home = false;
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("VEMORA_STARTUP_PROBE"))
        app.installEventFilter(new StartupProbe(&app));
    QCoreApplication::setOrganizationName(QStringLiteral("Vemora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vemora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEMORA_VERSION));

    // A second start brings the running copy to the front instead.
    using vemora::host::SingleInstance;
    SingleInstance instance(SingleInstance::defaultFolder(), SingleInstance::defaultKey());
    switch (instance.claim()) {
    case SingleInstance::Role::primary: break;
    case SingleInstance::Role::handedOver: return 0;
    case SingleInstance::Role::unanswered:
        QTextStream(stderr) << "Vemora: another copy is running and does not answer (" << instance.lockPath()
                            << ")\n";
        return 1;
    }

    int status = 0;
    {
        vemora::host::AppDelegate delegate;
        vemora::host::MainWindow window;
        if (!window.setUp(QCoreApplication::applicationDirPath())) {
            QTextStream(stderr) << "Vemora: " << window.errorString() << "\n";
            return 1;
        }
        QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                         [&window] { SingleInstance::bringToFront(&window); });
        window.show();
        status = app.exec();
    }
    // The window took the app's services with it. Those handed to
    // deleteLater() (the API client with its network thread) go now, before
    // the application object, instead of never: a network thread still
    // running while the process exits can crash the exit.
    for (int round = 0; round < 4; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return status;
}
