/*
 * Drives phone sign-in through the application's widgets, router and auth notifier over a fake
 * backend. Tests of the pages build a fresh SignInFrame, register the backend's answers, open a
 * route, then click and type, and judge the outcome by page stack, toasts, sent requests, auth
 * state and stored tokens. Answers and page changes come through the event loop, so most steps
 * wait for a condition before checking it. Where a state between request and answer matters, the
 * route is held and its answers are released by hand. The last test makes the same journey through
 * accessible objects.
 */
#include "api_traffic.h"
#include "fake_backend/backend_test_context.h"
#include "contrast.h"
#include "frame_fixture.h"
#include "param_names.h"
#include "qcoro_test_helpers.h"
#include "scripted_store/manual_clock.h"

#include "features/auth/models/captcha_page_args.h"
#include "features/auth/models/login_action.h"
#include "features/auth/pages/bind_phone_page.h"
#include "features/auth/pages/captcha_page.h"
#include "features/auth/pages/login_page.h"
#include "features/auth/providers/ali_auth_agreement_provider.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/widgets/busy_button.h"
#include "features/auth/widgets/captcha_input_widget.h"
#include "resources/app_resources.h"
#include "shared/core/app_frame_hooks.h"
#include "shared/core/router/app_router.h"
#include "shared/core/router/router_global_navigator.h"
#include "shared/core/storage_manager.h"
#include "shared/pages/main_shell.h"
#include "shared/services/ui_clock.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/host_toast_service.h"
#include "shared/widgets/overlay_dialog.h"
#include "shared/widgets/theme_installer.h"
#include "shared/widgets/toast.h"
#include "utils/logger.h"
#include "utils/reg_utils.h"
#include "utils/text_editing_controller.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace vemora;
using vemora::test::FakeResponse;

namespace {

const QString kSendCode = QStringLiteral("/api/v1/auth/send-code");
const QString kLogin = QStringLiteral("/api/v1/auth/login");
const QString kBind = QStringLiteral("/api/v1/auth/bind-phone");
const QString kPhone = QStringLiteral("13800138000");

// The code page takes both values from this answer: the seconds to wait before a resend and the
// number of digits. sent(0) offers the resend link at once, and sent(60, 4) makes a page that
// submits on the fourth digit.
QJsonObject sent(int resendAfter = 60, int codeLength = 6)
{
    return QJsonObject{{"resend_after", resendAfter}, {"code_length", codeLength}};
}

// With bindingRequired set, the user is signed in and holds tokens but still owes a phone number.
// That differs from pending(), where there is no access token yet.
QJsonObject tokens(const QString& access, const QString& refresh, bool bindingRequired = false)
{
    return QJsonObject{{"access_token", access}, {"refresh_token", refresh}, {"phone_binding_required", bindingRequired}};
}

// Carries a pending token in place of access and refresh tokens, so the notifier ends in
// PendingPhoneBinding and not in Authenticated.
QJsonObject pending()
{
    return QJsonObject{{"phone_binding_required", true}, {"pending_token", "pending-1"}};
}

// The application's router in a window over the fake backend; the backend
// road's navigator is the router, as in the running application.
struct SignInFrame {
    // Members are initialised in the order they are declared: the frame needs the context, and the
    // window, router and toasts are taken from the frame. Moving one of these up would read an
    // object that is not built yet.
    test::BackendTestContext ctx;
    test::FrameFixture frame{ctx};
    QWidget& window = frame.window();
    AppRouter* router = &frame.router();
    std::shared_ptr<AuthNotifier> auth;
    QStringList& toasts = frame.toasts();

    SignInFrame()
    {
        // The light theme, as the root view applies it.
        installTheme(AppTheme::lightTheme());
        // Attaching comes before the first navigation. Going to /home leaves the main shell alone
        // on the stack, which is why the tests read a depth of 1 as "back where the application
        // starts".
        frame.attach();
        router->go(QStringLiteral("/home"));
        auth = ctx.container.read(authProvider);
        // Runs the notifier's initialisation to its end, so that a test starts from a settled auth
        // state and not in the middle of start-up.
        test::runTask(auth->initialized());
    }

    template<typename T>
    T* top()
    {
        // Gives null when the page on top is of another type, which lets waitTop() use it as its
        // condition.
        return qobject_cast<T*>(router->topPage());
    }
    template<typename T>
    T* waitTop()
    {
        // Keeps the event loop running for up to 5 seconds while it looks. A timeout gives null,
        // so callers check the pointer before they use it.
        return QTest::qWaitFor([&] { return top<T>() != nullptr; }, 5000) ? top<T>() : nullptr;
    }
    // The names of the pages on the root stack, bottom first.
    QStringList stack() const
    {
        // Pages are told apart by object name, so an expected list such as MainShell, CaptchaPage
        // depends on each page carrying its class name as its object name.
        QStringList names;
        for (int i = 0; i < router->depth(); ++i)
            names.append(router->pageAt(i)->objectName());
        return names;
    }
    bool toasted(const QString& message)
    {
        // Any entry in the list satisfies this, also one recorded before the call. It shows that a
        // message appeared, not that it appeared again.
        return QTest::qWaitFor([&] { return toasts.contains(message); }, 5000);
    }

    void click(QWidget* page, const char* name)
    {
        // The lookup goes by the common button base class, so push buttons and tool buttons are
        // both found. The ASSERT leaves only this helper, and the calling test goes on after it;
        // gtest also requires such a helper to return void.
        auto* w = page->findChild<QAbstractButton*>(QString::fromLatin1(name));
        ASSERT_NE(w, nullptr) << name;
        QTest::mouseClick(w, Qt::LeftButton);
    }
    void typeNumber(QWidget* page, const QString& number)
    {
        // The sign-in page and the binding page both name their field phoneField, so this serves
        // either. The field is cleared first because a number typed earlier would otherwise stay
        // in front of the new one. Key events are used so that the field's own input limits apply.
        auto* field = page->findChild<QLineEdit*>(QStringLiteral("phoneField"));
        ASSERT_NE(field, nullptr);
        field->clear();
        QTest::keyClicks(field, number);
    }
    void typeCode(CaptchaPage* page, const QString& code)
    {
        // There is no button to press afterwards: the digit that completes the code submits it. A
        // code shorter than the page's length therefore sends nothing.
        QTest::keyClicks(page->input()->field(), code);
    }

    // Signs in with a code whose answer is `answer`, from the sign-in page to
    // the page that answer leads to.
    void signInWith(const QJsonObject& answer)
    {
        // Both answers are in place before the page opens, since the last digit typed below sends
        // the sign-in request straight away. The helper returns without waiting for the page that
        // follows; the caller does that.
        ctx.backend.onJson("POST", kSendCode, 200, sent());
        ctx.backend.onJson("POST", kLogin, 200, answer);
        auto pushed = router->push(QStringLiteral("login"));
        auto* login = waitTop<LoginPage>();
        ASSERT_NE(login, nullptr);
        typeNumber(login, kPhone);
        // A tap on the row's mark ticks the agreement.
        QTest::mouseClick(login->findChild<QWidget*>(QStringLiteral("agreementRow")), Qt::LeftButton, {}, QPoint(4, 19));
        ASSERT_TRUE(login->agreementChecked());
        click(login, "sendCodeButton");
        auto* code = waitTop<CaptchaPage>();
        ASSERT_NE(code, nullptr);
        typeCode(code, QStringLiteral("123456"));
    }
};

bool labelShows(QWidget* page, const char* name, const QString& text)
{
    // The label is looked up again on every poll, so one that is created or replaced during the
    // wait is found too. Hidden labels do not count, even with the right text.
    return QTest::qWaitFor([&] {
        auto* label = page->findChild<QLabel*>(QString::fromLatin1(name));
        return label && label->isVisible() && label->text() == text;
    }, 5000);
}

void savePicture(QWidget* widget, const QString& name)
{
    // Does nothing unless the variable is set, so ordinary runs write no files.
    const QString dir = qEnvironmentVariable("VEMORA_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // Takes the whole window and not just the widget passed in, which is how a dialog lying over
    // the page gets into the picture.
    widget->window()->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

// ---------------------------------------------------------------------------
// The number check.

struct PhoneCase {
    const char* text;
    bool valid;
};

// The quotes make an empty text or a leading blank visible in a failure message.
void PrintTo(const PhoneCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PhoneNumbers : public ::testing::TestWithParam<PhoneCase> {};

TEST_P(PhoneNumbers, OnlyElevenDigitMainlandMobileNumbersPass)
{
    EXPECT_EQ(RegUtils::isPhone(QString::fromUtf8(GetParam().text)), GetParam().valid) << GetParam().text;
}

// A valid number has eleven ASCII digits, the first a 1 and the second not 0 or 2: 14000000000
// passes, 12345678901 does not. The entry ending in a newline catches a pattern whose end anchor
// also matches before a final line break, and the full-width digits catch one that takes any
// Unicode digit. The texts cannot serve as test names directly, because gtest allows only letters,
// digits and underscores there.
INSTANTIATE_TEST_SUITE_P(Table, PhoneNumbers,
                         ::testing::Values(PhoneCase{"13800138000", true}, PhoneCase{"19912345678", true},
                                           PhoneCase{"14000000000", true}, PhoneCase{"12345678901", false},
                                           PhoneCase{"10000000000", false}, PhoneCase{"1380013800", false},
                                           PhoneCase{"138001380001", false}, PhoneCase{"1380013800a", false},
                                           PhoneCase{"13800138000\n", false}, PhoneCase{" 13800138000", false},
                                           PhoneCase{"+8613800138000", false}, PhoneCase{"", false},
                                           PhoneCase{"１３８００１３８０００", false}),
    [](const auto& info) { return vemora::test::caseName(info.index, std::string(info.param.valid ? "valid " : "invalid ").append(info.param.text).c_str()); });

// ---------------------------------------------------------------------------
// Sign-in page.

TEST(LoginPage, FieldTakesElevenDigitsOnlyAndABadNumberSendsNothing)
{
    SignInFrame f;
    auto pushed = f.router->push(QStringLiteral("login"));
    auto* login = f.waitTop<LoginPage>();
    ASSERT_NE(login, nullptr);
    auto* field = login->findChild<QLineEdit*>(QStringLiteral("phoneField"));
    // Without the letter this is 1380013800099, thirteen digits; the field keeps the first eleven
    // and drops the final 99.
    QTest::keyClicks(field, QStringLiteral("138a0013800099"));
    EXPECT_EQ(field->text(), QStringLiteral("13800138000"));

    // Eleven digits, so the field accepts it, but the second digit is 2. The refusal has to come
    // from the check made when the button is pressed.
    f.typeNumber(login, QStringLiteral("12800138000"));
    f.click(login, "sendCodeButton");
    EXPECT_TRUE(f.toasted(QStringLiteral("请输入正确的手机号")));
    // The agreement is not ticked either, yet no dialog appears: the number is checked before the
    // agreement is asked for.
    EXPECT_EQ(OverlayDialog::topmost(nullptr), nullptr);
    EXPECT_TRUE(f.ctx.backend.requests(kSendCode).isEmpty());

    // A document opened from the row leaves the mark as it was.
    f.click(login, "userAgreementLink");
    // The pattern names the route in general form, while the location carries the actual document
    // name and its title, so the two checks together show which document was opened.
    EXPECT_EQ(f.router->currentPathPattern(), QStringLiteral("/markdown/:name"));
    EXPECT_TRUE(f.router->currentLocation().startsWith(QStringLiteral("/markdown/user_agreement?title=")));
    f.router->pop();
    EXPECT_FALSE(login->agreementChecked());
}

TEST(LoginPage, AgreementIsAskedOnceAndTheCodeSignsIn)
{
    SignInFrame f;
    // Requests to a held route stay unanswered until released, so the test can count them and look
    // at the page while one is under way.
    auto held = f.ctx.backend.hold("POST", kSendCode);
    const QString access = test::makeJwtExpiringIn(3600);
    f.ctx.backend.onJson("POST", kLogin, 200, tokens(access, QStringLiteral("refresh-1")));
    auto pushed = f.router->push(QStringLiteral("login"));
    auto* login = f.waitTop<LoginPage>();
    ASSERT_NE(login, nullptr);
    f.typeNumber(login, kPhone);

    // The cross and a tap beside the dialog both send nothing.
    f.click(login, "sendCodeButton");
    auto* dialog = OverlayDialog::topmost(nullptr);
    ASSERT_NE(dialog, nullptr);
    savePicture(login, QStringLiteral("agreement_dialog"));
    // QPointer turns null once the dialog object is destroyed, so the wait below proves that it is
    // gone and not merely hidden. A plain pointer would dangle here.
    QPointer<OverlayDialog> closing(dialog);
    QTest::mouseClick(dialog->findChild<QToolButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !closing; }, 10000));
    // Lets work still queued by the closing run before the button is pressed again.
    QCoreApplication::processEvents();
    f.click(login, "sendCodeButton");
    dialog = OverlayDialog::topmost(nullptr);
    ASSERT_NE(dialog, nullptr);
    closing = dialog;
    // The dialog widget reaches beyond its visible panel, so a point near its top left corner lies
    // outside the panel and counts as a tap beside it.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !closing; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(login->agreementChecked());
    EXPECT_EQ(held->count(), 0);

    // Accepting ticks the row and sends at once; the button waits meanwhile.
    f.click(login, "sendCodeButton");
    dialog = OverlayDialog::topmost(nullptr);
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("agreeButton")), Qt::LeftButton);
    // From here until the release the request cannot finish, so the busy text and the disabled
    // button can be checked without racing the answer.
    ASSERT_TRUE(held->waitFor(1));
    EXPECT_TRUE(login->agreementChecked());
    auto* button = login->findChild<QPushButton*>(QStringLiteral("sendCodeButton"));
    EXPECT_EQ(button->text(), QStringLiteral("发送中..."));
    EXPECT_FALSE(button->isEnabled());
    const QJsonObject body = held->exchanges().first()->request().json();
    EXPECT_EQ(body.value("phone_num").toString(), kPhone);
    EXPECT_EQ(body.value("purpose").toString(), QStringLiteral("login"));

    // A refusal brings the button back; the second request asks no more.
    held->releaseOne(FakeResponse::error(429, QStringLiteral("sms_send_cooldown")));
    EXPECT_TRUE(f.toasted(QStringLiteral("发送太频繁，请稍后重试")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return button->isEnabled(); }, 10000));
    EXPECT_EQ(button->text(), QStringLiteral("获取短信验证码"));
    f.click(login, "sendCodeButton");
    EXPECT_EQ(OverlayDialog::topmost(nullptr), nullptr);
    ASSERT_TRUE(held->waitFor(2));
    // Four digits, unlike the default of six, so the length check below shows that the code page
    // follows the answer.
    held->releaseOne(FakeResponse::json(200, sent(60, 4)));

    // The sign-in page was replaced by the code page.
    auto* code = f.waitTop<CaptchaPage>();
    ASSERT_NE(code, nullptr);
    // The sign-in page is missing from the stack: it was replaced, so going back from the code
    // page would not lead to it.
    EXPECT_EQ(f.stack(), (QStringList{"MainShell", "CaptchaPage"}));
    EXPECT_EQ(code->args().phone, kPhone);
    EXPECT_EQ(code->input()->length(), 4);
    savePicture(code, QStringLiteral("captcha_page"));

    // The fourth digit submits; success lands where sign-in started.
    f.typeCode(code, QStringLiteral("4321"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->depth() == 1; }, 5000));
    EXPECT_NE(f.top<MainShell>(), nullptr);
    ASSERT_EQ(f.ctx.backend.requests(kLogin).size(), 1);
    EXPECT_EQ(f.ctx.backend.requests(kLogin).first().json().value("code").toString(), QStringLiteral("4321"));
    EXPECT_TRUE(isAuthenticated(f.auth->state()));
    // The token is made once at the top and kept, so the stored value can be compared with exactly
    // what the backend handed out.
    EXPECT_EQ(f.ctx.secure->value(QStringLiteral("_ACCESS_TOKEN")), access);
    EXPECT_EQ(f.ctx.secure->value(QStringLiteral("_REFRESH_TOKEN")), QStringLiteral("refresh-1"));

    // Opened again while signed in, the sign-in page closes at once.
    auto again = f.router->push(QStringLiteral("login"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.router->depth() == 1; }, 10000));
}

// Each page opens with the keyboard in its field, so typing at once fills the
// number and then the code (no click, no Tab), and the code signs in.
TEST(LoginPage, TypingAtOnceFillsTheNumberAndThenTheCode)
{
    SignInFrame f;
    f.ctx.backend.onJson("POST", kSendCode, 200, sent());
    f.ctx.backend.onJson("POST", kLogin, 200, tokens(test::makeJwtExpiringIn(3600), QStringLiteral("r")));
    auto pushed = f.router->push(QStringLiteral("login"));
    auto* login = f.waitTop<LoginPage>();
    ASSERT_NE(login, nullptr);
    auto* number = login->findChild<QLineEdit*>(QStringLiteral("phoneField"));
    ASSERT_NE(number, nullptr);
    // Asks the window for its focus widget and not the application, because the window's own
    // record holds even when the window is not the active one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window.focusWidget() == number; }, 5000))
        << "focus on " << (f.window.focusWidget() ? f.window.focusWidget()->objectName().toStdString() : "nothing");
    // The keys go to whichever widget has the focus, not to a field found by name, so this fails
    // if the page opens with the focus elsewhere.
    QTest::keyClicks(f.window.focusWidget(), kPhone);
    EXPECT_EQ(number->text(), kPhone);

    // The mark sits at the left end of the row. A click without a position would go to the centre
    // of the row and miss it.
    QTest::mouseClick(login->findChild<QWidget*>(QStringLiteral("agreementRow")), Qt::LeftButton, {}, QPoint(4, 19));
    f.click(login, "sendCodeButton");
    auto* code = f.waitTop<CaptchaPage>();
    ASSERT_NE(code, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window.focusWidget() == code->input()->field(); }, 5000))
        << "focus on " << (f.window.focusWidget() ? f.window.focusWidget()->objectName().toStdString() : "nothing");
    QTest::keyClicks(f.window.focusWidget(), QStringLiteral("123456"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return isAuthenticated(f.auth->state()); }, 5000));
}

// The sign-in page and its agreement dialog read well in both themes, and
// every stop of the Tab key on the page shows the focus ring.
TEST(SignInScreens, ReadableWithARingOnEveryStopInBothThemes)
{
    for (const bool dark : {false, true}) {
        SignInFrame f;
        // The frame's constructor installs the light theme, so the theme under test has to be set
        // after it, and before the page opens.
        installTheme(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        auto pushed = f.router->push(QStringLiteral("login"));
        auto* login = f.waitTop<LoginPage>();
        ASSERT_NE(login, nullptr);
        QCoreApplication::processEvents();
        test::keepScreen(&f.window, QStringLiteral("sign_in_") + mode);
        const QList<QWidget*> stops = test::expectRingOnEveryTabStop(&f.window, QStringLiteral("sign_in_") + mode);
        EXPECT_GE(stops.size(), 5) << mode.toStdString(); // back, number, button, mark, two links

        f.typeNumber(login, kPhone);
        f.click(login, "sendCodeButton");
        ASSERT_NE(OverlayDialog::topmost(nullptr), nullptr);
        QCoreApplication::processEvents();
        test::keepScreen(&f.window, QStringLiteral("agreement_dialog_") + mode);
        // Ends the dialog with false and not through its agree button. No send-code answer is
        // registered in this test, so the busy look below is set on the button by hand.
        OverlayDialog::topmost(nullptr)->finish(false);

        // While the code is being sent the button is inert, but its text still reads.
        auto* button = login->findChild<BusyButton*>(QStringLiteral("sendCodeButton"));
        ASSERT_NE(button, nullptr);
        button->setBusy(true, QStringLiteral("发送中..."));
        test::keepScreen(&f.window, QStringLiteral("sign_in_sending_") + mode);
        button->setBusy(false, QStringLiteral("获取短信验证码"));
    }
    // The theme belongs to the application and not to the frame, so the dark one from the last
    // round would otherwise carry over.
    installTheme(AppTheme::lightTheme());
}

// The code arrives while a document opened from the sign-in page covers it:
// the sign-in page itself gives way to the code page, under the document.
TEST(LoginPage, CodeSentWhileADocumentIsOpenReplacesTheSignInPageUnderIt)
{
    SignInFrame f;
    auto held = f.ctx.backend.hold("POST", kSendCode);
    f.ctx.backend.onJson("POST", kLogin, 200, tokens(test::makeJwtExpiringIn(3600), QStringLiteral("r")));
    // A page under the sign-in page makes the starting point distinct from home: a correct return
    // ends at depth 2, with the settings page on top.
    auto settings = f.router->push(QStringLiteral("settings"));
    auto pushed = f.router->push(QStringLiteral("login"));
    auto* login = f.waitTop<LoginPage>();
    ASSERT_NE(login, nullptr);
    f.typeNumber(login, kPhone);
    QTest::mouseClick(login->findChild<QWidget*>(QStringLiteral("agreementRow")), Qt::LeftButton, {}, QPoint(4, 19));
    f.click(login, "sendCodeButton");
    // The request must be under way before the document opens, otherwise the test would not cover
    // an answer that arrives while the page is covered.
    ASSERT_TRUE(held->waitFor(1));
    f.click(login, "userAgreementLink");
    ASSERT_EQ(f.stack(), (QStringList{"MainShell", "SettingsPage", "LoginPage", "MdPage"}));

    held->releaseOne(FakeResponse::json(200, sent()));
    // waitTop() would not do here, as the document stays on top; the code page has to be looked
    // for inside the stack.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.stack().contains(QStringLiteral("CaptchaPage")); }, 5000));
    // The code page stands at index 2, where the sign-in page was, and the document keeps index 3.
    EXPECT_EQ(f.stack(), (QStringList{"MainShell", "SettingsPage", "CaptchaPage", "MdPage"}));

    // Back from the document, the code signs in and leads where sign-in started.
    f.router->pop();
    auto* code = f.waitTop<CaptchaPage>();
    ASSERT_NE(code, nullptr);
    f.typeCode(code, QStringLiteral("123456"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return isAuthenticated(f.auth->state()); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->depth() == 2; }, 5000));
    EXPECT_EQ(f.stack(), (QStringList{"MainShell", "SettingsPage"}));
}

// Signed in by a code while a page covers the sign-in page: the sign-in page
// leaves, the covering page stays.
TEST(LoginPage, SignedInWhileCoveredRemovesOnlyTheSignInPage)
{
    SignInFrame f;
    auto pushed = f.router->push(QStringLiteral("login"));
    auto* login = f.waitTop<LoginPage>();
    ASSERT_NE(login, nullptr);
    f.click(login, "privacyPolicyLink");
    ASSERT_EQ(f.stack(), (QStringList{"MainShell", "LoginPage", "MdPage"}));
    f.ctx.backend.onJson("POST", kLogin, 200, tokens(test::makeJwtExpiringIn(3600), QStringLiteral("r")));
    // Signs in through the notifier and not through the page, so the page has to notice the change
    // of auth state by itself while it is covered.
    test::runTask(f.auth->loginWithPhoneCode(kPhone, QStringLiteral("123456")));
    // Three pages become two. The stack check below then tells which one left.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->depth() == 2; }, 5000));
    EXPECT_EQ(f.stack(), (QStringList{"MainShell", "MdPage"}));
}

TEST(LoginPage, OpeningDuringAPendingBindingDropsItAndTheChatAppEntryReportsNoApp)
{
    SignInFrame f;
    f.ctx.backend.onJson("POST", kLogin, 200, pending());
    // Brings the notifier into the pending state without any page, so that opening the sign-in
    // page is the only thing that can end it.
    test::runTask(f.auth->loginWithPhoneCode(kPhone, QStringLiteral("123456")));
    ASSERT_TRUE(std::holds_alternative<auth_state::PendingPhoneBinding>(f.auth->state()));
    QStringList errors;
    vemora::log.setOutput([&errors](const QString& line) { errors.append(line); });
    // Set through the provider before the page exists; the page reads it and shows the mark
    // ticked, as checked at the end.
    f.ctx.container.read(aliAuthAgreementProvider)->set(true);

    // The action travels in the route arguments, so the page starts the chat-app sign-in on
    // opening and no button is clicked.
    auto pushed = f.router->push(QStringLiteral("login"), RouteArgs{LoginAction::wechat, {}, {}});
    auto* login = f.waitTop<LoginPage>();
    ASSERT_NE(login, nullptr);
    EXPECT_TRUE(f.toasted(QStringLiteral("微信未安装,请先安装微信")));
    // The handler refers to the local list, so it must be off before that list goes away. The
    // toast has been waited for by then, so the log line is already in.
    vemora::log.setOutput({});
    EXPECT_TRUE(std::holds_alternative<auth_state::Unauthenticated>(f.auth->state()));
    EXPECT_TRUE(login->agreementChecked());
    EXPECT_TRUE(errors.join('\n').contains(QStringLiteral("wechat_sdk"))) << errors.join('\n').toStdString();
    savePicture(login, QStringLiteral("login_page"));
}

// ---------------------------------------------------------------------------
// Code entry page.

TEST(CaptchaPage, CountdownThenResendWithFailureAndSuccess)
{
    SignInFrame f;
    // The answers are used in order: the first resend is refused, the second succeeds and starts a
    // wait of 60 seconds.
    f.ctx.backend.onSequence("POST", kSendCode,
                             {FakeResponse::error(429, QStringLiteral("sms_send_cooldown")),
                              FakeResponse::json(200, sent(60))});
    // Opened directly with a wait of 2 seconds and six digits, so the countdown runs in real time
    // from 2 to 1 to the link. The two callbacks stay empty, as no code is entered in this test.
    CaptchaPageArgs args{kPhone, 2, 6, SendCodePurpose::login, {}, {}};
    auto pushed = f.router->push(QStringLiteral("captcha"), RouteArgs{args, {}, {}});
    auto* page = f.waitTop<CaptchaPage>();
    ASSERT_NE(page, nullptr);
    auto* resend = page->findChild<ResendCodeWidget*>();
    // Read right after the page appears, before the first tick changes the 2 to a 1.
    EXPECT_EQ(resend->shownText(), QStringLiteral("2秒后重新获取验证码"));
    EXPECT_TRUE(labelShows(page, "resendLabel", QStringLiteral("1秒后重新获取验证码")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return resend->shownText() == QStringLiteral("收不到验证码点这里"); }, 10000));

    // A failed resend offers the link again at once; a successful one restarts the count.
    f.click(page, "resendLink");
    EXPECT_TRUE(f.toasted(QStringLiteral("发送太频繁，请稍后重试")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return resend->shownText() == QStringLiteral("收不到验证码点这里"); }, 10000));
    f.click(page, "resendLink");
    // This text stands for only about a second before the count goes on to 59, so it is caught by
    // polling.
    EXPECT_TRUE(labelShows(page, "resendLabel", QStringLiteral("60秒后重新获取验证码")));
    // Two clicks and two requests: opening the page sends no code by itself, since its arguments
    // say one was sent already.
    ASSERT_EQ(f.ctx.backend.requests(kSendCode).size(), 2);
    EXPECT_EQ(f.ctx.backend.requests(kSendCode).last().json().value("phone_num").toString(), kPhone);
    EXPECT_EQ(f.stack(), (QStringList{"MainShell", "CaptchaPage"}));

    // Without a wait, the link is offered at once.
    CaptchaPageArgs now{kPhone, 0, 6, SendCodePurpose::login, {}, {}};
    auto second = f.router->push(QStringLiteral("captcha"), RouteArgs{now, {}, {}});
    auto* other = f.top<CaptchaPage>();
    ASSERT_NE(other, nullptr);
    // Checked without a wait: with zero seconds there is no countdown to run, so the link must be
    // there from the start.
    EXPECT_EQ(other->findChild<ResendCodeWidget*>()->shownText(), QStringLiteral("收不到验证码点这里"));
}

TEST(CaptchaPage, RepeatedCompletionWithin500MsIsIgnoredAndAWrongCodeEmptiesTheBoxes)
{
    SignInFrame f;
    auto held = f.ctx.backend.hold("POST", kLogin);
    // Time on this clock moves only when the test adds to it, so both sides of the 500 ms limit
    // are hit exactly, however slow the run is.
    auto clock = std::make_shared<test::ManualUiClock>();
    // Replaced before the page is opened, so that the page finds this clock when it looks for one.
    f.ctx.container.overrideWithValue<UiClock>(uiClockProvider, clock);
    // The first callback signs in with the entered code and returns an empty optional once that
    // has gone through. The second decides where the page leads afterwards; here it just takes the
    // page off the router.
    CaptchaPageArgs args{kPhone, 60, 6, SendCodePurpose::login,
                         [](Container& c, QString phone, QString code) -> QCoro::Task<std::optional<QString>> {
                             auto auth = c.read(authProvider);
                             co_await auth->loginWithPhoneCode(phone, code);
                             co_return std::nullopt;
                         },
                         [](AppRouter& r, QWidget* page) { r.remove(page); }};
    auto pushed = f.router->push(QStringLiteral("captcha"), RouteArgs{args, {}, {}});
    auto* page = f.waitTop<CaptchaPage>();
    ASSERT_NE(page, nullptr);
    // The sixth digit starts the verification at once, so the state checks that follow need no
    // wait. The held answer keeps the page in that state.
    f.typeCode(page, QStringLiteral("111111"));
    EXPECT_TRUE(page->isVerifying());
    EXPECT_TRUE(page->findChild<QLabel*>(QStringLiteral("verifyingLabel"))->isVisible());
    EXPECT_FALSE(page->input()->field()->isEnabled());
    ASSERT_TRUE(held->waitFor(1));

    // The full code reported again (a selection change) within 500 ms: nothing is sent.
    clock->now += 499;
    // Same text, but the cursor is now at 2: the controller reports a change although the code is
    // the same. At 499 ms after the first submission this falls inside the guard.
    page->codeController()->setValue(TextEditingValue::collapsed(QStringLiteral("111111"), 2));
    held->releaseOne(FakeResponse::error(422, QStringLiteral("auth_verification_code_invalid")));
    EXPECT_TRUE(f.toasted(QStringLiteral("验证码错误，请重新输入")));
    // Still one request, so the repeated report was dropped and the single toast belongs to the
    // first submission.
    EXPECT_EQ(held->count(), 1);
    EXPECT_FALSE(page->isVerifying());
    EXPECT_TRUE(page->codeController()->text().isEmpty());
    EXPECT_TRUE(page->input()->field()->isEnabled());

    // Past the guard, the next full code is submitted again and signs in.
    clock->now += 1;
    // 499 + 1 makes exactly 500 ms, so the guard is already over at the limit itself. The typing
    // also relies on the field having been emptied and enabled again after the refusal.
    f.typeCode(page, QStringLiteral("222222"));
    ASSERT_TRUE(held->waitFor(2));
    // Index 1 is the second submission; the refused code sits at index 0.
    EXPECT_EQ(held->exchanges().at(1)->request().json().value("code").toString(), QStringLiteral("222222"));
    held->releaseOne(FakeResponse::json(200, tokens(test::makeJwtExpiringIn(3600), QStringLiteral("r"))));
    // The page was opened straight on the shell, so its removal by the second callback brings the
    // depth back to 1.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.router->depth() == 1; }, 5000));
}

// ---------------------------------------------------------------------------
// Phone binding.

class SignInNeedingBinding : public ::testing::TestWithParam<bool> {};

// Both sign-in answers that still need a number lead from the code page to the
// binding page; the binding then pops every sign-in page.
TEST_P(SignInNeedingBinding, CodePageHandsOverAndBindingPopsEverySignInPage)
{
    // True stands for a user who has tokens but still owes a number, false for one who holds only
    // a pending token.
    const bool signedIn = GetParam();
    SignInFrame f;
    auto settings = f.router->push(QStringLiteral("settings"));
    f.signInWith(signedIn ? tokens(test::makeJwtExpiringIn(3600), QStringLiteral("r"), true) : pending());
    auto* bind = f.waitTop<BindPhonePage>();
    ASSERT_NE(bind, nullptr);
    // The code page had already replaced the sign-in page, and the binding page replaces the code
    // page in turn, so neither is left between settings and binding.
    EXPECT_EQ(f.stack(), (QStringList{"MainShell", "SettingsPage", "BindPhonePage"}));
    savePicture(bind, QStringLiteral("bind_phone_page"));

    // Drops the answers used for signing in and registers those for binding. The new send-code
    // answer has no wait, so the code page offers its resend link at once. Requests already
    // recorded are kept, as the count of three below relies on.
    f.ctx.backend.clearRoutes();
    f.ctx.backend.onJson("POST", kSendCode, 200, sent(0));
    const QString access = test::makeJwtExpiringIn(7200);
    // A signed-in user keeps the tokens already held, so the answer is empty. For a pending one
    // this answer brings the first tokens and so completes the sign-in.
    f.ctx.backend.onJson("POST", kBind, 200, signedIn ? QJsonObject{} : tokens(access, QStringLiteral("bound-r")));
    f.typeNumber(bind, QStringLiteral("13900139000"));
    f.click(bind, "sendCodeButton");
    auto* code = f.waitTop<CaptchaPage>();
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(f.ctx.backend.requests(kSendCode).last().json().value("purpose").toString(), QStringLiteral("bind_phone"));

    // A resend from the code page opens no second code page, also once its answer is in.
    test::ApiTraffic traffic(f.ctx.container);
    f.click(code, "resendLink");
    // The third request: one for signing in, one for binding, and this resend.
    ASSERT_TRUE(f.ctx.backend.waitForRequests(kSendCode, 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return traffic.answered() >= 1; }, 10000));
    // A check that no page was opened means little while the answer may still be at work, so its
    // effects have to run out before the stack is read.
    ASSERT_TRUE(traffic.settle());
    EXPECT_EQ(f.stack(), (QStringList{"MainShell", "SettingsPage", "BindPhonePage", "CaptchaPage"}));

    f.typeCode(code, QStringLiteral("654321"));
    // Depth 1 means that the settings page has gone as well, not only the binding and code pages.
    // A sign-in without binding returns to the settings page and ends at depth 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->depth() == 1; }, 5000));
    EXPECT_NE(f.top<MainShell>(), nullptr);
    EXPECT_TRUE(f.toasted(QStringLiteral("绑定成功")));
    const QJsonObject body = f.ctx.backend.requests(kBind).first().json();
    // The binding request calls the number "phone", while the send-code request calls it
    // "phone_num".
    EXPECT_EQ(body.value("phone").toString(), QStringLiteral("13900139000"));
    ASSERT_TRUE(std::holds_alternative<auth_state::Authenticated>(f.auth->state()));
    // The signed-in variant began with this flag set and its binding answer has an empty body, so
    // the flag has to be cleared without a value from that answer.
    EXPECT_FALSE(std::get<auth_state::Authenticated>(f.auth->state()).phoneBindingRequired);
    if (!signedIn) {
        EXPECT_EQ(f.ctx.secure->value(QStringLiteral("_ACCESS_TOKEN")), access);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, SignInNeedingBinding, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SignedInBindingRequired" : "PendingBinding"; });

struct BindErrorCase {
    const char* type;
    // True for errors after which this binding cannot go on, so the user must sign in afresh.
    // False when another try on the same code page can still succeed.
    bool endsBinding;
    const char* message;
};

void PrintTo(const BindErrorCase& c, std::ostream* os) { *os << c.type; }

class BindingErrors : public ::testing::TestWithParam<BindErrorCase> {};

TEST_P(BindingErrors, EndingKindsLeadToAFreshSignInPage)
{
    const BindErrorCase& c = GetParam();
    SignInFrame f;
    f.ctx.backend.onJson("POST", kLogin, 200, pending());
    // The pending state is made through the notifier, so the test can open the binding page
    // directly and skip the sign-in pages.
    test::runTask(f.auth->loginWithPhoneCode(kPhone, QStringLiteral("123456")));
    f.ctx.backend.onJson("POST", kSendCode, 200, sent());
    f.ctx.backend.onResponse("POST", kBind, FakeResponse::error(422, QString::fromLatin1(c.type)));
    auto settings = f.router->push(QStringLiteral("settings"));
    auto bindPushed = f.router->push(QStringLiteral("bindPhone"));
    auto* bind = f.waitTop<BindPhonePage>();
    ASSERT_NE(bind, nullptr);
    f.typeNumber(bind, QStringLiteral("13900139000"));
    f.click(bind, "sendCodeButton");
    auto* code = f.waitTop<CaptchaPage>();
    ASSERT_NE(code, nullptr);
    f.typeCode(code, QStringLiteral("654321"));
    EXPECT_TRUE(f.toasted(QString::fromUtf8(c.message)));
    if (c.endsBinding) {
        auto* login = f.waitTop<LoginPage>();
        ASSERT_NE(login, nullptr);
        // The settings page is gone too: the whole stack above the shell gives way to one sign-in
        // page.
        EXPECT_EQ(f.stack(), (QStringList{"MainShell", "LoginPage"}));
        // No agreement is carried over; the user has to tick it again on the new page.
        EXPECT_FALSE(login->agreementChecked());
        EXPECT_TRUE(std::holds_alternative<auth_state::Unauthenticated>(f.auth->state()));
    } else {
        // The code page stays, empty and ready; the binding page is below it.
        EXPECT_EQ(f.stack(), (QStringList{"MainShell", "SettingsPage", "BindPhonePage", "CaptchaPage"}));
        // The toast has been seen by now, so the refusal is handled and the page must be ready for
        // another code. The pending state has to survive, or a second try would have nothing to
        // bind to.
        EXPECT_FALSE(code->isVerifying());
        EXPECT_TRUE(code->codeController()->text().isEmpty());
        EXPECT_TRUE(std::holds_alternative<auth_state::PendingPhoneBinding>(f.auth->state()));
    }
}

// A wrong code is the one kind here that can be corrected on the spot. The others concern the
// pending token or the number itself, and typing another code would not help.
INSTANTIATE_TEST_SUITE_P(
    Kinds, BindingErrors,
    ::testing::Values(BindErrorCase{"auth_pending_token_expired", true, "绑定已超时，请重新登录"},
                      BindErrorCase{"auth_pending_token_invalid", true, "绑定凭证无效，请重新登录"},
                      BindErrorCase{"auth_phone_already_bound", true, "该手机号已被其他账号绑定"},
                      BindErrorCase{"auth_verification_code_invalid", false, "验证码错误，请重新输入"}),
    [](const auto& info) { return vemora::test::caseName(info.index, info.param.type); });

TEST(BindPhonePage, BackArrowDropsAPendingBindingButKeepsASignIn)
{
    SignInFrame f;
    f.ctx.backend.onJson("POST", kLogin, 200, pending());
    test::runTask(f.auth->loginWithPhoneCode(kPhone, QStringLiteral("123456")));
    auto first = f.router->push(QStringLiteral("bindPhone"));
    auto* bind = f.waitTop<BindPhonePage>();
    ASSERT_NE(bind, nullptr);
    f.click(bind, "backButton");
    // Read without a wait: the back button takes the page off within the click itself.
    EXPECT_EQ(f.router->depth(), 1);
    EXPECT_TRUE(std::holds_alternative<auth_state::Unauthenticated>(f.auth->state()));

    // Registering the same route again replaces the earlier answer, so the second sign-in gets
    // tokens, with the binding flag set.
    f.ctx.backend.onJson("POST", kLogin, 200, tokens(test::makeJwtExpiringIn(3600), QStringLiteral("r"), true));
    test::runTask(f.auth->loginWithPhoneCode(kPhone, QStringLiteral("123456")));
    auto second = f.router->push(QStringLiteral("bindPhone"));
    f.click(f.waitTop<BindPhonePage>(), "backButton");
    EXPECT_EQ(f.router->depth(), 1);
    // The user has valid tokens and only lacks a number, so leaving the binding page must not sign
    // them out.
    EXPECT_TRUE(isAuthenticated(f.auth->state()));
}

// ---------------------------------------------------------------------------
// The backend road's global handling through the router.

TEST(ErrorStage, SignOutOpensOneSignInPageAndBindingRequiredOneBindingPage)
{
    SignInFrame f;
    f.ctx.backend.onJson("POST", kLogin, 200, tokens(test::makeJwtExpiringIn(3600), QStringLiteral("r")));
    test::runTask(f.auth->loginWithPhoneCode(kPhone, QStringLiteral("123456")));
    ASSERT_TRUE(isAuthenticated(f.auth->state()));
    auto client = f.ctx.client();
    // The requests are meant to fail and only their side effects count, so exceptions are
    // swallowed. The path is taken by value because a coroutine may go on after the caller's
    // argument is gone. The captured client lives in the lambda object, which has to outlive the
    // running task; runTask() finishes it first.
    auto call = [client](QString path) -> QCoro::Task<bool> {
        try {
            co_await client->get(path);
        } catch (...) {
        }
        co_return true;
    };

    f.ctx.backend.onResponse("GET", QStringLiteral("/api/v1/needs-phone"),
                             FakeResponse::error(422, QStringLiteral("phone_binding_required")));
    // The same refusal twice: the second must find the binding page already open and not stack
    // another one on it.
    test::runTask(call(QStringLiteral("/api/v1/needs-phone")));
    test::runTask(call(QStringLiteral("/api/v1/needs-phone")));
    EXPECT_EQ(f.stack(), (QStringList{"MainShell", "BindPhonePage"}));

    // Binding while signed in leaves the signed-in state as it was; the code page still completes.
    f.ctx.backend.onJson("POST", kSendCode, 200, sent());
    f.ctx.backend.onJson("POST", kBind, 200, QJsonObject{});
    auto* bind = f.top<BindPhonePage>();
    f.typeNumber(bind, QStringLiteral("13900139000"));
    f.click(bind, "sendCodeButton");
    auto* code = f.waitTop<CaptchaPage>();
    ASSERT_NE(code, nullptr);
    f.typeCode(code, QStringLiteral("654321"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->depth() == 1; }, 5000));
    EXPECT_TRUE(f.toasted(QStringLiteral("绑定成功")));
    EXPECT_TRUE(isAuthenticated(f.auth->state()));

    // Starts the sign-out part from the bare shell, so that the stack check at the end sees only
    // what the 401 answers caused.
    f.router->go(QStringLiteral("/home"));
    f.ctx.backend.onResponse("GET", QStringLiteral("/api/v1/private"),
                             FakeResponse::error(401, QStringLiteral("authentication_error")));
    test::runTask(call(QStringLiteral("/api/v1/private")));
    // The second 401 tests the same rule for the sign-in page: one page, however many requests are
    // refused.
    test::runTask(call(QStringLiteral("/api/v1/private")));
    // Signing out may still be going on when the calls return, so the state is waited for before
    // the stack and the storage are read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !isAuthenticated(f.auth->state()); }, 10000));
    EXPECT_EQ(f.stack(), (QStringList{"MainShell", "LoginPage"}));
    // Signing out also has to remove the stored token, not just change the state in memory.
    EXPECT_FALSE(f.ctx.secure->value(QStringLiteral("_ACCESS_TOKEN")).has_value());
}

// ---------------------------------------------------------------------------
// The journey as assistive technology sees it: only accessible objects, their
// roles, names, states and actions.

namespace {

// Wraps an interface only to describe it in failure messages. The role appears as its number, and
// a null pointer gives "nothing".
struct Accessible {
    QAccessibleInterface* iface = nullptr;
    QString describe() const
    {
        return iface ? QStringLiteral("%1 \"%2\"").arg(int(iface->role())).arg(iface->text(QAccessible::Name))
                     : QStringLiteral("nothing");
    }
};

// The shown accessible objects below `iface`, depth first.
void collectAccessibles(QAccessibleInterface* iface, QList<QAccessibleInterface*>& out)
{
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        // An invisible object is skipped together with everything below it, so the contents of a
        // hidden page are not found.
        if (!child || child->state().invisible)
            continue;
        out.append(child);
        collectAccessibles(child, out);
    }
}

QList<QAccessibleInterface*> accessiblesOf(QWidget* window)
{
    // The list is a snapshot and leaves out the window itself. It goes stale when pages change, so
    // callers collect it anew for each look.
    QList<QAccessibleInterface*> all;
    collectAccessibles(QAccessible::queryAccessibleInterface(window), all);
    return all;
}

// The one shown object with this role and name, waiting for it to appear.
QAccessibleInterface* findAccessible(QWidget* window, QAccessible::Role role, const QString& name)
{
    QAccessibleInterface* found = nullptr;
    // The caller checks what was found: nothing when the wait timed out.
    (void)QTest::qWaitFor([&] {
        // The tree is walked again on each poll, since the wanted object may belong to a page that
        // is not open yet. If several match, the first in depth-first order is taken.
        for (QAccessibleInterface* iface : accessiblesOf(window))
            if (iface->role() == role && iface->text(QAccessible::Name) == name) {
                found = iface;
                return true;
            }
        return false;
    }, 5000);
    return found;
}

// Runs the object's first action (press, or toggle for a check box).
void act(QAccessibleInterface* iface)
{
    // The ASSERTs leave only this helper, so a missing action is reported but the calling test
    // runs on.
    ASSERT_NE(iface->actionInterface(), nullptr) << iface->text(QAccessible::Name).toStdString();
    const QStringList actions = iface->actionInterface()->actionNames();
    ASSERT_FALSE(actions.isEmpty()) << iface->text(QAccessible::Name).toStdString();
    iface->actionInterface()->doAction(actions.first());
}

} // namespace

TEST(Accessibility, TheSignInJourneyThroughAccessibleObjectsAlone)
{
    SignInFrame f;
    const QString access = test::makeJwtExpiringIn(3600);
    f.ctx.backend.onJson("POST", kSendCode, 200, sent());
    f.ctx.backend.onJson("POST", kLogin, 200, tokens(access, QStringLiteral("refresh-1")));
    QWidget* window = &f.window;

    // The bottom bar: four tabs, the one on show selected, and the centre button.
    for (const char* name : {"首页", "作品", "设备", "我的"}) {
        QAccessibleInterface* tab = findAccessible(window, QAccessible::PageTab, QString::fromUtf8(name));
        ASSERT_NE(tab, nullptr) << name;
        EXPECT_TRUE(tab->state().focusable) << name;
        // The state flags are one-bit integer fields, so the cast turns the value into a bool
        // before it is compared with one. Only the home tab may be selected at the start.
        EXPECT_EQ(bool(tab->state().selected), QString::fromUtf8(name) == QStringLiteral("首页")) << name;
    }
    QAccessibleInterface* centre = findAccessible(window, QAccessible::Button, QStringLiteral("新建配音"));
    ASSERT_NE(centre, nullptr);
    EXPECT_TRUE(centre->state().focusable);

    // A signed-out user's works tab opens the sign-in page.
    act(findAccessible(window, QAccessible::PageTab, QStringLiteral("作品")));
    ASSERT_NE(f.waitTop<LoginPage>(), nullptr);
    QAccessibleInterface* back = findAccessible(window, QAccessible::Button, QStringLiteral("返回"));
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->state().focusable);

    // Every control of the page can take the keyboard.
    for (QAccessibleInterface* iface : accessiblesOf(f.top<LoginPage>())) {
        const QAccessible::Role role = iface->role();
        if (role == QAccessible::Button || role == QAccessible::CheckBox || role == QAccessible::EditableText)
            EXPECT_TRUE(iface->state().focusable) << Accessible{iface}.describe().toStdString();
    }

    QAccessibleInterface* number = findAccessible(window, QAccessible::EditableText, QStringLiteral("手机号"));
    ASSERT_NE(number, nullptr);
    // Sets the whole value through the accessibility interface, as an assistive tool would,
    // without focus or key events.
    number->setText(QAccessible::Value, kPhone);
    EXPECT_EQ(number->text(QAccessible::Value), kPhone);

    QAccessibleInterface* agreement
        = findAccessible(window, QAccessible::CheckBox, QStringLiteral("我已阅读并同意用户协议与隐私政策"));
    ASSERT_NE(agreement, nullptr);
    EXPECT_FALSE(agreement->state().checked);
    act(agreement);
    // The interface reads the live widget, so the same pointer shows the new state. The page's own
    // flag is checked next, because a mark that only looks ticked would not be enough.
    EXPECT_TRUE(agreement->state().checked);
    EXPECT_TRUE(f.top<LoginPage>()->agreementChecked());

    // With the agreement ticked no dialog comes in between, and this one action leads straight to
    // the code page.
    act(findAccessible(window, QAccessible::Button, QStringLiteral("获取短信验证码")));
    ASSERT_NE(f.waitTop<CaptchaPage>(), nullptr);
    QAccessibleInterface* code = findAccessible(window, QAccessible::EditableText, QStringLiteral("验证码"));
    ASSERT_NE(code, nullptr);
    // Six characters set in one step must submit just as six typed digits do, because nothing else
    // is pressed afterwards.
    code->setText(QAccessible::Value, QStringLiteral("123456"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.router->depth() == 1; }, 5000));
    EXPECT_TRUE(isAuthenticated(f.auth->state()));
    EXPECT_EQ(f.ctx.backend.requests(kLogin).first().json().value("code").toString(), QStringLiteral("123456"));

    // Back on the shell, the profile tab is chosen the same way.
    QAccessibleInterface* profile = findAccessible(window, QAccessible::PageTab, QStringLiteral("我的"));
    ASSERT_NE(profile, nullptr);
    act(profile);
    // The state is read again on every poll, so the wait ends when the selection has actually
    // moved to this tab.
    ASSERT_TRUE(QTest::qWaitFor([&] { return profile->state().selected; }, 10000));
}
