#pragma once

#include "features/auth/models/auth_state.h"
#include "features/auth/models/captcha_page_args.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace vemora {

class UiClock;

class AppRouter;
class AuthNotifier;
class CaptchaInputWidget;
class SendCodeNotifier;
struct SendCodeSuccess;
class TextEditingController;
class ToastService;

// Counts down until a new code may be asked for, then offers the resend link.
class ResendCodeWidget : public QWidget {
    Q_OBJECT
public:
    ResendCodeWidget(std::shared_ptr<SendCodeNotifier> sender, std::shared_ptr<ToastService> toasts, QString phone,
                     int resendAfter, QWidget* parent = nullptr);
    int secondsLeft() const { return m_secondsLeft; }
    // The text now shown (a count, "发送中..." or the link).
    QString shownText() const;

private:
    void startCountdown(int seconds);
    void stopCountdown();
    void onSenderChanged();
    void resendCode();
    void render();

    std::shared_ptr<SendCodeNotifier> m_sender;
    std::shared_ptr<ToastService> m_toasts;
    QString m_phone;
    int m_secondsLeft = 0;
    QTimer* m_timer = nullptr;
    QLabel* m_label = nullptr;
    QPushButton* m_link = nullptr;
};

// Takes the SMS code just sent to a number and hands it to the opener's
// verification; shows the outcome.
class CaptchaPage : public QWidget {
    Q_OBJECT
public:
    CaptchaPage(AppRouter& router, CaptchaPageArgs args, QWidget* parent = nullptr);
    ~CaptchaPage() override;

    // The arguments for a code `sent` to `phone`; the opener adds what it does
    // with a typed code and once signed in.
    static CaptchaPageArgs argsFor(const QString& phone, const SendCodeSuccess& sent, SendCodePurpose purpose);

    const CaptchaPageArgs& args() const { return m_args; }
    bool isVerifying() const { return m_verifying; }
    TextEditingController* codeController() const { return m_code; }
    CaptchaInputWidget* input() const { return m_input; }

private:
    void onCodeComplete(const QString& code);
    QCoro::Task<> submit(QString code);
    void onAuthStateChanged();
    void setVerifying(bool verifying);
    // Replaces this page by the binding page (a sign-in that still needs a number).
    void goToBinding();
    // Whether this page is still on the router's stack (checked after every wait).
    bool isShown() const;

    QPointer<AppRouter> m_router;
    CaptchaPageArgs m_args;
    std::shared_ptr<AuthNotifier> m_auth;
    std::shared_ptr<ToastService> m_toasts;
    TextEditingController* m_code = nullptr;
    CaptchaInputWidget* m_input = nullptr;
    QWidget* m_verifyingRow = nullptr;
    std::shared_ptr<UiClock> m_clock;
    // On the user interface's steady clock: none until the first accepted submission.
    std::optional<qint64> m_lastSubmissionMs;
    bool m_verifying = false;
    bool m_leaving = false;
};

} // namespace vemora
