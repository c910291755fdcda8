#pragma once

#include "features/auth/models/login_action.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;

namespace vemora {

class AliAuthAgreementNotifier;
class AppRouter;
class AuthNotifier;
class BusyButton;
class PhoneNumberField;
class SendCodeNotifier;
class ToastService;
class WechatBridge;
struct WechatAuthResponse;

// The row under the main button: the agreement mark and its text with the two
// document links. A tap on the row (not on a link) toggles the mark.
class AgreementRow : public QWidget {
    Q_OBJECT
public:
    explicit AgreementRow(QWidget* parent = nullptr);
    bool isChecked() const { return m_checked; }
    void setChecked(bool checked);

signals:
    void toggled(bool checked);
    void documentRequested(const QString& name);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QCheckBox* m_mark = nullptr;
    bool m_checked = false;
};

// Where a signed-out user enters a mobile number, accepts the agreements and
// asks for an SMS code.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    LoginPage(AppRouter& router, std::optional<LoginAction> action, QWidget* parent = nullptr);
    ~LoginPage() override;

    std::optional<LoginAction> action() const { return m_action; }
    bool agreementChecked() const;
    // Opens the two documents of the agreement (also used by the dialog).
    static void openDocument(AppRouter& router, const QString& name);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    void onFirstFrame();
    QCoro::Task<> requestCode();
    // The agreement check: true when the user has agreed (asking when needed).
    QCoro::Task<bool> checkAgreement();
    QCoro::Task<> startWechat();
    void onWechatResponse(const WechatAuthResponse& response);
    void onSendCodeChanged();
    void onAuthStateChanged();
    void render();
    // Replaces this page by `routeName` (where it stands on the stack).
    void leaveFor(const QString& routeName);
    // Whether this page is still on the router's stack (checked after every wait).
    bool isShown() const;

    QPointer<AppRouter> m_router;
    std::optional<LoginAction> m_action;
    std::shared_ptr<AuthNotifier> m_auth;
    std::shared_ptr<SendCodeNotifier> m_sender;
    std::shared_ptr<AliAuthAgreementNotifier> m_aliAgreement;
    std::shared_ptr<WechatBridge> m_wechat;
    std::shared_ptr<ToastService> m_toasts;
    PhoneNumberField* m_phone = nullptr;
    BusyButton* m_button = nullptr;
    AgreementRow* m_agreement = nullptr;
    QString m_wechatState;
    std::optional<QString> m_lastWechatCode;
    bool m_asking = false;
    bool m_leaving = false;
};

} // namespace vemora
