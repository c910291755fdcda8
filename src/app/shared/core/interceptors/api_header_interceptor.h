#pragma once

#include "shared/core/http_failure.h"
#include "shared/core/http_transport.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace vemora {

struct DeviceInfo;
class TokenStorage;

// Puts the bearer token and the description of the running machine on every
// request, reading both at the moment the request leaves.
class ApiHeaderInterceptor {
public:
    ApiHeaderInterceptor(std::shared_ptr<DeviceInfo> deviceInfo, std::shared_ptr<TokenStorage> tokens);

    // Also notes the session generation the request leaves in (extra entry
    // sessionGenerationKey), so that its failure cannot act on a later session.
    QCoro::Task<HttpRequestInfo> onRequest(HttpRequestInfo request) const;

    static inline const QString sessionGenerationKey = QStringLiteral("session_generation");

    // The device and app headers of `info`, each passed through safeHeaderValue.
    static HeaderList deviceHeaders(const DeviceInfo& info);

private:
    std::shared_ptr<DeviceInfo> m_deviceInfo;
    std::shared_ptr<TokenStorage> m_tokens;
};

} // namespace vemora
