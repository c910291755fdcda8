#pragma once

#include "platform/plugin_registry.h"
#include "platform/shared_preferences.h"
#include "shared/models/device_info.h"
#include "shared/providers/container.h"

namespace vemora {

// Both have no value of their own: the entry overrides them.
inline const Provider<SharedPreferences> sharedPreferencesProvider{"sharedPreferencesProvider"};
inline const Provider<DeviceInfo> deviceInfoProvider{"deviceInfoProvider"};

// The host's platform plugins. The entry overrides it; without a host an empty
// registry stands in, so every platform service reads as absent.
inline const Provider<PluginRegistry> pluginRegistryProvider{
    "pluginRegistryProvider", [](Container&) { return std::make_shared<PluginRegistry>(); }};

} // namespace vemora
