#include "plugins/web_view_plugin.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

namespace vemora::host {

WebViewPlugin::WebViewPlugin(QString libraryPath, QObject* parent)
    : WebViewFactory(parent), m_libraryPath(std::move(libraryPath))
{
}

bool WebViewPlugin::loadEngine()
{
    if (m_tried)
        return m_create != nullptr;
    m_tried = true;
    const QString path = m_libraryPath.isEmpty()
        ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("lib%1.so").arg(QLatin1String(libraryName)))
        : m_libraryPath;
    m_library.setFileName(path);
    if (!m_library.load()) {
        QTextStream(stderr) << "[WebView] the web engine cannot be loaded: " << m_library.errorString() << "\n";
        return false;
    }
    m_create = reinterpret_cast<Create>(m_library.resolve(entryName));
    if (!m_create)
        QTextStream(stderr) << "[WebView] the web engine library has no entry: " << m_library.errorString() << "\n";
    return m_create != nullptr;
}

WebView* WebViewPlugin::createWebView(QWidget* parent)
{
    if (!loadEngine())
        return nullptr;
    return m_create(parent);
}

} // namespace vemora::host
