#pragma once

#include "shared/providers/container.h"

#include <QCoro/QCoroTask>

#include <chrono>

namespace vemora {

// Where the user interface's pauses come from: the wait after the last
// keystroke before a search runs, the guard against a code reported twice,
// and the pauses between looks for an export's work after its answer broke
// off. Tests put a clock of their own in its place.
class UiClock {
public:
    virtual ~UiClock() = default;
    // Milliseconds on a steady clock (only differences mean anything).
    virtual qint64 nowMs() const;
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration);
};

extern const Provider<UiClock> uiClockProvider;

} // namespace vemora
