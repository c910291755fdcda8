#pragma once

#include "features/device/models/device_binding_response.h"
#include "features/device/services/jieli_rcsp/protocol/completer.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <optional>
#include <variant>

namespace vemora {

class DeviceBindingApiService;
class IsAuthenticated;

namespace device_bindings {
struct Loading {
    bool operator==(const Loading&) const = default;
};
struct Data {
    QList<DeviceBindingResponse> bindings;
    bool operator==(const Data&) const = default;
};
struct Error {
    QString message;
    bool operator==(const Error&) const = default;
};
} // namespace device_bindings

// The account's bindings: loading, the list, or an error (only when building
// the list itself failed).
using DeviceBindingsState = std::variant<device_bindings::Loading, device_bindings::Data, device_bindings::Error>;

// Holds the bindings of the signed-in account for the life of the process.
// Failed requests never show anything: a failed refresh keeps the list, a
// failed first load gives an empty one, and the callers show their own toasts.
// When the sign-in state changes the list is emptied and requests still out
// are dropped; a new sign-in loads the new account's list.
class DeviceBindingNotifier : public StateNotifier<DeviceBindingsState> {
    Q_OBJECT
public:
    explicit DeviceBindingNotifier(Container& reader);
    ~DeviceBindingNotifier() override;

    // The list held now; none while nothing is held.
    std::optional<QList<DeviceBindingResponse>> bindings() const;
    // The list, waiting for the load that runs when none is held yet.
    QCoro::Task<QList<DeviceBindingResponse>> waitForBindings();

    // Reads the list again without a loading state; when refreshes overlap,
    // the answer of the newest request wins and older ones are dropped.
    QCoro::Task<> refresh();
    // The created binding (a refresh starts, not awaited), or none.
    QCoro::Task<std::optional<DeviceBindingResponse>> createBinding(QString deviceMac, QString deviceName,
                                                                    QString deviceUuid, QString firmwareVersion,
                                                                    int pid, int uid, int vid);
    QCoro::Task<bool> updateRemark(QString id, QString remark);
    QCoro::Task<bool> deleteBinding(QString id);
    // The first binding held now whose device key equals `key` exactly.
    std::optional<DeviceBindingResponse> findByMac(const QString& key) const;

private:
    DeviceBindingApiService api() const;
    // The list of a new request, or none when a newer request or a change of
    // the sign-in state overtook it.
    QCoro::Task<std::optional<QList<DeviceBindingResponse>>> fetchBindings();
    QCoro::Task<> build();
    void onSignInChanged();

    Container& m_reader;
    std::shared_ptr<IsAuthenticated> m_signedIn;
    bool m_wasSignedIn = false;
    int m_requestSeq = 0;
    rcsp::Completer<bool> m_loaded;
};

extern const Provider<DeviceBindingNotifier> deviceBindingProvider;

} // namespace vemora
