#include "app_delegate.h"
#include "main_window.h"

#include <QApplication>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    // The web view plugin's engine shares OpenGL contexts with the window;
    // this must be set before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vemora"));
    QCoreApplication::setApplicationName(QStringLiteral("Vemora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VEMORA_VERSION));

    int status = 0;
    {
        vemora::host::AppDelegate delegate;
        vemora::host::MainWindow window;
        if (!window.setUp(QCoreApplication::applicationDirPath())) {
            QTextStream(stderr) << "Vemora: " << window.errorString() << "\n";
            return 1;
        }
        window.show();
        if (qEnvironmentVariableIsSet("VEMORA_STARTUP_PROBE")) {
            // The start-up benchmark waits for this line.
            QTimer::singleShot(0, &window, [] {
                std::fputs("startup-probe: window shown\n", stdout);
                std::fflush(stdout);
            });
        }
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
