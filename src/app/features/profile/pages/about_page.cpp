/*
 * Builds a scrolling page with the version, an update row, contact text and two document links,
 * and fills in the version and the update result later. The constructor creates both value labels
 * before the first render() and queues loadCurrentVersion() and checkForUpdates() for the event
 * loop. These coroutines store what they find in the members and call render(), which copies it
 * into the labels. A click on the update row runs the same check again through
 * handleUpdateClick(), which ends in the update dialog or a toast.
 */
#include "features/profile/pages/about_page.h"

#include "config/app_config.h"
#include "features/profile/widgets/account_widgets.h"
#include "shared/core/api_client.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/page_guard.h"
#include "shared/providers/global_providers.h"
#include "shared/services/app_preferences.h"
#include "shared/services/store_launcher.h"
#include "shared/services/toast_service.h"
#include "shared/services/upgrade_api_service.h"
#include "shared/services/upgrade_checker.h"
#include "shared/widgets/update_dialog.h"
#include "utils/logger.h"
#include "utils/platform_utils.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace vemora {

namespace {

QFrame* divider()
{
    auto* line = new QFrame;
    line->setObjectName(QStringLiteral("accountDivider"));
    line->setFixedHeight(1);
    return line;
}

QPushButton* linkButton(const QString& text, const QString& objectName)
{
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setProperty("buttonStyle", QStringLiteral("primaryLink"));
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    return button;
}

} // namespace

AboutPage::AboutPage(AppRouter& router, QWidget* parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("AboutPage"));
    Container& c = router.container();
    // The checker and its service are made for this page; the client, the preferences and the
    // store launcher come from the container.
    auto api = std::make_shared<UpgradeApiService>(c.read(apiClientProvider));
    m_checker = std::make_unique<UpgradeChecker>(api, c.read(appPreferencesProvider),
                                                 c.read(storeLauncherProvider)->storePageUrl());

    auto* body = buildAccountPageFrame(this, router, QStringLiteral("关于Vemora"));
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("aboutScroll"));
    scroll->setAccessibleName(QStringLiteral("关于Vemora"));
    scroll->setFocusPolicy(Qt::NoFocus); // its entries take the keyboard; it follows them
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 32, 16, 0);
    column->setSpacing(0);

    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("aboutLogo"));
    logo->setFixedSize(88, 88);
    logo->setScaledContents(true);
    logo->setPixmap(QPixmap(QStringLiteral(":/assets/images/logo.png")));
    logo->setAccessibleName(QStringLiteral("Vemora"));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    auto* name = new QLabel(QStringLiteral("Vemora"));
    name->setObjectName(QStringLiteral("aboutAppName"));
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addSpacing(24);

    // Both value labels are kept as members because the coroutines fill them after the constructor
    // has returned.
    m_versionValue = new QLabel;
    m_versionValue->setObjectName(QStringLiteral("currentVersion"));
    column->addWidget(divider());
    column->addWidget(buildRow(QStringLiteral("当前版本"), m_versionValue));

    m_updateValue = new QLabel;
    // A QLabel otherwise guesses whether its text is rich text, and this text can be a version
    // string taken from the check result.
    m_updateValue->setTextFormat(Qt::PlainText);
    m_updateValue->setObjectName(QStringLiteral("updateText"));
    auto* updateRow = new QPushButton;
    updateRow->setObjectName(QStringLiteral("updateRow"));
    updateRow->setProperty("buttonStyle", QStringLiteral("listRow"));
    updateRow->setAccessibleName(QStringLiteral("版本更新"));
    updateRow->setCursor(Qt::PointingHandCursor);
    // The Tab key reaches the row, but a mouse click does not move the focus to it.
    updateRow->setFocusPolicy(Qt::TabFocus);
    auto* updateLayout = new QHBoxLayout(updateRow);
    updateLayout->setContentsMargins(0, 0, 0, 0);
    updateLayout->addWidget(buildRow(QStringLiteral("版本更新"), m_updateValue));
    passClicksToButton(updateRow);
    connect(updateRow, &QPushButton::clicked, this, [this] {
        detach(handleUpdateClick());
    });
    column->addWidget(divider());
    column->addWidget(updateRow);

    auto* account = new QLabel(QStringLiteral("Dorezeduz"));
    column->addWidget(divider());
    column->addWidget(buildRow(QStringLiteral("微信公众号"), account));
    column->addWidget(divider());
    column->addSpacing(40);

    auto* contact = new QLabel(QStringLiteral("联系我们\n邮箱：") + AppConfig::contactEmail());
    contact->setObjectName(QStringLiteral("contactText"));
    contact->setTextFormat(Qt::PlainText);
    contact->setAlignment(Qt::AlignCenter);
    column->addWidget(contact);
    column->addSpacing(40);

    auto* links = new QHBoxLayout;
    links->setSpacing(0);
    links->addStretch();
    auto* agreement = linkButton(QStringLiteral("《用户使用协议》"), QStringLiteral("agreementLink"));
    links->addWidget(agreement);
    links->addWidget(new QLabel(QStringLiteral("及")));
    auto* privacy = linkButton(QStringLiteral("《隐私政策》"), QStringLiteral("privacyLink"));
    links->addWidget(privacy);
    links->addStretch();
    column->addLayout(links);
    // The QPointer turns null once the router is destroyed, and openDocument then does nothing.
    QPointer<AppRouter> routerGuard(&router);
    // Both links open the same route and differ only in the name and title they pass.
    auto openDocument = [routerGuard](const QString& name, const QString& title) {
        if (!routerGuard)
            return;
        detach(routerGuard->push(QStringLiteral("markdown"),
                                      RouteArgs{{}, {{QStringLiteral("title"), title}}, {{QStringLiteral("name"), name}}}));
    };
    connect(agreement, &QPushButton::clicked, this,
            [openDocument] { openDocument(QStringLiteral("user_agreement"), QStringLiteral("用户使用协议")); });
    connect(privacy, &QPushButton::clicked, this,
            [openDocument] { openDocument(QStringLiteral("privacy_policy"), QStringLiteral("隐私政策")); });
    column->addSpacing(20);

    auto* publisher = new QLabel(AppConfig::publisherLine());
    publisher->setObjectName(QStringLiteral("publisherLine"));
    publisher->setTextFormat(Qt::PlainText);
    publisher->setProperty("textRole", QStringLiteral("subdued"));
    publisher->setProperty("textSize", QStringLiteral("small"));
    column->addWidget(publisher, 0, Qt::AlignHCenter);
    column->addSpacing(50);
    // Takes up the spare height of a tall window, so the content stays at the top.
    column->addStretch();
    scroll->setWidget(content);
    body->addWidget(scroll, 1);
    // Has to follow the creation of both value labels, which render() uses without a null check.
    render();

    // After the first frame: the version and the first check, neither awaited.
    PageGuard self(this, m_router);
    // With the page as context object, Qt drops the call if the page is destroyed before the timer
    // fires.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        detach(self->loadCurrentVersion());
        detach(self->checkForUpdates());
    });
}

// Defined here, where UpgradeChecker is a complete type, as the unique_ptr needs in order to
// delete it.
AboutPage::~AboutPage() = default;

// Puts the title at the left and the given label at the right, with the stretch between them. The
// label becomes a child of the row, so the row deletes it. A textRole set before the call is kept;
// otherwise the label is subdued.
QWidget* AboutPage::buildRow(const QString& title, QLabel* value)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 14, 0, 14);
    layout->addWidget(new QLabel(title));
    layout->addStretch();
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setTextFormat(Qt::PlainText);
    if (!value->property("textRole").isValid())
        value->setProperty("textRole", QStringLiteral("subdued"));
    layout->addWidget(value);
    return row;
}

// Shows the members as they are now, so a coroutine changes them first and calls this afterwards.
// Repeated calls do no harm.
void AboutPage::render()
{
    m_versionValue->setText(m_currentVersion);
    m_updateValue->setText(m_updateText);
    const QString role = m_hasUpdate ? QStringLiteral("primary") : QStringLiteral("subdued");
    // A style sheet rule that depends on a property is not evaluated again when the property
    // changes, so the label is unpolished and polished, and only when the role differs.
    if (m_updateValue->property("textRole").toString() != role) {
        m_updateValue->setProperty("textRole", role);
        m_updateValue->style()->unpolish(m_updateValue);
        m_updateValue->style()->polish(m_updateValue);
    }
}

// Fills in the version row. If the lookup throws, the error is logged and the row keeps its
// earlier text, which is empty at first.
QCoro::Task<> AboutPage::loadCurrentVersion()
{
    PageGuard self(this, m_router);
    // Kept in a local for the whole wait, because getAppVersion() is given only the raw pointer.
    auto registry = m_router.container().read(pluginRegistryProvider);
    QString version;
    try {
        version = co_await PlatformUtils::getAppVersion(registry.get());
    } catch (const std::exception& error) {
        log.d(QStringLiteral("获取当前版本失败: ") + QString::fromUtf8(error.what()));
        co_return;
    }
    if (!self)
        co_return;
    m_currentVersion = version;
    render();
}

// Runs one check at a time: a call made during a running check returns at once and leaves the
// result to the first one.
QCoro::Task<> AboutPage::checkForUpdates()
{
    if (m_isChecking)
        co_return;
    PageGuard self(this, m_router);
    m_isChecking = true;
    render();
    const ApiResult<UpgradeInfo> result = co_await m_checker->checkForUpdate();
    if (!self)
        co_return;
    // Reset for success and failure alike, but after the guard test, since the member goes away
    // with the page.
    m_isChecking = false;
    // A failed check leaves the text, the flag and the info of the last successful one in place.
    if (result.isOk()) {
        m_upgradeInfo = result.value();
        m_hasUpdate = result.value().hasUpdate;
        // With an update to 2.1.0 the row shows "2.1.0" in the primary role; without one it shows
        // the fixed text, subdued.
        m_updateText = m_hasUpdate ? result.value().latestVersion : QStringLiteral("无新版本");
    }
    render();
}

// Answers a click with a new check. While another check runs, the click only shows a toast,
// because checkForUpdates() would return at once without a new result.
QCoro::Task<> AboutPage::handleUpdateClick()
{
    PageGuard self(this, m_router);
    Container* c = &m_router.container();
    auto toasts = c->read(toastServiceProvider);
    if (m_isChecking) {
        toasts->show(QStringLiteral("正在检查更新中..."));
        co_return;
    }
    co_await checkForUpdates();
    if (!self)
        co_return;
    if (m_hasUpdate && m_upgradeInfo) {
        // The wait may have outlasted the user's stay on this page, so the dialog opens only while
        // the page is shown.
        if (self.shown())
            UpdateDialog::open(this, *m_upgradeInfo, *c);
        co_return;
    }
    toasts->show(QStringLiteral("当前已是最新版本"));
}

} // namespace vemora
