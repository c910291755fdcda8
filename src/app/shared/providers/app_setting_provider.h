#pragma once

#include "shared/models/app_setting.h"
#include "shared/providers/container.h"
#include "shared/providers/notifier.h"

#include <QCoro/QCoroTask>

namespace vemora {

// Holds the server settings; empty links until a fetch succeeds.
class AppSettingNotifier : public StateNotifier<AppSetting> {
    Q_OBJECT
public:
    AppSettingNotifier() : StateNotifier<AppSetting>(AppSetting{}) {}
    void set(AppSetting setting) { setState(std::move(setting)); }
};

extern const Provider<AppSettingNotifier> appSettingProvider;

// Fetches the server settings once; a failure is logged and the settings keep
// their value. Never raises.
QCoro::Task<> fetchAppSetting(Container& reader);

} // namespace vemora
