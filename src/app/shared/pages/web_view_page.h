#pragma once

#include "platform/web_view.h"

#include <QPointer>
#include <QWidget>

namespace vemora {

class AppRouter;
class Container;

class WebViewContent;

// A full page with an embedded web view for one web address.
class WebViewPage : public QWidget {
    Q_OBJECT
public:
    WebViewPage(Container& container, AppRouter& router, const QString& url, QWidget* parent = nullptr);

    QString url() const { return m_url; }
    int progress() const;
    WebView* controller() const { return m_controller; }
    WebViewContent* content() const { return m_content; }

private:
    QString m_url;
    WebViewContent* m_content;
    QPointer<WebView> m_controller;
};

} // namespace vemora
