#include "plugins/web_view_plugin.h"

#include <QCoreApplication>
#include <QDir>
#include <QOpenGLContext>
#include <QTextStream>

// Qt's global share context, the one Qt::AA_ShareOpenGLContexts makes while the
// application object is built (exported by QtGui; its declaration is private).
void qt_gl_set_global_share_context(QOpenGLContext* context);
QOpenGLContext* qt_gl_global_share_context();

namespace vemora::host {

namespace {
// The web engine looks for Qt's global share context when its library is
// loaded, and warns when there is none. Its views draw with Qt Quick's
// software renderer (see the engine library) and the engine then makes no use
// of OpenGL: the context is never made current, so it is left uncreated and
// no GL driver is loaded for it.
void ensureSharedGLContext()
{
    if (qt_gl_global_share_context())
        return;
    auto* context = new QOpenGLContext(qApp);
    context->setFormat(QSurfaceFormat::defaultFormat());
    qt_gl_set_global_share_context(context);
}
} // namespace

WebViewPlugin::WebViewPlugin(QString libraryPath, QObject* parent)
    : WebViewFactory(parent), m_libraryPath(std::move(libraryPath))
{
}

bool WebViewPlugin::loadEngine()
{
    if (m_tried)
        return m_create != nullptr;
    m_tried = true;
    ensureSharedGLContext();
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
