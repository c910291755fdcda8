#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace vemora {

// How a web view behaves; set before the first load.
struct WebViewSettings {
    bool javaScriptEnabled = true;
    // Navigations (the first load and every one the page starts) to another
    // scheme are refused.
    QStringList allowedSchemes{QStringLiteral("http"), QStringLiteral("https")};
    // Whether content loaded from a local file may reach file or remote addresses.
    bool localContentCanAccessFileUrls = false;
    bool localContentCanAccessRemoteUrls = false;

    bool operator==(const WebViewSettings&) const = default;
};

// One embedded web view: the widget that shows the page and its controller.
// The controller is a child of the widget: deleting the widget deletes both.
class WebView : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WebView() override = default;

    virtual QWidget* widget() const = 0;
    virtual void applySettings(const WebViewSettings& settings) = 0;
    virtual WebViewSettings settings() const = 0;
    // Starts loading `url`; false (and nothing loaded) when its scheme is not allowed.
    virtual bool loadUrl(const QUrl& url) = 0;
    // The address on show.
    virtual QUrl url() const = 0;
    // Load progress of the current page, 0 to 100.
    virtual int progress() const = 0;

signals:
    void progressChanged(int percent);
    // A navigation the settings do not allow was refused.
    void navigationRefused(const QUrl& url);
    // The page at `url` could not be loaded (no connection, no such host, ...);
    // the engine would show an error page of its own in its place.
    void loadFailed(const QUrl& url);
};

// Makes web views. The web engine behind them is loaded on the first call.
class WebViewFactory : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~WebViewFactory() override = default;

    // A new view as a child of `parent`; null (logged) when the web engine
    // cannot be loaded.
    virtual WebView* createWebView(QWidget* parent) = 0;
};

} // namespace vemora
