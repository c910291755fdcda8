#pragma once

#include <QLibrary>
#include <QString>

#include <memory>

class QWidget;

namespace vemora {
class PluginRegistry;
}

namespace vemora::host {

// Loads the application library from a folder and runs its entry.
class AppLibrary {
public:
    static QString fileName() { return QStringLiteral("libApp.so"); }
    static constexpr const char* entryName = "vemora_app_main";

    // Loads `folder`/libApp.so, resolves the entry and calls it with the registry
    // and the window. On failure returns false and sets errorString().
    bool start(const QString& folder, PluginRegistry* registry, QWidget* window);
    QString errorString() const { return m_error; }

private:
    std::unique_ptr<QLibrary> m_library;
    QString m_error;
};

} // namespace vemora::host
