/*
 * Loads the server settings into a shared notifier. The request and its parsing run inside
 * tryApiCall, and only a successful result replaces the notifier's value.
 */
#include "shared/providers/app_setting_provider.h"

#include "shared/core/api_client.h"
#include "shared/core/api_result.h"
#include "utils/logger.h"

namespace vemora {

const Provider<AppSettingNotifier> appSettingProvider{
    "appSettingProvider", [](Container&) { return std::make_shared<AppSettingNotifier>(); }};

QCoro::Task<> fetchAppSetting(Container& reader)
{
    // Both handles are taken before the first suspension, so `reader` is not touched after it.
    auto client = reader.read(apiClientProvider);
    auto notifier = reader.read(appSettingProvider);
    auto fetch = [client]() -> QCoro::Task<AppSetting> {
        const ApiResponse response = co_await client->get(QStringLiteral("/api/v1/config/settings"));
        // Without this check toObject() would turn an array or null into an empty object.
        if (!response.data.isObject())
            throw JsonFormatError("settings answer is not a JSON object");
        co_return AppSetting::fromJson(response.data.toObject());
    };
    const auto result = co_await tryApiCall(std::move(fetch));
    if (result.isOk()) {
        log.d(QStringLiteral("AppSetting loaded"));
        notifier->set(result.value());
    } else {
        log.e(QStringLiteral("Failed to fetch app setting: ") + result.error().toString());
    }
}

} // namespace vemora
