#pragma once

#include "app_library.h"

#include "platform/plugin_registry.h"

#include <QSize>
#include <QWidget>

namespace vemora::host {

// The one main window of the program.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize minimumWindowSize{375, 667};
    static constexpr QSize maximumWindowSize{1000, 10000};
    static constexpr QSize initialWindowSize{414, 800};

    explicit MainWindow(QWidget* parent = nullptr);
    // The application's view and everything it holds (the container with its
    // services) go before the plugins they use.
    ~MainWindow() override;

    // Registers the platform plugins, loads the application library from
    // `appFolder` and starts it inside this window without changing the
    // window's size; its place is left to the window manager. Returns false
    // with errorString() set when the library or its entry is missing.
    bool setUp(const QString& appFolder);

    QString errorString() const { return m_app.errorString(); }
    PluginRegistry& registry() { return m_registry; }

protected:
    // The application may keep the window open to ask about unsaved work
    // first; it closes the window again once the user has answered.
    void closeEvent(QCloseEvent* event) override;

private:
    PluginRegistry m_registry;
    AppLibrary m_app;
};

} // namespace vemora::host
