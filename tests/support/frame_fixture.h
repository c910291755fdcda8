#pragma once

#include "platform/shared_preferences.h"
#include "shared/core/app_frame_hooks.h"
#include "shared/core/router/app_router.h"
#include "shared/models/device_info.h"
#include "shared/providers/container.h"
#include "shared/providers/global_providers.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>
#include <memory>

namespace vemora::test {

class BackendTestContext;

// A window with the application's router in it, over a container of fakes:
// in-memory preferences, an empty DeviceInfo, inert frame hooks, no platform
// plugins, the download cache in a temporary folder, toasts on the window's
// toast host, and no animations.
class FrameFixture {
public:
    explicit FrameFixture(std::shared_ptr<InMemoryPreferences> preferences = std::make_shared<InMemoryPreferences>());
    // The same frame over the container of a fake-backend context, whose
    // preferences, device info and secure store stay in force (and which
    // outlives the frame). `configure` runs on that container after the
    // frame's own overrides and before the router is read: the route table,
    // fakes, a toast service of the test's.
    explicit FrameFixture(BackendTestContext& backend, const std::function<void(Container&)>& configure = {});
    ~FrameFixture();

    Container& container() { return *m_container; }
    AppRouter& router() { return *m_router; }
    QWidget& window() { return *m_window; }
    AppFrameHooks& hooks() { return *m_hooks; }
    InMemoryPreferences& preferences() { return *m_preferences; }
    DeviceInfo& deviceInfo() { return *m_deviceInfo; }
    int exitRequests() const { return *m_exitRequests; }
    // The temporary folder the storage manager was pointed at.
    QString temporaryPath() const { return m_temp.path(); }
    // The messages the window's toast host showed since attach(), oldest
    // first (a test may clear them).
    QStringList& toasts() { return m_toasts; }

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
    void prepare();
    void wire(Container& container, const std::function<void(Container&)>& configure);

    QTemporaryDir m_temp;
    std::shared_ptr<InMemoryPreferences> m_preferences;
    std::shared_ptr<DeviceInfo> m_deviceInfo = std::make_shared<DeviceInfo>();
    std::shared_ptr<AppFrameHooks> m_hooks = std::make_shared<AppFrameHooks>(AppFrameHooks::inert());
    std::shared_ptr<int> m_exitRequests = std::make_shared<int>(0);
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<Container> m_ownContainer;
    Container* m_container = nullptr;
    AppRouter* m_router = nullptr;
    QStringList m_toasts;
};

} // namespace vemora::test
