/*
 * Places an app bar with an empty title above a web view for one address. The page keeps no web
 * state itself: its accessors forward to the UrlWebViewContent created in the constructor.
 */
#include "shared/pages/web_view_page.h"

#include "shared/core/router/app_router.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/web_view_content.h"

#include <QPointer>
#include <QVBoxLayout>

namespace vemora {

WebViewPage::WebViewPage(Container& container, AppRouter& router, const QString& url, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("WebViewPage"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Becomes null if the router goes first, making the bar's callback a no-op.
    QPointer<AppRouter> routerGuard(&router);
    layout->addWidget(new AppBar(QString(), [this, routerGuard] {
        if (routerGuard)
            routerGuard->remove(this);
    }));
    m_view = new UrlWebViewContent(container, url);
    // The layout gives the view to the page as a child, so it is deleted with it.
    layout->addWidget(m_view, 1);
}

QString WebViewPage::url() const { return m_view->url(); }
int WebViewPage::progress() const { return m_view->content()->progress(); }
WebView* WebViewPage::controller() const { return m_view->controller(); }
WebViewContent* WebViewPage::content() const { return m_view->content(); }

} // namespace vemora
