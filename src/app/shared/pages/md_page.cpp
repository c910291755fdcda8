/*
 * Shows one bundled Markdown document below a title bar. The constructor builds the widgets and
 * leaves the reading to a zero timer, which calls readDocument and hands the text to the browser.
 * An unknown name or a resource that does not open yields an empty string, so the page stays blank
 * and nothing is raised.
 */
#include "shared/pages/md_page.h"

#include "shared/core/router/app_router.h"
#include "shared/widgets/app_bar.h"
#include "utils/logger.h"

#include <QFile>
#include <QPointer>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

namespace vemora {

const QStringList& MdPage::documentNames()
{
    static const QStringList names{QStringLiteral("user_agreement"), QStringLiteral("privacy_policy"),
                                   QStringLiteral("dubbing_package_agreement")};
    return names;
}

QString MdPage::readDocument(const QString& name)
{
    // The name comes from a route and never becomes a path of its own.
    if (!documentNames().contains(name)) {
        // At most 80 characters are logged, since a name taken from a route can be long.
        log.w(QStringLiteral("[MdPage] no such document: ") + name.left(80));
        return {};
    }
    QFile file(QStringLiteral(":/assets/md/") + name + QStringLiteral(".md"));
    if (!file.open(QIODevice::ReadOnly)) {
        log.w(QStringLiteral("[MdPage] document missing from the resources: ") + name);
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

MdPage::MdPage(AppRouter& router, const QString& title, const QString& name, QWidget* parent)
    : QWidget(parent), m_title(title), m_name(name)
{
    setObjectName(QStringLiteral("MdPage"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Null once the router is gone, so a late tap on the bar does nothing.
    QPointer<AppRouter> routerGuard(&router);
    layout->addWidget(new AppBar(title, [this, routerGuard] {
        if (routerGuard)
            routerGuard->remove(this);
    }));
    m_browser = new QTextBrowser;
    m_browser->setObjectName(QStringLiteral("mdBrowser"));
    // A clicked link does not replace the document in the browser.
    m_browser->setOpenLinks(false);
    m_browser->setAccessibleName(title.isEmpty() ? QStringLiteral("文档") : title);
    m_browser->document()->setDocumentMargin(16);
    layout->addWidget(m_browser, 1);

    // Read after the page is in place; shown only while the page still is.
    QPointer<MdPage> guard(this);
    // With `this` as context, Qt drops the call if the page is destroyed before the timer fires.
    QTimer::singleShot(0, this, [guard, name] {
        if (!guard)
            return;
        guard->m_text = readDocument(name);
        guard->m_browser->setMarkdown(guard->m_text);
    });
}

} // namespace vemora
