#pragma once

#include "shared/core/router/app_router.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace vemora {

class AuthNotifier;
class BusyButton;
class PhoneNumberField;
class SendCodeNotifier;
class ToastService;

// Attaches a mobile number to an account that has none: asks for the number,
// requests a binding code and lets the code page verify it.
class BindPhonePage : public QWidget, public BackRequestHandler {
    Q_OBJECT
public:
    explicit BindPhonePage(AppRouter& router, QWidget* parent = nullptr);
    ~BindPhonePage() override;

    // The back arrow (and a back request): drops a pending binding, then pops.
    bool onBackRequest() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> requestCode();
    void onSendCodeChanged();

    QPointer<AppRouter> m_router;
    std::shared_ptr<AuthNotifier> m_auth;
    std::shared_ptr<SendCodeNotifier> m_sender;
    std::shared_ptr<ToastService> m_toasts;
    PhoneNumberField* m_phone = nullptr;
    BusyButton* m_button = nullptr;
    // Set while a request started from this page's button is out: the code
    // page's resends use the same sender and must not open another code page.
    bool m_ownRequest = false;
    bool m_focusedOnce = false;
};

} // namespace vemora
