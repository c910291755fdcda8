#pragma once

#include "features/auth/models/send_code_purpose.h"
#include "features/auth/services/auth_api_service.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <variant>

namespace vemora {

// Nothing sent yet.
struct SendCodeIdle {};
// A request is in flight.
struct SendCodeSending {};
// The code was sent: seconds until a new one may be asked for, and its digits.
struct SendCodeSuccess {
    int resendAfter = 60;
    int codeLength = 6;
};
// The request failed; the text to show.
struct SendCodeError {
    QString message;
};

// The SMS code sender's state. Every assignment reaches the listeners, also
// one equal to the state before.
using SendCodeState = std::variant<SendCodeIdle, SendCodeSending, SendCodeSuccess, SendCodeError>;

// Sends SMS codes for one purpose.
class SendCodeNotifier : public StateNotifier<SendCodeState> {
    Q_OBJECT
public:
    SendCodeNotifier(std::shared_ptr<AuthApiService> api, SendCodePurpose purpose);

    SendCodePurpose purpose() const { return m_purpose; }
    bool isSending() const { return std::holds_alternative<SendCodeSending>(state()); }

    // No guard against a second call while one is in flight: the pages disable their buttons.
    QCoro::Task<> sendCode(QString phone);

private:
    std::shared_ptr<AuthApiService> m_api;
    SendCodePurpose m_purpose;
};

// One sender per purpose, dropped when no page holds it any more.
extern const ProviderFamily<SendCodeNotifier, SendCodePurpose> sendCodeProvider;

} // namespace vemora
