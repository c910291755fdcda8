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

    vemora::host::AppDelegate delegate;
    vemora::host::MainWindow window;
    if (!window.setUp(QCoreApplication::applicationDirPath())) {
        QTextStream(stderr) << "Vemora: " << window.errorString() << "\n";
        return 1;
    }
    window.show();
    return app.exec();
}
