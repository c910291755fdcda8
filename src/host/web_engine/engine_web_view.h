/*
 * Declares a web view built on Qt WebEngine and an exported function that returns one as a WebView
 * pointer. The view keeps its settings and load percentage in members, so their getters return
 * stored values and do not ask the engine. Navigations are put to a callback held by the page.
 */
#pragma once

#include "platform/web_view.h"

#include <QWebEnginePage>

#include <functional>

class QWebEngineView;

namespace vemora::host {

// A page that follows only the navigations its owner allows.
class GuardedWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    GuardedWebPage(std::function<bool(const QUrl&, bool mainFrame)> allow, QObject* parent);

signals:
    void refused(const QUrl& url);

protected:
    // Qt WebEngine calls this before it follows a navigation, and a false return cancels it.
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

private:
    std::function<bool(const QUrl&, bool)> m_allow;
};

// A web view on QWebEngineView.
class EngineWebView : public WebView {
    Q_OBJECT
public:
    explicit EngineWebView(QWebEngineView* view);

    QWidget* widget() const override;
    void applySettings(const WebViewSettings& settings) override;
    WebViewSettings settings() const override { return m_settings; }
    bool loadUrl(const QUrl& url) override;
    QUrl url() const override;
    int progress() const override { return m_progress; }

private:
    bool allows(const QUrl& url, bool mainFrame) const;
    void setProgress(int percent);
    QWebEngineView* m_view;
    GuardedWebPage* m_page;
    WebViewSettings m_settings;
    int m_progress = 0;
};

} // namespace vemora::host

extern "C" Q_DECL_EXPORT vemora::WebView* vemora_create_web_view(QWidget* parent);
