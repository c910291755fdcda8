#pragma once

#include "features/auth/models/send_code_purpose.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace vemora {

class AppRouter;
class Container;

// The route extra of the code entry page: where the code went, the sender's
// answer, and what the opener does with a typed code.
struct CaptchaPageArgs {
    // Performs the verification. A text is an error message the code page
    // shows; none means the outcome arrives as a change of the sign-in state.
    using Submit = std::function<QCoro::Task<std::optional<QString>>(Container& reader, QString phone, QString code)>;
    // Run by the code page once the sign-in state is authenticated.
    using Success = std::function<void(AppRouter& router, QWidget* page)>;

    QString phone; // 11 digits, without country code
    int resendAfter = 60;
    int codeLength = 6;
    SendCodePurpose purpose = SendCodePurpose::login;
    Submit onSubmit;
    Success onSuccess;
};

} // namespace vemora
