/*
 * Keeps the account's binding list as observable state and reloads it as the sign-in state
 * changes. Each list request takes a new number from `m_requestSeq`, and an answer whose number is
 * no longer the newest is dropped. build() and refresh() publish the accepted list and complete
 * `m_loaded`, which releases callers suspended in waitForBindings(). Creating, renaming and
 * deleting never edit the held list; they send the change and start a refresh.
 */
#include "features/device/providers/device_binding_provider.h"

#include "features/auth/providers/auth_provider.h"
#include "features/device/services/device_binding_api_service.h"
#include "shared/core/api_client.h"
#include "utils/logger.h"

#include <QPointer>

namespace vemora {

const Provider<DeviceBindingNotifier> deviceBindingProvider{
    "deviceBindingProvider", [](Container& c) { return std::make_shared<DeviceBindingNotifier>(c); }};

DeviceBindingNotifier::DeviceBindingNotifier(Container& reader)
    : StateNotifier<DeviceBindingsState>(device_bindings::Loading{}), m_reader(reader)
{
    m_signedIn = reader.read(isAuthenticatedProvider);
    m_wasSignedIn = m_signedIn->state();
    // Connected before the first load starts, so a sign-in change during that load is noticed and
    // overtakes it.
    connect(m_signedIn.get(), &Notifier::stateChanged, this, &DeviceBindingNotifier::onSignInChanged);
    // QCoro tasks start at once and keep running when the task object is dropped, so the
    // constructor does not wait for the load.
    auto first = build();
    Q_UNUSED(first);
}

DeviceBindingNotifier::~DeviceBindingNotifier() = default;

DeviceBindingApiService DeviceBindingNotifier::api() const
{
    return DeviceBindingApiService(m_reader.read(apiClientProvider));
}

std::optional<QList<DeviceBindingResponse>> DeviceBindingNotifier::bindings() const
{
    // Loading and Error both give none, while a loaded account without devices gives an empty
    // list.
    if (const auto* data = std::get_if<device_bindings::Data>(&state()))
        return data->bindings;
    return std::nullopt;
}

QCoro::Task<QList<DeviceBindingResponse>> DeviceBindingNotifier::waitForBindings()
{
    QPointer<DeviceBindingNotifier> self(this);
    if (!bindings()) {
        // Waits on a local copy, because a sign-in change can replace the member and the notifier
        // can be destroyed during the wait.
        const rcsp::Completer<bool> loaded = m_loaded;
        co_await loaded.wait();
        if (!self)
            co_return {};
    }
    // A load that ended in an error also completes the wait, and then the answer is an empty list.
    co_return bindings().value_or(QList<DeviceBindingResponse>{});
}

QCoro::Task<std::optional<QList<DeviceBindingResponse>>> DeviceBindingNotifier::fetchBindings()
{
    QPointer<DeviceBindingNotifier> self(this);
    // If one refresh takes number 4 and another takes 5, the answer to 4 is dropped even when it
    // arrives last.
    const int request = ++m_requestSeq;
    auto service = api();
    const auto result = co_await service.listBindings();
    if (!self || request != m_requestSeq)
        co_return std::nullopt; // a newer request or a sign-in change overtook this one
    if (result.isOk())
        co_return result.value();
    // A failed request answers with the list held now, so publishing it changes nothing on a
    // refresh and gives an empty list on a first load.
    co_return bindings().value_or(QList<DeviceBindingResponse>{});
}

QCoro::Task<> DeviceBindingNotifier::build()
{
    QPointer<DeviceBindingNotifier> self(this);
    std::optional<QList<DeviceBindingResponse>> list;
    try {
        list = co_await fetchBindings();
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        setState(device_bindings::Error{QString::fromUtf8(e.what())});
        m_loaded.complete(true);
        co_return;
    }
    // An overtaken load leaves `m_loaded` alone; whatever overtook it completes it.
    if (!self || !list)
        co_return;
    setState(device_bindings::Data{*list});
    m_loaded.complete(true);
}

QCoro::Task<> DeviceBindingNotifier::refresh()
{
    QPointer<DeviceBindingNotifier> self(this);
    const auto list = co_await fetchBindings();
    if (!self || !list)
        co_return;
    setState(device_bindings::Data{*list});
    // This refresh may have overtaken the first load, which then returns without completing;
    // without this line its waiters would stay suspended.
    m_loaded.complete(true);
}

void DeviceBindingNotifier::onSignInChanged()
{
    const bool now = m_signedIn->state();
    if (now == m_wasSignedIn)
        return;
    m_wasSignedIn = now;
    // Another account (or none): what the last one had bound must not show,
    // and answers still out for it are dropped.
    ++m_requestSeq;
    if (now) {
        // A completed completer is replaced before Loading is announced, or waitForBindings()
        // would return at once with an empty list. One still pending is kept, since callers
        // already wait on it and the new load releases them.
        if (m_loaded.isCompleted())
            m_loaded = rcsp::Completer<bool>();
        setState(device_bindings::Loading{});
        auto load = build();
        Q_UNUSED(load);
    } else {
        // Signed out means an empty list rather than Loading: no load follows, so the waiters are
        // released here.
        setState(device_bindings::Data{});
        m_loaded.complete(true);
    }
}

QCoro::Task<std::optional<DeviceBindingResponse>> DeviceBindingNotifier::createBinding(
    QString deviceMac, QString deviceName, QString deviceUuid, QString firmwareVersion, int pid, int uid, int vid)
{
    QPointer<DeviceBindingNotifier> self(this);
    auto service = api();
    const auto result = co_await service.createBinding(deviceMac, deviceName, deviceUuid, firmwareVersion, pid,
                                                       uid, vid);
    if (result.isErr())
        co_return std::nullopt;
    // The created binding is returned even when the notifier has gone. The refresh is not awaited,
    // so the caller may get the binding before the held list contains it.
    if (self) {
        auto again = refresh();
        Q_UNUSED(again);
    }
    co_return result.value();
}

namespace {

// Awaits a change sent to the server; after a success the list is read
// again (not awaited) while `bindings` is still there.
QCoro::Task<bool> refreshAfter(QPointer<DeviceBindingNotifier> bindings, QCoro::Task<ApiResult<ApiVoid>> change)
{
    const auto result = co_await std::move(change);
    if (result.isErr())
        co_return false;
    if (bindings) {
        auto again = bindings->refresh();
        Q_UNUSED(again);
    }
    co_return true;
}

} // namespace

QCoro::Task<bool> DeviceBindingNotifier::updateRemark(QString id, QString remark)
{
    QPointer<DeviceBindingNotifier> self(this);
    auto service = api();
    QCoro::Task<ApiResult<ApiVoid>> change = service.updateBinding(id, remark);
    // Awaited here so that `service` stays alive in this coroutine until the request has ended.
    const bool done = co_await refreshAfter(self, std::move(change));
    co_return done;
}

QCoro::Task<bool> DeviceBindingNotifier::deleteBinding(QString id)
{
    QPointer<DeviceBindingNotifier> self(this);
    auto service = api();
    QCoro::Task<ApiResult<ApiVoid>> change = service.deleteBinding(id);
    const bool done = co_await refreshAfter(self, std::move(change));
    co_return done;
}

std::optional<DeviceBindingResponse> DeviceBindingNotifier::findByMac(const QString& key) const
{
    // None means either that no binding has this key or that no list is held.
    if (const auto* data = std::get_if<device_bindings::Data>(&state())) {
        for (const auto& binding : data->bindings) {
            if (binding.deviceMac == key)
                return binding;
        }
    }
    return std::nullopt;
}

} // namespace vemora
