#pragma once

#include "platform/shared_preferences.h"
#include "shared/core/app_frame_hooks.h"
#include "shared/core/router/app_router.h"
#include "shared/models/device_info.h"
#include "shared/providers/container.h"
#include "shared/providers/global_providers.h"

#include <QTemporaryDir>
#include <QWidget>

#include <memory>

namespace vemora::test {

// A window with the application's router in it, over a container of fakes:
// in-memory preferences, an empty DeviceInfo, inert frame hooks, no platform
// plugins, the download cache in a temporary folder, toasts on the window's
// toast host, and no animations.
class FrameFixture {
public:
    explicit FrameFixture(std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>());
    ~FrameFixture();

    Container& container() { return *m_container; }
    AppRouter& router() { return *m_router; }
    QWidget& window() { return *m_window; }
    AppFrameHooks& hooks() { return *m_hooks; }
    InMemoryPreferences& preferences() { return *m_preferences; }
    DeviceInfo& deviceInfo() { return *m_deviceInfo; }
    int exitRequests() const { return *m_exitRequests; }

    // Starts the router the way the root view does (on the splash).
    void start();
    // Puts the router view in the window without starting it.
    void attach();
    // The page on top of the root stack, cast to T.
    template<typename T>
    T* top()
    {
        return qobject_cast<T*>(m_router->topPage());
    }

private:
    QTemporaryDir m_temp;
    std::shared_ptr<InMemoryPreferences> m_preferences;
    std::shared_ptr<DeviceInfo> m_deviceInfo = std::make_shared<DeviceInfo>();
    std::shared_ptr<AppFrameHooks> m_hooks = std::make_shared<AppFrameHooks>(AppFrameHooks::inert());
    std::shared_ptr<int> m_exitRequests = std::make_shared<int>(0);
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<Container> m_container;
    AppRouter* m_router = nullptr;
};

} // namespace vemora::test
