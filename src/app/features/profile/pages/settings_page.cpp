/*
 * Builds the settings page from two cards: one cycles the theme mode, the other asks for
 * confirmation and then logs out through the auth notifier. A click on the theme card only changes
 * the notifier; its stateChanged signal runs render(), which writes the new label. The logout runs
 * as a detached coroutine that can outlast the page, so it checks a PageGuard after waiting,
 * before it touches the page again.
 */
#include "features/profile/pages/settings_page.h"

#include "features/auth/providers/auth_provider.h"
#include "features/profile/providers/profile_provider.h"
#include "features/profile/widgets/account_widgets.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/page_guard.h"
#include "shared/services/toast_service.h"
#include "shared/theme/theme_mode_notifier.h"
#include "shared/widgets/confirm_dialog.h"

#include <QPointer>
#include <QVBoxLayout>

namespace vemora {

QString SettingsPage::themeModeLabel(int mode)
{
    switch (static_cast<ThemeMode>(mode)) {
    case ThemeMode::light:
        return QStringLiteral("浅色");
    case ThemeMode::dark:
        return QStringLiteral("深色");
    // system shares the final return with any int that matches no enumerator, so the label is
    // never empty.
    case ThemeMode::system:
        break;
    }
    return QStringLiteral("跟随系统");
}

SettingsPage::SettingsPage(AppRouter& router, QWidget* parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("SettingsPage"));
    Container& c = router.container();
    m_theme = c.read(themeModeProvider);
    // Held while the page is open: one identities request per opening.
    m_wechatBinding = c.read(wechatBindingProvider);
    auto* body = buildAccountPageFrame(this, router, QStringLiteral("设置"));
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(12);
    m_themeCard = new SettingCard(QStringLiteral("主题色"), QString());
    m_themeCard->setObjectName(QStringLiteral("themeCard"));
    body->addWidget(m_themeCard);
    auto* closeCard = new SettingCard(QStringLiteral("注销账号"), QString());
    closeCard->setObjectName(QStringLiteral("closeAccountCard"));
    body->addWidget(closeCard);
    body->addStretch();

    connect(m_themeCard, &QPushButton::clicked, this, [this] { m_theme->cycleTheme(); });
    connect(closeCard, &QPushButton::clicked, this, [this] {
        detach(closeAccount());
    });
    connect(m_theme.get(), &Notifier::stateChanged, this, &SettingsPage::render);
    // The signal reports later changes only, and the card was created with an empty value, so the
    // first label is written here.
    render();
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::render() { m_themeCard->setValue(themeModeLabel(static_cast<int>(m_theme->state()))); }

QCoro::Task<> SettingsPage::closeAccount()
{
    // A second click while the dialog is open ends here, so confirmations do not stack up.
    if (m_closing)
        co_return;
    m_closing = true;
    PageGuard self(this, m_router);
    Container* c = &m_router.container();
    const std::optional<QString> secondary = QStringLiteral("取消");
    const auto confirmed = co_await ConfirmDialog::show(this, QStringLiteral("注销账号后，将无法使用此账号登录"),
                                                        QStringLiteral("确认"), QStringLiteral("注销账号"), secondary);
    if (!self)
        co_return;
    m_closing = false;
    // Only an explicit true goes on; false and an empty optional both leave the account signed in.
    if (confirmed != std::optional<bool>(true))
        co_return;
    auto auth = c->read(authProvider);
    auto toasts = c->read(toastServiceProvider);
    co_await auth->logout();
    toasts->show(QStringLiteral("注销成功"));
    if (self.shown())
        m_router.remove(this);
}

} // namespace vemora
