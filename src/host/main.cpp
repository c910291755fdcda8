#include "app_delegate.h"
#include "main_window.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char* argv[])
{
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
