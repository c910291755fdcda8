#include "shared/pages/web_view_page.h"

#include "shared/core/router/app_router.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/web_view_content.h"

#include <QVBoxLayout>

namespace vemora {

WebViewPage::WebViewPage(Container& container, AppRouter& router, const QString& url, QWidget* parent)
    : QWidget(parent), m_url(url)
{
    setObjectName(QStringLiteral("WebViewPage"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    QPointer<AppRouter> routerGuard(&router);
    layout->addWidget(new AppBar(QString(), [this, routerGuard] {
        if (routerGuard)
            routerGuard->remove(this);
    }));
    m_content = new WebViewContent;
    layout->addWidget(m_content, 1);
    QPointer<WebViewContent> content(m_content);
    m_controller = buildDefaultWebViewController(container, m_content, [content](int percent) {
        if (content)
            content->setProgress(percent);
    }, url);
    m_content->setController(m_controller);
}

int WebViewPage::progress() const { return m_content->progress(); }

} // namespace vemora
