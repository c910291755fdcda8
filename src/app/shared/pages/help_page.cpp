/*
 * Shows two tutorial tabs over a single web view. m_selectedTab is the one source of truth: a
 * toggled button or a caller of selectTab sets it, and refresh then brings the buttons and the web
 * address in line with it. A change of the server settings runs refresh as well, so the address
 * follows links that arrive late.
 */
#include "shared/pages/help_page.h"

#include "config/app_config.h"
#include "shared/core/router/app_router.h"
#include "shared/providers/app_setting_provider.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/web_view_content.h"
#include "utils/web_url.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemora {

namespace {
QPushButton* makeTab(const QString& label, const QString& objectName)
{
    auto* tab = new QPushButton(label);
    tab->setObjectName(objectName);
    tab->setProperty("helpTab", true);
    tab->setCheckable(true);
    tab->setCursor(Qt::PointingHandCursor);
    tab->setFocusPolicy(Qt::StrongFocus);
    tab->setAccessibleName(label + QStringLiteral(" 教程"));
    return tab;
}
} // namespace

HelpPage::HelpPage(Container& container, AppRouter& router, HelpTutorialTab initialTab, QWidget* parent)
    : QWidget(parent), m_container(container), m_selectedTab(initialTab)
{
    setObjectName(QStringLiteral("HelpPage"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Guarded because the bar's callback may run after the router is gone; a tap then does
    // nothing.
    QPointer<AppRouter> routerGuard(&router);
    layout->addWidget(new AppBar(QStringLiteral("使用教程"), [this, routerGuard] {
        if (routerGuard)
            routerGuard->remove(this);
    }));

    auto* tabs = new QHBoxLayout;
    tabs->setContentsMargins(0, 0, 0, 0);
    tabs->setSpacing(0);
    m_vemoraTab = makeTab(QStringLiteral("Vemora"), QStringLiteral("vemoraTab"));
    m_lumbixTab = makeTab(QStringLiteral("Lumbix"), QStringLiteral("lumbixTab"));
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(m_vemoraTab);
    group->addButton(m_lumbixTab);
    tabs->addWidget(m_vemoraTab, 1);
    tabs->addWidget(m_lumbixTab, 1);
    layout->addLayout(tabs);
    // The state change, not the click: assistive technology toggles the tab.
    connect(m_vemoraTab, &QPushButton::toggled, this, [this](bool on) {
        // The comparison stops a loop: refresh checks the button of the tab already selected,
        // which fires toggled again.
        if (on && m_selectedTab != HelpTutorialTab::vemora)
            selectTab(HelpTutorialTab::vemora);
    });
    connect(m_lumbixTab, &QPushButton::toggled, this, [this](bool on) {
        if (on && m_selectedTab != HelpTutorialTab::lumbix)
            selectTab(HelpTutorialTab::lumbix);
    });

    // Created before the first refresh, which sets its address.
    m_web = new UrlWebViewContent(container, currentUrl());
    layout->addWidget(m_web, 1);

    // The links may arrive or change while the page is open.
    connect(container.read(appSettingProvider).get(), &Notifier::stateChanged, this, [this] { refresh(); });
    refresh();
}

QString HelpPage::currentUrl() const
{
    const AppSetting& setting = m_container.read(appSettingProvider)->state();
    // A link that isValidWebUrl refuses is replaced by the home page, so the view has an address
    // even without usable settings.
    const QString link = m_selectedTab == HelpTutorialTab::lumbix ? setting.lumbixHelpLink : setting.appHelpLink;
    return isValidWebUrl(link) ? link : AppConfig::homePageUrl();
}

void HelpPage::selectTab(HelpTutorialTab tab)
{
    // Set before refresh, as the toggled handlers compare against it.
    m_selectedTab = tab;
    refresh();
}

void HelpPage::refresh()
{
    // An exclusive group ignores unchecking its checked button, so on a switch from vemora to
    // lumbix this line has no effect; checking the lumbix button below is what releases the other.
    m_vemoraTab->setChecked(m_selectedTab == HelpTutorialTab::vemora);
    m_lumbixTab->setChecked(m_selectedTab == HelpTutorialTab::lumbix);
    m_web->setUrl(currentUrl());
}

} // namespace vemora
