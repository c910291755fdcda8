#pragma once

#include "platform/web_view.h"

#include <QWidget>

namespace vemora {

class AppRouter;
class Container;
class UrlWebViewContent;
class WebViewContent;

// A full page with an embedded web view for one web address.
class WebViewPage : public QWidget {
    Q_OBJECT
public:
    WebViewPage(Container& container, AppRouter& router, const QString& url, QWidget* parent = nullptr);

    QString url() const;
    int progress() const;
    WebView* controller() const;
    WebViewContent* content() const;

private:
    UrlWebViewContent* m_view;
};

} // namespace vemora
