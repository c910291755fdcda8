/*
 * Creates configured web views and wraps them in widgets with a progress bar and an error view.
 * UrlWebViewContent builds a WebViewContent, then a controller whose progress callback feeds it,
 * and hands that controller over for display. A failed load swaps the web view for the error view;
 * a retry or a new address swaps it back. First and later addresses pass the same web-address
 * check, while a retry reloads the address that the engine reported.
 */
#include "shared/widgets/web_view_content.h"

#include "platform/web_view.h"
#include "shared/services/platform_services.h"
#include "shared/widgets/paginator.h"
#include "utils/logger.h"
#include "utils/web_url.h"

#include <QProgressBar>
#include <QVBoxLayout>

namespace vemora {

namespace {
// Returns false without touching the controller when the check refuses the text, so the page
// already shown stays. The logged text is cut to 200 characters.
bool loadWebAddress(WebView* controller, const QString& url)
{
    if (!isValidWebUrl(url)) {
        log.w(QStringLiteral("[WebView] not a web address, not opened: ") + url.left(200));
        return false;
    }
    // StrictMode makes QUrl reject malformed text, where its default mode would try to repair it.
    return controller->loadUrl(QUrl(url, QUrl::StrictMode));
}
} // namespace

WebView* buildDefaultWebViewController(Container& container, QWidget* parent, std::function<void(int)> onProgress,
                                       const QString& url)
{
    WebView* controller = container.read(webViewFactoryProvider)->createWebView(parent);
    if (!controller)
        return nullptr;
    WebViewSettings settings;
    settings.javaScriptEnabled = true;
    settings.allowedSchemes = {QStringLiteral("http"), QStringLiteral("https")};
    settings.localContentCanAccessFileUrls = false;
    settings.localContentCanAccessRemoteUrls = false;
    controller->applySettings(settings);
    // The controller is also the context object, so the connection ends with it.
    if (onProgress)
        QObject::connect(controller, &WebView::progressChanged, controller, std::move(onProgress));
    QObject::connect(controller, &WebView::navigationRefused, controller, [](const QUrl& refused) {
        log.w(QStringLiteral("[WebView] navigation refused: ") + refused.scheme() + QStringLiteral(":…"));
    });
    // Loading comes after the settings and connections, so they already hold for the first page.
    loadWebAddress(controller, url);
    return controller;
}

WebViewContent::WebViewContent(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("WebViewContent"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_bar = new QProgressBar;
    m_bar->setObjectName(QStringLiteral("webProgress"));
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(2);
    m_bar->setAccessibleName(QStringLiteral("加载进度"));
    m_layout->addWidget(m_bar);
    // The filler takes the stretch until a web view arrives, which keeps the thin bar at the top.
    m_filler = new QWidget;
    m_layout->addWidget(m_filler, 1);
    // Runs after the layout has given the bar a parent; showing a parentless widget would open it
    // as a separate window.
    setProgress(0);
}

// Without a controller, or with one that has no widget, the filler stays and nothing is connected.
void WebViewContent::setController(WebView* controller)
{
    if (!controller || !controller->widget())
        return;
    if (m_filler) {
        m_layout->removeWidget(m_filler);
        m_filler->deleteLater();
        m_filler = nullptr;
    }
    m_layout->addWidget(controller->widget(), 1);
    m_controller = controller;
    connect(controller, &WebView::loadFailed, this, &WebViewContent::showLoadError);
}

bool WebViewContent::showsLoadError() const { return m_error && !m_error->isHidden(); }

void WebViewContent::showLoadError(const QUrl& url)
{
    // The query and user info are left out because they can carry credentials.
    log.w(QStringLiteral("[WebView] page not loaded: ") + url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo).left(200));
    m_failedUrl = url;
    if (!m_error) {
        // The error view is built once and reused, so its callback reads m_failedUrl at the time
        // of the tap instead of capturing the first address.
        QPointer<WebViewContent> self(this);
        m_error = new DefaultErrorIndicator(QStringLiteral("网络错误，请检查网络连接"), [self] {
            if (!self || !self->m_controller)
                return;
            // Copied first, so a failure reported during the new load can overwrite m_failedUrl
            // without changing the address in use.
            const QUrl again = self->m_failedUrl;
            self->hideLoadError();
            self->m_controller->loadUrl(again);
        });
        m_error->setObjectName(QStringLiteral("webLoadError"));
        m_layout->addWidget(m_error, 1);
    }
    // Both widgets have stretch 1 and would share the area if the web view stayed visible.
    if (m_controller && m_controller->widget())
        m_controller->widget()->hide();
    m_error->show();
}

void WebViewContent::hideLoadError()
{
    if (!m_error)
        return;
    m_error->hide();
    if (m_controller && m_controller->widget())
        m_controller->widget()->show();
}

void WebViewContent::setProgress(int percent)
{
    m_progress = percent;
    m_bar->setValue(percent);
    // At 99 the bar still shows, at 100 it hides, and a new load reporting a lower value brings it
    // back.
    m_bar->setVisible(percent < 100);
}

UrlWebViewContent::UrlWebViewContent(Container& container, const QString& url, QWidget* parent)
    : QWidget(parent), m_url(url)
{
    setObjectName(QStringLiteral("UrlWebViewContent"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_content = new WebViewContent;
    layout->addWidget(m_content);
    // The callback belongs to the controller, so it holds a guarded pointer and does nothing once
    // the content is gone.
    QPointer<WebViewContent> content(m_content);
    m_controller = buildDefaultWebViewController(container, m_content, [content](int percent) {
        if (content)
            content->setProgress(percent);
    }, url);
    m_content->setController(m_controller);
}

// Setting the same address again is no reload: it returns before the error view or the page is
// touched.
void UrlWebViewContent::setUrl(const QString& url)
{
    if (url == m_url)
        return;
    m_url = url;
    // The same view loads the new address; the progress follows its load.
    m_content->hideLoadError();
    if (m_controller)
        loadWebAddress(m_controller, url);
}

} // namespace vemora
