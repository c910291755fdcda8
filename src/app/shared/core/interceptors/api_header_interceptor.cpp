/*
 * Stamps a request just before it is sent. onRequest() waits for the token storage to load, adds
 * the bearer header when a token is stored, notes the session generation, and then adds the device
 * headers. deviceHeaders() needs no instance, so the token refresh call builds the same headers
 * from it without a bearer.
 */
#include "shared/core/interceptors/api_header_interceptor.h"

#include "config/client_identity.h"
#include "features/auth/services/token_storage.h"
#include "shared/models/device_info.h"

namespace vemora {

ApiHeaderInterceptor::ApiHeaderInterceptor(std::shared_ptr<DeviceInfo> deviceInfo,
                                           std::shared_ptr<TokenStorage> tokens)
    : m_deviceInfo(std::move(deviceInfo)), m_tokens(std::move(tokens))
{
}

HeaderList ApiHeaderInterceptor::deviceHeaders(const DeviceInfo& info)
{
    auto flag = [](bool v) { return v ? QStringLiteral("true") : QStringLiteral("false"); };
    const QList<QPair<QByteArray, QString>> values{
        {"X-Platform", client_identity::platformHeader},
        {"X-App-Version", info.appVersion},
        {"X-App-Channel", client_identity::appChannel},
        {"X-Device-Model", info.model},
        {"X-Device-Manufacturer", info.manufacturer},
        {"X-Device-Os-Version", info.osVersion},
        {"X-Device-Is-Emulator", flag(false)},
        {"X-Device-Is-Rooted", flag(false)},
        {"X-Device-Has-Proxy", flag(info.hasProxy)},
        {"X-Device-Name", info.name},
        {"X-Device-Product-Name", info.productName},
    };
    HeaderList headers;
    for (const auto& [name, value] : values)
        headers.append({name, safeHeaderValue(value)});
    return headers;
}

QCoro::Task<HttpRequestInfo> ApiHeaderInterceptor::onRequest(HttpRequestInfo request) const
{
    // Copies in the coroutine frame keep both objects alive across the co_await, even if this
    // interceptor is destroyed meanwhile.
    auto tokens = m_tokens;
    auto deviceInfo = m_deviceInfo;
    if (tokens) {
        co_await tokens->load();
        const QString token = tokens->accessToken();
        if (!token.isEmpty())
            request.setHeader("Authorization", "Bearer " + token.toUtf8());
        // Nothing suspends between reading the token and the generation, so both describe the same
        // session. A signed-out request gets the generation too.
        request.extra.insert(sessionGenerationKey, tokens->generation());
    }
    const DeviceInfo empty;
    for (const auto& [name, value] : deviceHeaders(deviceInfo ? *deviceInfo : empty))
        request.setHeader(name, value);
    co_return request;
}

} // namespace vemora
