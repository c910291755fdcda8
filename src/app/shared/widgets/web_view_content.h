#pragma once

#include "platform/web_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QProgressBar;
class QVBoxLayout;

namespace vemora {

class Container;


// The one place a web view is configured: JavaScript on, only http(s)
// navigations followed, no file or remote access for local content, no
// channel into the application; progress reported as a percentage. Starts
// loading `url` when it is a web address (anything else is refused and
// logged). Null when the host has no web view.
WebView* buildDefaultWebViewController(Container& container, QWidget* parent, std::function<void(int)> onProgress,
                                       const QString& url);

// A web view under a thin progress bar that shows while the load is below 100.
class WebViewContent : public QWidget {
    Q_OBJECT
public:
    explicit WebViewContent(QWidget* parent = nullptr);

    // Puts the controller's view in place (null: an empty area).
    void setController(WebView* controller);
    void setProgress(int percent);
    int progress() const { return m_progress; }
    QProgressBar* progressBar() const { return m_bar; }

    // The application's error view with "重试" in place of the engine's own
    // error page (white, whatever the theme) when a page cannot be loaded;
    // "重试" loads the address again. A new address hides it.
    bool showsLoadError() const;
    void hideLoadError();

private:
    void showLoadError(const QUrl& url);
    QVBoxLayout* m_layout;
    QProgressBar* m_bar;
    QWidget* m_filler = nullptr;
    QWidget* m_error = nullptr;
    QPointer<WebView> m_controller;
    QUrl m_failedUrl;
    int m_progress = 0;
};

// Shows one address and loads a new one in the same view when it changes.
class UrlWebViewContent : public QWidget {
    Q_OBJECT
public:
    UrlWebViewContent(Container& container, const QString& url, QWidget* parent = nullptr);

    void setUrl(const QString& url);
    QString url() const { return m_url; }
    WebView* controller() const { return m_controller; }
    WebViewContent* content() const { return m_content; }

private:
    QString m_url;
    WebViewContent* m_content;
    QPointer<WebView> m_controller;
};

} // namespace vemora
