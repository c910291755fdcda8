/*
 * Switches between a sign-in prompt and a spinner, both kept in one stacked layout. The auth
 * notifier's pending state picks the page, once at construction and again whenever the notifier
 * signals a change; the login button hands over to the router's login flow.
 */
#include "shared/widgets/auth_required_widget.h"

#include "features/auth/providers/auth_provider.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/start_login.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/svg_icon.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace vemora {

AuthRequiredWidget::AuthRequiredWidget(AppRouter& router, const QString& message, const QString& iconPath,
                                       QWidget* parent)
    : QWidget(parent), m_auth(router.container().read(authProvider))
{
    setObjectName(QStringLiteral("AuthRequiredWidget"));
    m_stack = new QStackedLayout(this);
    m_prompt = new QWidget;
    auto* layout = new QVBoxLayout(m_prompt);
    layout->setSpacing(12);
    layout->addStretch();
    auto* glyph = new SvgIconView(iconPath, 53);
    glyph->setObjectName(QStringLiteral("authIcon"));
    layout->addWidget(glyph, 0, Qt::AlignHCenter);
    auto* text = new QLabel(message);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("authMessage"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* button = new QPushButton(QStringLiteral("登录"));
    button->setObjectName(QStringLiteral("loginButton"));
    // The widget does not own the router, so the click goes through a guarded pointer and does
    // nothing once the router is gone.
    QPointer<AppRouter> guard(&router);
    connect(button, &QPushButton::clicked, this, [guard] {
        if (guard)
            startLogin(*guard);
    });
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch();
    m_stack->addWidget(m_prompt);

    m_waiting = new DefaultLoadingIndicator;
    m_waiting->setObjectName(QStringLiteral("authWaiting"));
    m_stack->addWidget(m_waiting);

    // The signal tells only later changes, so the first page is chosen by the direct call below,
    // after both pages are in the stack.
    connect(m_auth.get(), &AuthNotifier::signInPendingChanged, this, &AuthRequiredWidget::showCurrent);
    showCurrent();
}

// Answers from the page on display, not from the notifier.
bool AuthRequiredWidget::isWaiting() const { return m_stack->currentWidget() == m_waiting; }

void AuthRequiredWidget::showCurrent() { m_stack->setCurrentWidget(m_auth->isSignInPending() ? m_waiting : m_prompt); }

} // namespace vemora
