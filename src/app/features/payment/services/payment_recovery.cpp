/*
 * Watches the profile state and starts the ledger's recovery when a loaded profile brings an open
 * id not yet handled. Construction only subscribes: check() starts nothing until recover() has set
 * m_started. The first start and later state changes both go through check().
 */
#include "features/payment/services/payment_recovery.h"

#include "features/payment/services/purchase_ledger.h"
#include "features/profile/providers/profile_provider.h"
#include "shared/core/detached_task.h"

namespace vemora {

PaymentRecovery::PaymentRecovery(Container& container)
    : m_profile(container.read(profileProvider)), m_ledger(container.read(purchaseLedgerProvider))
{
    connect(m_profile.get(), &Notifier::stateChanged, this, &PaymentRecovery::check);
}

void PaymentRecovery::recover(Container& container)
{
    auto recovery = container.read(paymentRecoveryProvider);
    recovery->m_started = true;
    recovery->check();
}

void PaymentRecovery::check()
{
    const ProfileState& state = m_profile->state();
    if (std::holds_alternative<ProfileStateLoading>(state)) {
        m_recoveredFor.clear(); // signed out, or a new sign-in on its way
        return;
    }
    const auto* loaded = std::get_if<ProfileStateLoaded>(&state);
    if (!m_started || !loaded || loaded->profile.openId.isEmpty() || loaded->profile.openId == m_recoveredFor)
        return;
    // Set before the detached run starts, so further state changes of the same profile start no
    // second one; Loading clears it, which lets the same buyer be recovered after signing in
    // again.
    m_recoveredFor = loaded->profile.openId;
    ++m_runs;
    detach(m_ledger->recover());
}

const Provider<PaymentRecovery> paymentRecoveryProvider{
    "paymentRecoveryProvider", [](Container& c) { return std::make_shared<PaymentRecovery>(c); }};

} // namespace vemora
