#pragma once

#include "features/device/services/jieli_rcsp/jieli_rcsp_service.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <functional>

namespace vemora {

// Runs one scan on `link` and lists each box it finds once (by id) in
// `devices`, calling `onNewDevice` after each box added. `keepGoing` is asked
// before each result is looked at and ends the scan when it says no (the page
// went away, was hidden or started a newer scan); `devices` is not touched
// after that. A scan that fails is logged and ends the list.
// Callers pass named std::function objects, not lambdas converted on the spot:
// GCC 12 mishandles the lifetime of such temporaries in a co_await expression.
QCoro::Task<> collectScannedDevices(rcsp::JieliRcspService& link, QList<rcsp::BleDevice>& devices,
                                    std::function<bool()> keepGoing, std::function<void()> onNewDevice);

} // namespace vemora
