#pragma once

#include "shared/providers/container.h"

#include <QObject>
#include <QString>

#include <memory>

namespace vemora {

class ProfileNotifier;
class PurchaseLedger;

// Takes up earlier runs' receipts and unfinished store transactions once per
// sign-in, for the signed-in buyer only: as soon as the profile of a new
// sign-in has loaded. Nothing runs while signed out.
class PaymentRecovery : public QObject {
    Q_OBJECT
public:
    explicit PaymentRecovery(Container& container);

    // Called at every start (not awaited by anybody): runs now when a
    // profile is loaded, and from then on after each sign-in.
    static void recover(Container& container);

    int runs() const { return m_runs; }

private:
    void check();

    std::shared_ptr<ProfileNotifier> m_profile;
    std::shared_ptr<PurchaseLedger> m_ledger;
    QString m_recoveredFor;
    bool m_started = false;
    int m_runs = 0;
};

extern const Provider<PaymentRecovery> paymentRecoveryProvider;

} // namespace vemora
