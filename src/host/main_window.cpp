#include "main_window.h"

#include "register_host_plugins.h"

#include "platform/window_close_guard.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace vemora::host {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    resize(initialWindowSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

MainWindow::~MainWindow()
{
    // Members outlive the body of this destructor, but the window's children
    // would only go in the QWidget base destructor, after m_registry: the
    // application's services would then release plugins that are gone. The
    // children go here, newest first, so the view goes before the container
    // that its pages read.
    const QObjectList kids = children();
    for (auto it = kids.crbegin(); it != kids.crend(); ++it) {
        QObject* child = *it;
        if (children().contains(child)) // an earlier deletion may have taken it along
            delete child;
    }
}

bool MainWindow::setUp(const QString& appFolder)
{
    // Only the size: the window manager places a window that names no place
    // of its own, with its title bar on the screen.
    const QSize size = this->size();
    registerHostPlugins(m_registry, this);
    // The window manager draws the title bar here; the title text stays empty
    // until the application names the window.
    setWindowTitle(QString());
    setMinimumSize(minimumWindowSize);
    setMaximumSize(maximumWindowSize);
    const bool started = m_app.start(appFolder, &m_registry, this);
    // Installing the application's view leaves the window's size as it was.
    resize(size);
    return started;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (auto* guard = m_registry.get<WindowCloseGuard>(WindowCloseGuard::key); guard && !guard->mayCloseWindow()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace vemora::host
