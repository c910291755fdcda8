/*
 * Loads the package price list and keeps track of which package is selected. Each load publishes
 * the loading state, awaits the order API and then publishes either the packages with a default
 * selection or an error text. Selection changes replace the loaded state as a whole, so the list
 * and its index travel together.
 */
#include "features/payment/providers/purchase_dubbing_package_provider.h"

#include "features/payment/services/order_api_service.h"

#include <QPointer>
#include <QTimer>

namespace vemora {

PurchaseDubbingPackageNotifier::PurchaseDubbingPackageNotifier(Container& container)
    : StateNotifier(PurchaseDubbingPackageLoading{}), m_container(container)
{
    // With this as the context object, Qt drops the call if the notifier is destroyed before the
    // event loop gets to it.
    QTimer::singleShot(0, this, [this] { load(); });
}

int PurchaseDubbingPackageNotifier::defaultIndex(const QList<DubbingPackageConfig>& packages)
{
    for (qsizetype i = 0; i < packages.size(); ++i) {
        if (packages.at(i).isDefault)
            return int(i);
    }
    // Also the result for an empty list, where selected() then returns null.
    return 0;
}

QCoro::Task<> PurchaseDubbingPackageNotifier::load()
{
    QPointer<PurchaseDubbingPackageNotifier> self = this;
    // If load 1 is still waiting when load 2 starts, the member becomes 2; the answer to load 1
    // compares 1 with 2 and is dropped, whichever arrives first.
    const int generation = ++m_generation;
    setState(PurchaseDubbingPackageLoading{});
    const auto api = m_container.read(orderApiServiceProvider);
    const auto result = co_await api->getDubbingPackagePricing();
    // Only the latest load speaks.
    if (!self || generation != m_generation)
        co_return;
    if (result.isErr())
        setState(PurchaseDubbingPackageError{result.error().toString()});
    else
        setState(PurchaseDubbingPackageLoaded{result.value(), defaultIndex(result.value())});
}

void PurchaseDubbingPackageNotifier::selectPackage(int index)
{
    const auto* loaded = std::get_if<PurchaseDubbingPackageLoaded>(&state());
    if (!loaded || index < 0 || index >= loaded->packages.size())
        return;
    // The new value copies the packages before setState() replaces the state that loaded points
    // into.
    setState(PurchaseDubbingPackageLoaded{loaded->packages, index});
}

const Provider<PurchaseDubbingPackageNotifier> purchaseDubbingPackageProvider{
    "purchaseDubbingPackageProvider",
    [](Container& c) { return std::make_shared<PurchaseDubbingPackageNotifier>(c); }};

} // namespace vemora
