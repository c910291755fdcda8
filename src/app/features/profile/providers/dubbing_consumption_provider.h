#pragma once

#include "features/profile/models/dubbing_consumption.h"
#include "features/profile/providers/paged_list_notifier.h"
#include "shared/providers/container.h"

namespace vemora {

using DubbingConsumptionState = PagedListState<DubbingConsumption>;
using DubbingConsumptionLoaded = PagedListLoaded<DubbingConsumption>;

// The consumption records of one package. Starts loading the first page
// right after it is created.
class DubbingConsumptionNotifier : public PagedListNotifier<DubbingConsumption> {
public:
    DubbingConsumptionNotifier(QString userPackageId, Fetch fetch);
    const QString& userPackageId() const { return m_userPackageId; }

private:
    QString m_userPackageId;
};

// One entry per package id, disposed when no page holds it.
extern const ProviderFamily<DubbingConsumptionNotifier, QString> dubbingConsumptionProvider;

} // namespace vemora
