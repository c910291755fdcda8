/*
 * Finds the application library, loads it, resolves its entry and calls it, stopping at the first
 * step that fails with a message for that step. A later step therefore never runs on a missing
 * file, an unloaded library or a null entry.
 */
#include "app_library.h"

#include <QDir>
#include <QFileInfo>

namespace vemora::host {

using AppEntry = int (*)(PluginRegistry*, QWidget*);

bool AppLibrary::start(const QString& folder, PluginRegistry* registry, QWidget* window)
{
    const QString path = QDir(folder).filePath(fileName());
    if (!QFileInfo::exists(path)) {
        m_error = QStringLiteral("the application library %1 is missing").arg(path);
        return false;
    }
    m_library = std::make_unique<QLibrary>(path);
    // Symbols of the application library stay private to it; the audio engine's
    // C functions are found in the executable.
    if (!m_library->load()) {
        m_error = QStringLiteral("cannot load the application library %1: %2").arg(path, m_library->errorString());
        return false;
    }
    // resolve() gives an untyped function pointer, so AppEntry has to match the signature the
    // library really exports; nothing checks it at run time.
    auto entry = reinterpret_cast<AppEntry>(m_library->resolve(entryName));
    if (!entry) {
        m_error = QStringLiteral("the application library %1 has no entry %2").arg(path, QLatin1String(entryName));
        return false;
    }
    const int status = entry(registry, window);
    if (status != 0) {
        m_error = QStringLiteral("the application library's entry failed with status %1").arg(status);
        return false;
    }
    return true;
}

} // namespace vemora::host
