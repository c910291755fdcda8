#include "engine_web_view.h"

#include <QQuickWindow>
#include <QTextStream>

#include <algorithm>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace vemora::host {

GuardedWebPage::GuardedWebPage(std::function<bool(const QUrl&, bool)> allow, QObject* parent)
    : QWebEnginePage(QWebEngineProfile::defaultProfile(), parent), m_allow(std::move(allow))
{
}

bool GuardedWebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame)
{
    if (m_allow(url, isMainFrame))
        return true;
    QTextStream(stderr) << "[WebView] navigation refused: " << url.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)
                        << "\n";
    emit refused(url);
    return false;
}

EngineWebView::EngineWebView(QWebEngineView* view)
    : WebView(view), m_view(view),
      m_page(new GuardedWebPage([this](const QUrl& url, bool mainFrame) { return allows(url, mainFrame); }, view))
{
    m_view->setPage(m_page);
    applySettings(m_settings);
    connect(m_page, &GuardedWebPage::refused, this, &WebView::navigationRefused);
    connect(m_page, &QWebEnginePage::loadStarted, this, [this] { setProgress(0); });
    connect(m_page, &QWebEnginePage::loadProgress, this, [this](int percent) { setProgress(percent); });
    // A finished load (also a failed one) ends the progress.
    connect(m_page, &QWebEnginePage::loadFinished, this, [this](bool) { setProgress(100); });
    // A load that failed (not one stopped or replaced by the next) is told, so
    // the application can show its own error view instead of the engine's page.
    connect(m_page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() == QWebEngineLoadingInfo::LoadFailedStatus)
            emit loadFailed(info.url());
    });
}

QWidget* EngineWebView::widget() const { return m_view; }

void EngineWebView::applySettings(const WebViewSettings& settings)
{
    m_settings = settings;
    QWebEngineSettings* s = m_page->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, settings.javaScriptEnabled);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, settings.localContentCanAccessFileUrls);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, settings.localContentCanAccessRemoteUrls);
}

bool EngineWebView::allows(const QUrl& url, bool mainFrame) const
{
    const QString scheme = url.scheme().toLower();
    if (m_settings.allowedSchemes.contains(scheme))
        return true;
    // Frames inside a page may be blank documents of the page itself.
    return !mainFrame && scheme == QLatin1String("about");
}

bool EngineWebView::loadUrl(const QUrl& url)
{
    if (!url.isValid() || !allows(url, true)) {
        emit navigationRefused(url);
        return false;
    }
    m_view->load(url);
    return true;
}

QUrl EngineWebView::url() const { return m_view->url(); }

void EngineWebView::setProgress(int percent)
{
    percent = std::clamp(percent, 0, 100);
    if (percent == m_progress)
        return;
    m_progress = percent;
    emit progressChanged(percent);
}

} // namespace vemora::host

vemora::WebView* vemora_create_web_view(QWidget* parent)
{
    // The engine's views draw through Qt Quick. With its default graphics
    // interface a view is a texture-based widget, which makes Qt rebuild the
    // native window it appears in for texture composition: a new window in
    // place of the main one (a maximised window comes back restored, for a
    // moment none is on screen). Qt Quick's software renderer draws the page
    // like any other widget, in the window as it is; set before the first
    // view, as it holds for every Qt Quick window made after it.
    static const bool softwareRendering = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    Q_UNUSED(softwareRendering);
    auto* view = new QWebEngineView(parent);
    return new vemora::host::EngineWebView(view);
}
