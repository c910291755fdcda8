#pragma once

// The development API on a test's fake backend, the way tests run it.

#include "dev_api.h"

#include <memory>

namespace vemora::test {

// The development API's routes on `backend`, with its plain tone in place of
// the speech engine and its progress events `eventIntervalMs` apart.
std::unique_ptr<devbackend::DevApi> startDevApi(FakeBackend& backend,
                                                int eventIntervalMs = devbackend::DevApiOptions{}.eventIntervalMs);

} // namespace vemora::test
