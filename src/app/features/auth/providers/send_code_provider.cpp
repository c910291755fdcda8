/*
 * Tracks the sending of an SMS code as a state that listeners follow. sendCode() goes from Sending
 * through one awaited API call to Success or Error, and the provider keys one notifier to each
 * purpose.
 */
#include "features/auth/providers/send_code_provider.h"

#include "features/auth/providers/auth_provider.h"

#include <QPointer>

namespace vemora {

const ProviderFamily<SendCodeNotifier, SendCodePurpose> sendCodeProvider{
    "sendCodeProvider",
    [](Container& c, const SendCodePurpose& purpose) {
        // deleteLater() puts the destruction off to the event loop, so a notifier released inside
        // its own callback outlives that callback.
        return std::shared_ptr<SendCodeNotifier>(new SendCodeNotifier(c.read(authApiServiceProvider), purpose),
                                                 [](SendCodeNotifier* n) { n->deleteLater(); });
    },
    ProviderLifetime::autoDispose};

SendCodeNotifier::SendCodeNotifier(std::shared_ptr<AuthApiService> api, SendCodePurpose purpose)
    : StateNotifier<SendCodeState>(SendCodeIdle{}), m_api(std::move(api)), m_purpose(purpose)
{
}

QCoro::Task<> SendCodeNotifier::sendCode(QString phone)
{
    QPointer<SendCodeNotifier> self(this);
    auto api = m_api;
    setState(SendCodeSending{});
    const auto result = co_await api->sendCode(phone, m_purpose);
    // The page may have let go of the notifier during the request; setState() would then touch a
    // dead object.
    if (!self)
        co_return;
    if (result.isOk())
        setState(SendCodeSuccess{result.value().resendAfter, result.value().codeLength});
    else
        setState(SendCodeError{result.error().toString()});
}

} // namespace vemora
