/*
 * Signs the user in by SMS code or WeChat, once the agreement has been accepted. Both ways first
 * await checkAgreement(), which opens a dialog if the box is not ticked, and then start a request
 * whose result arrives as a signal: the sender's state leads to the code page, the WeChat response
 * leads to loginWithWechat(), and the sign-in state decides where the page goes next. The page may
 * vanish during any wait, so coroutines test a guard after each one. Setting m_leaving before
 * navigating keeps later signals from navigating a second time.
 */
#include "features/auth/pages/login_page.h"

#include "features/auth/models/captcha_page_args.h"
#include "features/auth/pages/captcha_page.h"
#include "features/auth/providers/ali_auth_agreement_provider.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/providers/send_code_provider.h"
#include "features/auth/widgets/busy_button.h"
#include "features/auth/widgets/phone_number_field.h"
#include "features/auth/widgets/sign_in_texts.h"
#include "shared/core/detached_task.h"
#include "shared/core/global_navigator.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/page_guard.h"
#include "shared/services/toast_service.h"
#include "shared/services/wechat_bridge.h"
#include "shared/theme/app_theme.h"
#include "shared/theme/focus_ring.h"
#include "shared/widgets/app_bar.h"
#include "shared/widgets/blur_dialog.h"
#include "shared/widgets/dialog_parts.h"
#include "utils/logger.h"
#include "utils/reg_utils.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace vemora {

namespace {

const QString sendCodeText = QStringLiteral("获取短信验证码");

// The small circular mark of the agreement row: a check box named by the
// row's text, so the keyboard (Space) and assistive technology tick it too.
// Taps anywhere on the row reach the row, which toggles it.
class AgreementMark : public QCheckBox {
public:
    explicit AgreementMark(QWidget* parent = nullptr) : QCheckBox(parent)
    {
        setObjectName(QStringLiteral("agreementMark"));
        setAccessibleName(QStringLiteral("我已阅读并同意用户协议与隐私政策"));
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(16, 16);
        // Mouse events pass through to the row, which toggles the mark itself; handled in both
        // places, one click could tick the box and untick it again.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        FocusRing::setShape(this, 5, 3); // a rounded square around the mark
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto& colors = AppTheme::current().colors;
        // One pixel is left free on each side, giving a circle of 14 in the box of 16. The 1.2
        // wide outline reaches 0.6 beyond the circle's edge and so is not cut off.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (isChecked()) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors.primary);
            p.drawEllipse(r);
            QPen pen(colors.onPrimary, 1.6);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.drawPolyline(QPolygonF{QPointF(4.5, 8.2), QPointF(7, 10.6), QPointF(11.6, 5.6)});
        } else {
            p.setPen(QPen(colors.onSurfaceVariant, 1.2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(r);
        }
    }
};

QPushButton* makeLink(const QString& text, const QString& objectName)
{
    auto* link = new QPushButton(text);
    link->setObjectName(objectName);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setProperty("buttonStyle", QStringLiteral("link"));
    return link;
}

// The agreement dialog: true from its button, false from the cross, nothing
// when dismissed by a tap beside it.
class AgreementDialog : public BlurDialog {
public:
    explicit AgreementDialog(QWidget* anchor) : BlurDialog(anchor) { setObjectName(QStringLiteral("AgreementDialog")); }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // A press beside the card ends the dialog without a value, which differs from the cross
        // and its false; checkAgreement() treats both as a refusal. The event is accepted so that
        // it does not travel on to a parent.
        if (content() && !content()->geometry().contains(event->position().toPoint()))
            finish({});
        event->accept();
    }
};

// Builds the card and suspends until the dialog finishes. The router comes as a guarded pointer
// held by value, since the links can be used at any time while the dialog is open.
QCoro::Task<std::optional<bool>> showAgreementDialog(QWidget* anchor, QPointer<AppRouter> router)
{
    auto* dialog = new AgreementDialog(anchor);
    QWidget* card = makeDialogCard(300);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 16, 16, 20);
    layout->setSpacing(16);

    auto* titleRow = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("同意协议"));
    title->setObjectName(QStringLiteral("dialogTitle"));
    QFont font = title->font();
    font.setPixelSize(17);
    font.setWeight(QFont::Medium);
    title->setFont(font);
    auto* close = makeDialogCloseButton();
    QObject::connect(close, &QToolButton::clicked, dialog, [dialog] { dialog->finish(false); });
    titleRow->addWidget(title, 1, Qt::AlignLeft);
    titleRow->addWidget(close);
    layout->addLayout(titleRow);

    // Grey text with the links in the brand's link colour, each deepened as
    // far as the dialog's surface needs for small text.
    const QString link = QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:none;\">%3</a>");
    // The colours are worked out when the dialog is built and written into the rich text as names,
    // so a label already shown keeps them.
    const ThemeData& theme = AppTheme::current();
    const QColor surface = theme.colors.dialogBackground;
    const QString linkColor = readableOn(theme.brand.link, surface).name();
    const QString grey = QStringLiteral("<span style=\"color:%1;\">%2</span>");
    const QString greyColor = readableOn(theme.colors.onSurfaceVariant, surface).name();
    // Each href is a document name, not an address: linkActivated passes it to openDocument(), the
    // same call the row's links end in. Reading a document does not finish the dialog, so the
    // question remains open.
    auto* text = new QLabel(grey.arg(greyColor, QStringLiteral("我已阅读并同意"))
                            + link.arg(QStringLiteral("user_agreement"), linkColor, QStringLiteral("用户协议"))
                            + grey.arg(greyColor, QStringLiteral("与"))
                            + link.arg(QStringLiteral("privacy_policy"), linkColor, QStringLiteral("隐私政策")));
    text->setObjectName(QStringLiteral("agreementText"));
    text->setTextFormat(Qt::RichText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    FocusRing::setShape(text, 4, 3); // while Tab walks its links: clear of the letters
    QObject::connect(text, &QLabel::linkActivated, text, [router](const QString& name) {
        if (router)
            LoginPage::openDocument(*router, name);
    });
    layout->addWidget(text);

    auto* agree = new QPushButton(QStringLiteral("同意以上协议并继续"));
    agree->setObjectName(QStringLiteral("agreeButton"));
    agree->setMinimumHeight(42);
    agree->setCursor(Qt::PointingHandCursor);
    QObject::connect(agree, &QPushButton::clicked, dialog, [dialog] { dialog->finish(true); });
    layout->addWidget(agree);

    co_return co_await openForResult<bool>(dialog, card);
}

// The sign-in a typed code performs; its outcome arrives as the sign-in state.
CaptchaPageArgs::Submit phoneSignIn()
{
    // Returns no text whatever happens, so CaptchaPage::submit() stops after the wait and success
    // as well as failure is handled by that page's onAuthStateChanged().
    return [](Container& reader, QString phone, QString code) -> QCoro::Task<std::optional<QString>> {
        auto auth = reader.read(authProvider);
        co_await auth->loginWithPhoneCode(phone, code);
        co_return std::nullopt;
    };
}

} // namespace

// ---- AgreementRow ----

AgreementRow::AgreementRow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("agreementRow"));
    setFixedHeight(38);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_mark = new AgreementMark;
    // A tick from the keyboard or assistive technology counts as the user's.
    connect(m_mark, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked == m_checked)
            return;
        m_checked = checked;
        emit toggled(m_checked);
    });
    layout->addWidget(m_mark);
    layout->addSpacing(6);
    layout->addWidget(makeSubduedText(QStringLiteral("我已阅读并同意")));
    auto* userAgreement = makeLink(QStringLiteral("用户协议"), QStringLiteral("userAgreementLink"));
    connect(userAgreement, &QPushButton::clicked, this, [this] { emit documentRequested(QStringLiteral("user_agreement")); });
    layout->addWidget(userAgreement);
    layout->addWidget(makeSubduedText(QStringLiteral("与")));
    auto* privacy = makeLink(QStringLiteral("隐私政策"), QStringLiteral("privacyPolicyLink"));
    connect(privacy, &QPushButton::clicked, this, [this] { emit documentRequested(QStringLiteral("privacy_policy")); });
    layout->addWidget(privacy);
    layout->addStretch();
}

void AgreementRow::setChecked(bool checked)
{
    // The order silences the signal: with m_checked already equal, the mark's toggled handler
    // returns early. Turned round, a tick made by the program would be reported as the user's.
    m_checked = checked;
    m_mark->setChecked(checked);
}

void AgreementRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Counts as a click only if the button is released inside the row, so dragging away cancels
    // it. The two links are buttons and consume their own clicks, which therefore do not toggle
    // the mark. Going through toggle() leaves the update of m_checked to the mark's handler.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_mark->toggle();
    event->accept();
}

// ---- LoginPage ----

LoginPage::LoginPage(AppRouter& router, std::optional<LoginAction> action, QWidget* parent)
    : QWidget(parent), m_router(&router), m_action(action)
{
    setObjectName(QStringLiteral("LoginPage"));
    setAutoFillBackground(true);
    Container& container = router.container();
    m_auth = container.read(authProvider);
    m_sender = container.read(sendCodeProvider, SendCodePurpose::login);
    m_aliAgreement = container.read(aliAuthAgreementProvider);
    m_wechat = container.read(wechatBridgeProvider);
    m_toasts = container.read(toastServiceProvider);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppBar(QStringLiteral("Vemora"), [this] {
        if (m_router)
            m_router->remove(this);
    }));

    const PhoneEntry entry =
        makePhoneEntry(QStringLiteral("输入手机号"), QStringLiteral("未注册的手机号验证后自动创建账户"), sendCodeText);
    auto* body = entry.body;
    m_phone = entry.phone;
    m_button = entry.button;
    connect(m_button, &QPushButton::clicked, this, [this] { requestCode(); });
    body->addSpacing(12);
    m_agreement = new AgreementRow;
    connect(m_agreement, &AgreementRow::documentRequested, this, [this](const QString& name) {
        if (m_router)
            openDocument(*m_router, name);
    });
    body->addWidget(m_agreement);
    body->addStretch();
    layout->addLayout(body, 1);

    connect(m_sender.get(), &Notifier::stateChanged, this, &LoginPage::onSendCodeChanged);
    connect(m_auth.get(), &Notifier::stateChanged, this, &LoginPage::onAuthStateChanged);
    connect(m_wechat.get(), &WechatBridge::authResponse, this, &LoginPage::onWechatResponse);
    // Shows the present state at once, as a request or sign-in may already be under way;
    // afterwards the signals keep the button up to date.
    render();
    // Deferred to the event loop because onFirstFrame() tests isShown() and may remove the page,
    // neither of which can be done sensibly from inside its constructor.
    QTimer::singleShot(0, this, &LoginPage::onFirstFrame);
}

LoginPage::~LoginPage() = default;

bool LoginPage::agreementChecked() const { return m_agreement->isChecked(); }

// Static, so that the dialog can call it without a page. The name becomes the path parameter of
// the markdown route, and the title follows from it: "user_agreement" has its own, and any other
// name gets the privacy policy's.
void LoginPage::openDocument(AppRouter& router, const QString& name)
{
    RouteArgs args;
    args.pathParameters.insert(QStringLiteral("name"), name);
    args.queryParameters.insert(QStringLiteral("title"), name == QLatin1String("user_agreement")
                                                            ? QStringLiteral("用户使用协议")
                                                            : QStringLiteral("隐私政策"));
    detach(router.push(QStringLiteral("markdown"), args));
}

void LoginPage::mousePressEvent(QMouseEvent* event)
{
    // A press on an empty part of the page takes the focus out of the number field.
    if (QWidget* focused = focusWidget())
        focused->clearFocus();
    QWidget::mousePressEvent(event);
}

bool LoginPage::isShown() const { return pageShown(this, m_router); }

void LoginPage::onFirstFrame()
{
    // Settles what was already true before the page connected to the signals, as no change will
    // announce it. A signed-in user is sent on, a leftover pending binding is dropped, and an
    // agreement given earlier ticks the box.
    if (m_leaving || !isShown())
        return;
    const AuthState state = m_auth->state();
    if (isAuthenticated(state)) {
        m_leaving = true;
        // With a page underneath, removing this one reveals it; as the only page it would leave an
        // empty stack, so the home route is opened instead.
        if (m_router->depth() > 1)
            m_router->remove(this);
        else
            m_router->go(QStringLiteral("/home"));
        return;
    }
    // A binding left pending by an earlier attempt would keep the button busy, since render()
    // counts that state as signing in.
    if (std::holds_alternative<auth_state::PendingPhoneBinding>(state))
        m_auth->clearPending();
    if (m_aliAgreement->state())
        m_agreement->setChecked(true);
    // The keyboard starts in the number field (not on the back arrow), so
    // typing at once fills it.
    m_phone->setFocus(Qt::OtherFocusReason);
    // Comes last, after the box may have been ticked from the stored agreement; otherwise the
    // dialog could ask for something already given.
    if (m_action == LoginAction::wechat)
        startWechat();
}

QCoro::Task<bool> LoginPage::checkAgreement()
{
    // Either source is enough: the box on this page or the agreement recorded by the provider. In
    // both cases the coroutine finishes without showing a dialog.
    if (m_agreement->isChecked() || m_aliAgreement->state())
        co_return true;
    // A second caller gets false while the dialog is open, so two dialogs never stack up; that
    // caller's action is dropped and not queued behind the answer.
    if (m_asking)
        co_return false;
    PageGuard self(this, m_router);
    m_asking = true;
    const std::optional<bool> answer = co_await showAgreementDialog(this, m_router);
    // A deleted page has no flag to reset, so the guard comes first. The flag is then cleared
    // before the test for being shown, so that leaving by that path does not block later
    // questions.
    if (!self)
        co_return false;
    self->m_asking = false;
    if (!self.shown())
        co_return false;
    if (answer.value_or(false)) {
        // Ticks the box to match the answer, so the next call returns true without asking.
        self->m_agreement->setChecked(true);
        co_return true;
    }
    co_return false;
}

QCoro::Task<> LoginPage::requestCode()
{
    PageGuard self(this, m_router);
    // Read and checked before the agreement question, so a wrong number is reported without a
    // dialog, and the number sent is the one that passed the check.
    const QString number = m_phone->number();
    if (!RegUtils::isPhone(number)) {
        m_toasts->show(QStringLiteral("请输入正确的手机号"));
        co_return;
    }
    const bool agreed = co_await checkAgreement();
    // The dialog may have been open for long: the page can be deleted, off the stack or already on
    // its way to another route. The test for deletion must stand first, as the others read
    // members.
    if (!self || !agreed || self->m_leaving || !self.shown())
        co_return;
    // A local copy keeps the sender alive during the request even when the page goes. The result
    // is not read here; it reaches onSendCodeChanged() as a state.
    auto sender = self->m_sender;
    co_await sender->sendCode(number);
}

void LoginPage::onSendCodeChanged()
{
    // The button is brought up to date before the early return, so it also follows changes on
    // which the page takes no action.
    render();
    if (m_leaving || !isShown())
        return;
    // A copy, because success and error point into it while the navigation below may change the
    // sender's own state.
    const SendCodeState state = m_sender->state();
    if (const auto* success = std::get_if<SendCodeSuccess>(&state)) {
        CaptchaPageArgs args = CaptchaPage::argsFor(m_phone->number(), *success, SendCodePurpose::login);
        args.onSubmit = phoneSignIn();
        // The code page leaves by itself once signed in, wherever it stands by then.
        args.onSuccess = [](AppRouter& router, QWidget* page) { router.remove(page); };
        // This page is replaced and not covered, so going back from the code page does not lead
        // here. From now on the code page reacts to the sign-in state, including a binding that
        // turns out to be needed.
        m_leaving = true;
        m_router->replace(this, QStringLiteral("captcha"), RouteArgs{args, {}, {}});
    } else if (const auto* error = std::get_if<SendCodeError>(&state)) {
        m_toasts->show(error->message);
    }
}

void LoginPage::leaveFor(const QString& routeName)
{
    // The flag is set even if the page is no longer shown; there is then nothing to replace, and
    // later signals are ignored as well.
    m_leaving = true;
    if (isShown())
        m_router->replace(this, routeName);
}

void LoginPage::onAuthStateChanged()
{
    render();
    if (m_leaving || !isShown())
        return;
    // The binding page is the target in two cases: a sign-in on hold until a number is given, and
    // a completed one whose account still lacks it. Otherwise a signed-in state simply removes
    // this page and uncovers what lies below. An error leaves the page in place for another try.
    const AuthState state = m_auth->state();
    if (std::holds_alternative<auth_state::PendingPhoneBinding>(state)) {
        leaveFor(bindPhoneRouteName);
    } else if (const auto* signedIn = std::get_if<auth_state::Authenticated>(&state)) {
        if (signedIn->phoneBindingRequired) {
            leaveFor(bindPhoneRouteName);
        } else {
            m_leaving = true;
            m_router->remove(this);
        }
    } else if (const auto* error = std::get_if<auth_state::Error>(&state)) {
        m_toasts->show(error->message);
    }
}

void LoginPage::render()
{
    // Sending a code comes before the sign-in state, so its text is shown if both apply.
    if (m_sender->isSending()) {
        m_button->setBusy(true, QStringLiteral("发送中..."));
        return;
    }
    const AuthState& state = m_auth->state();
    // Signed in and pending count as busy too: the page is about to leave then, and the button
    // must not start another request in the meantime. Initial, unauthenticated and error states
    // free it.
    const bool signingIn = std::holds_alternative<auth_state::Loading>(state) || isAuthenticated(state)
        || std::holds_alternative<auth_state::PendingPhoneBinding>(state);
    m_button->setBusy(signingIn, signingIn ? QStringLiteral("登录中...") : sendCodeText);
}

QCoro::Task<> LoginPage::startWechat()
{
    PageGuard self(this, m_router);
    // WeChat sign-in needs the agreement as much as the SMS code does, so nothing is asked of the
    // bridge before it is given.
    const bool agreed = co_await checkAgreement();
    if (!self || !agreed || !self.shown())
        co_return;
    // The bridge is copied to a local so that it survives both waits below independently of the
    // page.
    auto bridge = m_wechat;
    const bool installed = co_await bridge->isWeChatInstalled();
    if (!self.shown())
        co_return;
    if (!installed) {
        m_toasts->show(QStringLiteral("微信未安装,请先安装微信"));
        co_return;
    }
    // A new random value for each attempt: two 64-bit numbers in hexadecimal, up to 32 digits,
    // fewer when a number begins with zeros because no padding is added. It comes back with the
    // response and ties it to this attempt.
    const QString state = QString::number(QRandomGenerator::system()->generate64(), 16)
        + QString::number(QRandomGenerator::system()->generate64(), 16);
    // Stored before sendAuth(), since the response may arrive while that call is still awaited and
    // would be dropped without a value to compare with.
    self->m_wechatState = state;
    const bool sent = co_await bridge->sendAuth(QStringLiteral("snsapi_userinfo"), state);
    if (!self.shown())
        co_return;
    // Reports only that the request could not be sent. Once it is sent, the answer comes
    // separately through onWechatResponse().
    if (!sent)
        m_toasts->show(QStringLiteral("微信未授权"));
}

void LoginPage::onWechatResponse(const WechatAuthResponse& response)
{
    // Drops responses when no attempt was made from this page and those that carry another state,
    // such as a late answer to an earlier attempt whose value has since been overwritten.
    if (!isShown() || m_wechatState.isEmpty() || response.state != m_wechatState)
        return;
    const QString code = response.code;
    // The stored state stays valid after a match, so a response delivered twice gets this far
    // again; comparing the code keeps it from starting a second sign-in.
    if (m_lastWechatCode == code)
        return;
    m_lastWechatCode = code;
    detach(m_auth->loginWithWechat(code)); // the outcome arrives as the sign-in state
}

} // namespace vemora
