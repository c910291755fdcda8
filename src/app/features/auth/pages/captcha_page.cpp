/*
 * Takes a typed SMS code, passes it to the opener's verification and reacts to the outcome, while
 * a second widget counts down to the next resend. A full code goes from the input through
 * onCodeComplete() to submit(), which awaits the opener's callback. The outcome has two ways back:
 * a returned text is shown as an error by submit(), and anything else arrives as a change of the
 * sign-in state in onAuthStateChanged(). The flag m_leaving is set before the page navigates away
 * and makes later events do nothing. The resend widget follows the shared sender's state and not
 * the call it starts.
 */
#include "features/auth/pages/captcha_page.h"

#include "features/auth/providers/auth_provider.h"
#include "features/auth/providers/send_code_provider.h"
#include "features/auth/widgets/captcha_input_widget.h"
#include "features/auth/widgets/sign_in_texts.h"
#include "shared/core/api_error.h"
#include "shared/core/detached_task.h"
#include "shared/core/global_navigator.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/page_guard.h"
#include "shared/services/toast_service.h"
#include "shared/services/ui_clock.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/spinner.h"
#include "utils/text_editing_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace vemora {

namespace {

// The bound is exclusive: after a submission at 1000 ms, a report at 1499 is dropped and one at
// 1500 is accepted.
constexpr qint64 submitGuardMs = 500;

// The binding errors after which the pending sign-in cannot go on.
bool endsTheBinding(const QString& errorType)
{
    // For these kinds another code would not help, so the caller sends the user back to the
    // sign-in page; with any other error the page stays open for a new try.
    return errorType == api_error_type::type(ApiErrorType::authPendingTokenExpired)
        || errorType == api_error_type::type(ApiErrorType::authPendingTokenInvalid)
        || errorType == api_error_type::type(ApiErrorType::authPhoneAlreadyBound);
}

} // namespace

// ---- ResendCodeWidget ----

ResendCodeWidget::ResendCodeWidget(std::shared_ptr<SendCodeNotifier> sender, std::shared_ptr<ToastService> toasts,
                                   QString phone, int resendAfter, QWidget* parent)
    : QWidget(parent), m_sender(std::move(sender)), m_toasts(std::move(toasts)), m_phone(std::move(phone))
{
    setObjectName(QStringLiteral("resendCode"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel;
    m_label->setObjectName(QStringLiteral("resendLabel"));
    m_label->setProperty("textRole", QStringLiteral("subdued"));
    m_link = new QPushButton(QStringLiteral("收不到验证码点这里"));
    m_link->setObjectName(QStringLiteral("resendLink"));
    m_link->setCursor(Qt::PointingHandCursor);
    m_link->setFlat(true);
    m_link->setProperty("buttonStyle", QStringLiteral("primaryLink"));
    connect(m_link, &QPushButton::clicked, this, &ResendCodeWidget::resendCode);
    layout->addWidget(m_label);
    layout->addWidget(m_link);
    layout->addStretch();

    m_timer = new QTimer(this);
    m_timer->setInterval(1000);
    m_timer->setTimerType(Qt::PreciseTimer);
    // The tick that brings the count to 0 already shows the link; the next one finds nothing left
    // and stops the timer. From 60 that is 60 counting ticks and one that stops.
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_secondsLeft < 1) {
            m_timer->stop();
            return;
        }
        --m_secondsLeft;
        render();
    });
    connect(m_sender.get(), &Notifier::stateChanged, this, &ResendCodeWidget::onSenderChanged);
    // A resendAfter of 0 or less starts nothing, which leaves the count at 0; the render() that
    // follows then offers the link right away.
    startCountdown(resendAfter);
    render();
}

void ResendCodeWidget::startCountdown(int seconds)
{
    if (seconds <= 0)
        return;
    // A running timer is restarted by start(), so the first second of a new count is a full one.
    m_secondsLeft = seconds;
    m_timer->start();
    render();
}

void ResendCodeWidget::stopCountdown()
{
    // After a failed request there is no new code to wait for: with the count at 0 the link comes
    // back at once, even if part of the earlier wait was left.
    m_timer->stop();
    m_secondsLeft = 0;
    render();
}

void ResendCodeWidget::onSenderChanged()
{
    // Success restarts the count with the interval from the new answer, not with the one the page
    // was opened with. A change to sending only needs the render() at the end.
    const SendCodeState& state = m_sender->state();
    if (const auto* success = std::get_if<SendCodeSuccess>(&state)) {
        startCountdown(success->resendAfter);
    } else if (const auto* error = std::get_if<SendCodeError>(&state)) {
        m_toasts->show(error->message);
        stopCountdown();
    }
    render();
}

void ResendCodeWidget::resendCode()
{
    detach(m_sender->sendCode(m_phone)); // runs on; the outcome arrives as the sender's state
}

QString ResendCodeWidget::shownText() const { return m_link->isVisible() ? m_link->text() : m_label->text(); }

void ResendCodeWidget::render()
{
    // Sending wins over the count, and the link appears only when neither applies. Label and link
    // are thus never offered together, and a second request cannot be clicked while one is out.
    const bool sending = m_sender->isSending();
    const bool offer = !sending && m_secondsLeft <= 0;
    if (sending)
        m_label->setText(QStringLiteral("发送中..."));
    else if (m_secondsLeft > 0)
        m_label->setText(QString::number(m_secondsLeft) + QStringLiteral("秒后重新获取验证码"));
    m_label->setVisible(!offer);
    m_link->setVisible(offer);
}

// ---- CaptchaPage ----

CaptchaPage::CaptchaPage(AppRouter& router, CaptchaPageArgs args, QWidget* parent)
    : QWidget(parent), m_router(&router), m_args(std::move(args))
{
    setObjectName(QStringLiteral("CaptchaPage"));
    setAutoFillBackground(true);
    Container& container = router.container();
    m_auth = container.read(authProvider);
    m_toasts = container.read(toastServiceProvider);
    m_clock = container.read(uiClockProvider);
    // Read with the opener's purpose, so that a resend asks for the same kind of code as the first
    // request.
    auto sender = container.read(sendCodeProvider, m_args.purpose);
    m_code = new TextEditingController(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppBar(QStringLiteral("Vemora"), [this] {
        if (m_router)
            m_router->remove(this);
    }));

    auto* body = new QVBoxLayout;
    body->setContentsMargins(24, 28, 24, 24);
    body->setSpacing(0);
    body->addWidget(makeSignInHeading(QStringLiteral("输入验证码")));
    body->addSpacing(8);
    auto* sentTo = new QLabel(QStringLiteral("验证码已发送至+86 ") + m_args.phone);
    // Plain text keeps the label from interpreting the number as markup.
    sentTo->setTextFormat(Qt::PlainText);
    sentTo->setObjectName(QStringLiteral("sentTo"));
    sentTo->setProperty("textRole", QStringLiteral("subdued"));
    body->addWidget(sentTo);
    body->addSpacing(32);

    // The input reports through a guard and not through a bare this, because a report may come
    // when the page is already gone.
    PageGuard self(this, m_router);
    m_input = new CaptchaInputWidget(m_code, m_args.codeLength, [self](QString code) {
        if (self)
            self->onCodeComplete(code);
    });
    body->addWidget(m_input);
    body->addSpacing(16);

    // The verifying row keeps its height while empty, so nothing below moves.
    auto* verifyingHolder = new QWidget;
    verifyingHolder->setFixedHeight(24);
    auto* holderLayout = new QHBoxLayout(verifyingHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_verifyingRow = new QWidget;
    m_verifyingRow->setObjectName(QStringLiteral("verifyingRow"));
    auto* rowLayout = new QHBoxLayout(m_verifyingRow);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    rowLayout->addWidget(new Spinner(16, 2.0));
    auto* verifyingText = new QLabel(QStringLiteral("验证中..."));
    verifyingText->setObjectName(QStringLiteral("verifyingLabel"));
    rowLayout->addWidget(verifyingText);
    rowLayout->addStretch();
    m_verifyingRow->hide();
    holderLayout->addWidget(m_verifyingRow);
    body->addWidget(verifyingHolder);
    body->addSpacing(16);

    body->addWidget(new ResendCodeWidget(sender, m_toasts, m_args.phone, m_args.resendAfter));
    body->addStretch();
    layout->addLayout(body, 1);

    connect(m_auth.get(), &Notifier::stateChanged, this, &CaptchaPage::onAuthStateChanged);
}

CaptchaPage::~CaptchaPage() = default;

CaptchaPageArgs CaptchaPage::argsFor(const QString& phone, const SendCodeSuccess& sent, SendCodePurpose purpose)
{
    // Both callbacks stay empty here; the opener has to set onSubmit, without which submit()
    // returns at once.
    CaptchaPageArgs args;
    args.phone = phone;
    args.resendAfter = sent.resendAfter;
    args.codeLength = sent.codeLength;
    args.purpose = purpose;
    return args;
}

void CaptchaPage::setVerifying(bool verifying)
{
    // The input is disabled while a code is being checked, so the code under verification cannot
    // be edited; each outcome handled on the page enables it again.
    m_verifying = verifying;
    m_verifyingRow->setVisible(verifying);
    m_input->setInputEnabled(!verifying);
}

bool CaptchaPage::isShown() const { return pageShown(this, m_router); }

void CaptchaPage::onCodeComplete(const QString& code)
{
    if (m_leaving || !isShown())
        return;
    // A full code is reported again by any later change of the field (a
    // selection change, say): those within 500 ms of a submission are dropped.
    const qint64 now = m_clock->nowMs();
    if (m_lastSubmissionMs && now - *m_lastSubmissionMs < submitGuardMs)
        return;
    m_lastSubmissionMs = now;
    // Switched on before submit(), which may run to its end without suspending; in the other order
    // the row would be turned on after the outcome had turned it off.
    setVerifying(true);
    submit(code);
}

QCoro::Task<> CaptchaPage::submit(QString code)
{
    PageGuard self(this, m_router);
    if (!m_args.onSubmit || !m_router)
        co_return;
    // The callback and the number are copied into the coroutine's frame because the page, and
    // m_args with it, can be deleted during the wait. The copied callback also keeps alive the
    // lambda whose coroutine is still running.
    CaptchaPageArgs::Submit onSubmit = m_args.onSubmit;
    Container& reader = m_router->container();
    const QString phone = m_args.phone;
    const std::optional<QString> message = co_await onSubmit(reader, phone, code);
    // No text means that onAuthStateChanged() deals with the outcome, and it may already have done
    // so and left. The guard is tested first, since the members behind it exist only while the
    // page does.
    if (!self || self->m_leaving || !self.shown() || !message)
        co_return;
    // The field is emptied before the input is enabled, so the next try starts from nothing and
    // the rejected code is not reported as complete again.
    self->m_code->setText(QString());
    self->setVerifying(false);
    m_toasts->show(*message);
}

void CaptchaPage::goToBinding()
{
    // Set before replace(), so that state changes during the switch find the page already leaving.
    m_leaving = true;
    if (isShown())
        m_router->replace(this, bindPhoneRouteName);
}

void CaptchaPage::onAuthStateChanged()
{
    if (m_leaving || !isShown())
        return;
    // Every assignment counts, also one equal to the state before: a binding
    // made while signed in sets the same signed-in state again.
    const AuthState state = m_auth->state();
    // Only a sign-in may be sent on to the binding page. A page opened for a binding is already
    // that step, and sending it there would lead the user round in a circle.
    const bool forSignIn = m_args.purpose == SendCodePurpose::login;
    if (const auto* signedIn = std::get_if<auth_state::Authenticated>(&state)) {
        setVerifying(false);
        if (forSignIn && signedIn->phoneBindingRequired) {
            // Signed in, but the account still needs a number before it may be used.
            goToBinding();
            return;
        }
        // Set before the callback, which usually takes this page off the stack: the login page's
        // callback removes it, the binding page's pops everything above the root.
        m_leaving = true;
        if (m_args.onSuccess)
            m_args.onSuccess(*m_router, this);
    } else if (std::holds_alternative<auth_state::PendingPhoneBinding>(state)) {
        // The sign-in page that would take this over has been replaced by this page.
        setVerifying(false);
        if (forSignIn)
            goToBinding();
    } else if (const auto* error = std::get_if<auth_state::Error>(&state)) {
        m_code->setText(QString());
        setVerifying(false);
        if (endsTheBinding(error->errorType)) {
            // The order matters: m_leaving makes the page ignore a state change caused by
            // clearError(), and the message is shown first, while the text is at hand in the local
            // copy of the state.
            m_leaving = true;
            m_toasts->show(error->message, std::chrono::seconds(4));
            m_auth->clearError();
            // The pops may take this page away and m_router with it, so the loop and the push work
            // on a local pointer. The stack ends as the root page with a new sign-in page on top.
            QPointer<AppRouter> router = m_router;
            while (router->canPop())
                router->pop();
            detach(router->push(QStringLiteral("login")));
        } else {
            // The page stays for another try, with the field already emptied; the message is shown
            // for 2 seconds here and for 4 when the page is being left.
            m_toasts->show(error->message, std::chrono::seconds(2));
        }
    }
}

} // namespace vemora
