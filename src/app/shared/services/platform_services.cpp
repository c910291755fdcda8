/*
 * Picks the URL opener and web view factory from the host's plugin registry, or a substitute when
 * the registry has none. Consumers therefore get a usable object either way and learn of the gap
 * from a false or null result.
 */
#include "shared/services/platform_services.h"

#include "shared/providers/global_providers.h"
#include "utils/logger.h"

namespace vemora {

namespace {

class AbsentUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> openUrl(QUrl url) override
    {
        log.w(QStringLiteral("[UrlLauncher] the host cannot open addresses; not opened: ") + url.toString());
        co_return false;
    }
};

class AbsentWebViewFactory : public WebViewFactory {
public:
    WebView* createWebView(QWidget*) override
    {
        log.w(QStringLiteral("[WebView] the host has no web view"));
        return nullptr;
    }
};

// A plugin of the registry, borrowed for as long as the registry lives.
template<typename T>
std::shared_ptr<T> borrowed(Container& c, const QString& key)
{
    auto registry = c.read(pluginRegistryProvider);
    if (T* plugin = registry->get<T>(key))
        return std::shared_ptr<T>(registry, plugin);
    return nullptr;
}

} // namespace

const Provider<UrlLauncher> urlLauncherProvider{"urlLauncherProvider", [](Container& c) -> std::shared_ptr<UrlLauncher> {
    if (auto launcher = borrowed<UrlLauncher>(c, plugin_keys::urlLauncher))
        return launcher;
    log.w(QStringLiteral("[UrlLauncher] the host has no URL opener"));
    return std::make_shared<AbsentUrlLauncher>();
}};

const Provider<WebViewFactory> webViewFactoryProvider{
    "webViewFactoryProvider", [](Container& c) -> std::shared_ptr<WebViewFactory> {
        if (auto factory = borrowed<WebViewFactory>(c, plugin_keys::webView))
            return factory;
        // Nothing is logged here; the warning comes with each createWebView call, whose null
        // result callers must handle.
        return std::make_shared<AbsentWebViewFactory>();
    }};

} // namespace vemora
