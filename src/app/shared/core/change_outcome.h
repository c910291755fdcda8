#pragma once

#include "shared/core/api_error.h"

namespace vemora {

// How a change sent to the backend (a save, a delete) ended, as far as the
// application knows.
enum class ChangeOutcome {
    done,    // made, or found made (a delete: the item is gone)
    failed,  // refused, or found not made
    unknown, // the answer was lost and nothing told whether it was made
};

// The failure leaves the change's outcome open: the connection broke, or the
// answer did not come in time, after the request may have reached the backend.
inline bool leavesOutcomeOpen(const ApiError& error)
{
    return error.type() == ApiErrorType::networkError || error.type() == ApiErrorType::connectionTimeout;
}

} // namespace vemora
