/*
 * Lets the user enter a mobile number, asks for a binding code and opens the code page on top of
 * this one. A click starts requestCode(), which only sends; the result comes back through the
 * sender's stateChanged signal to onSendCodeChanged(), which opens the code page or shows the
 * error. The code page receives two callbacks from here, one that performs the binding and one
 * that runs after it. Because the code page resends through the same sender, m_ownRequest tells
 * this page's requests from those.
 */
#include "features/auth/pages/bind_phone_page.h"

#include "features/auth/models/captcha_page_args.h"
#include "features/auth/pages/captcha_page.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/providers/send_code_provider.h"
#include "features/auth/widgets/busy_button.h"
#include "features/auth/widgets/phone_number_field.h"
#include "features/auth/widgets/sign_in_texts.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/app_bar.h"
#include "shared/services/toast_service.h"
#include "utils/reg_utils.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace vemora {

namespace {

const QString sendCodeText = QStringLiteral("获取短信验证码");

// Hands the text returned by bindPhone() to the code page, which shows it as an error. The
// notifier is held in a local of the coroutine, so it outlives the wait even if the pages go away.
CaptchaPageArgs::Submit bindingSubmit()
{
    return [](Container& reader, QString phone, QString code) -> QCoro::Task<std::optional<QString>> {
        auto auth = reader.read(authProvider);
        co_return co_await auth->bindPhone(phone, code);
    };
}

// Unwinds the whole stack down to its root page, taking the code page and this page with it;
// removing the code page alone would bring the user back to the number form.
void bindingSucceeded(AppRouter& router, QWidget*)
{
    router.container().read(toastServiceProvider)->show(QStringLiteral("绑定成功"));
    while (router.canPop())
        router.pop();
}

} // namespace

BindPhonePage::BindPhonePage(AppRouter& router, QWidget* parent) : QWidget(parent), m_router(&router)
{
    setObjectName(QStringLiteral("BindPhonePage"));
    setAutoFillBackground(true);
    Container& container = router.container();
    m_auth = container.read(authProvider);
    m_sender = container.read(sendCodeProvider, SendCodePurpose::bindPhone);
    m_toasts = container.read(toastServiceProvider);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    PageGuard self(this, m_router);
    layout->addWidget(new AppBar(QStringLiteral("Vemora"), [self] {
        if (self)
            self->onBackRequest();
    }));

    const PhoneEntry entry =
        makePhoneEntry(QStringLiteral("绑定手机号"), QStringLiteral("输入手机号绑定账号"), sendCodeText);
    auto* body = entry.body;
    m_phone = entry.phone;
    m_button = entry.button;
    connect(m_button, &QPushButton::clicked, this, [this] { requestCode(); });
    body->addStretch();
    layout->addLayout(body, 1);

    connect(m_sender.get(), &Notifier::stateChanged, this, &BindPhonePage::onSendCodeChanged);
    // The sender may already be busy when the page opens, and no signal would report that, so the
    // button takes the current state once by hand.
    m_button->setBusy(m_sender->isSending(), m_sender->isSending() ? QStringLiteral("发送中...") : sendCodeText);
}

BindPhonePage::~BindPhonePage() = default;

bool BindPhonePage::onBackRequest()
{
    // The pending binding is dropped before the page goes, so the sign-in state does not keep
    // waiting for a number nobody is asked for.
    m_auth->clearPending();
    if (m_router)
        m_router->remove(this);
    return true;
}

void BindPhonePage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_focusedOnce)
        return;
    // Only the first show moves the focus; when the page is shown again later, the focus is left
    // alone. The zero timer waits until the current show handling is over, and the guard covers a
    // page deleted in between.
    m_focusedOnce = true;
    PageGuard self(this, m_router);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_phone->lineEdit()->setFocus();
    });
}

void BindPhonePage::mousePressEvent(QMouseEvent* event)
{
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    QWidget::mousePressEvent(event);
}

QCoro::Task<> BindPhonePage::requestCode()
{
    // The number is checked before the flag is set: a rejected number sends nothing, so no state
    // change would come to reset m_ownRequest.
    const QString number = m_phone->number();
    if (!RegUtils::isPhone(number)) {
        m_toasts->show(QStringLiteral("请输入正确的手机号"));
        co_return;
    }
    // Set before sending, since the state can change while sendCode() is still running. The local
    // copy of the sender keeps it alive should the page be deleted during the wait.
    m_ownRequest = true;
    auto sender = m_sender;
    co_await sender->sendCode(number);
}

void BindPhonePage::onSendCodeChanged()
{
    const SendCodeState state = m_sender->state();
    const bool sending = std::holds_alternative<SendCodeSending>(state);
    m_button->setBusy(sending, sending ? QStringLiteral("发送中...") : sendCodeText);
    // The button follows each change, including the code page's resends, but only the end of an
    // own request goes further. The flag is reset before the outcome is handled, so one click
    // opens at most one code page.
    if (sending || !m_ownRequest || !pageShown(this, m_router))
        return;
    m_ownRequest = false;
    if (const auto* success = std::get_if<SendCodeSuccess>(&state)) {
        CaptchaPageArgs args = CaptchaPage::argsFor(m_phone->number(), *success, SendCodePurpose::bindPhone);
        args.onSubmit = bindingSubmit();
        args.onSuccess = &bindingSucceeded;
        detach(m_router->push(QStringLiteral("captcha"), RouteArgs{args, {}, {}}));
    } else if (const auto* error = std::get_if<SendCodeError>(&state)) {
        m_toasts->show(error->message);
    }
}

} // namespace vemora
