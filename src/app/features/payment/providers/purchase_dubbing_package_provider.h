#pragma once

#include "features/payment/models/dubbing_package_config.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <variant>

namespace vemora {

struct PurchaseDubbingPackageLoading {
    bool operator==(const PurchaseDubbingPackageLoading&) const = default;
};
struct PurchaseDubbingPackageLoaded {
    QList<DubbingPackageConfig> packages;
    int selectedIndex = 0;
    bool operator==(const PurchaseDubbingPackageLoaded&) const = default;
    // The selected package; none when the list is empty.
    const DubbingPackageConfig* selected() const
    {
        return selectedIndex >= 0 && selectedIndex < packages.size() ? &packages.at(selectedIndex) : nullptr;
    }
};
struct PurchaseDubbingPackageError {
    QString message;
    bool operator==(const PurchaseDubbingPackageError&) const = default;
};

using PurchaseDubbingPackageState =
    std::variant<PurchaseDubbingPackageLoading, PurchaseDubbingPackageLoaded, PurchaseDubbingPackageError>;

// The price list of the purchase page and its selection.
class PurchaseDubbingPackageNotifier : public StateNotifier<PurchaseDubbingPackageState> {
    Q_OBJECT
public:
    // Loading; the first load starts on the next turn of the event loop.
    explicit PurchaseDubbingPackageNotifier(Container& container);

    QCoro::Task<> load();
    // Only while loaded.
    void selectPackage(int index);

    // The first package marked default; 0 when none is.
    static int defaultIndex(const QList<DubbingPackageConfig>& packages);

private:
    Container& m_container;
    int m_generation = 0;
};

extern const Provider<PurchaseDubbingPackageNotifier> purchaseDubbingPackageProvider;

} // namespace vemora
