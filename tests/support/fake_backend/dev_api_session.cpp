/*
 * Builds the development API on the caller's backend with eSpeak off and hands the object to the
 * caller.
 */
#include "fake_backend/dev_api_session.h"

namespace vemora::test {

std::unique_ptr<devbackend::DevApi> startDevApi(FakeBackend& backend, int eventIntervalMs)
{
    devbackend::DevApiOptions options;
    options.useEspeak = false;
    options.eventIntervalMs = eventIntervalMs;
    return std::make_unique<devbackend::DevApi>(backend, options);
}

} // namespace vemora::test
