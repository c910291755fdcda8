/*
 * A frame reaches its working state in two stages. Construction makes the process-wide settings
 * and an empty window, then puts the overrides into the container, whether its own or a backend
 * context's, and reads the router from it. The router's view and the toast host join the window
 * only in attach(), which start() calls first. From then on the exit count and the toast list
 * gather what the router and the host report.
 */
#include "frame_fixture.h"

#include "fake_backend/backend_test_context.h"

#include "features/profile/providers/profile_provider.h"
#include "resources/app_resources.h"
#include "shared/core/global_navigator.h"
#include "shared/core/router/router_global_navigator.h"
#include "shared/core/storage_manager.h"
#include "shared/services/keychain_secure_storage.h"
#include "shared/widgets/host_toast_service.h"
#include "shared/widgets/toast.h"

#include <QVBoxLayout>

namespace vemora::test {

FrameFixture::FrameFixture(std::shared_ptr<InMemoryPreferences> preferences) : m_preferences(std::move(preferences))
{
    prepare();
    m_ownContainer = std::make_unique<Container>();
    m_container = m_ownContainer.get();
    m_container->overrideWithValue<SharedPreferences>(sharedPreferencesProvider, m_preferences);
    m_container->overrideWithValue(deviceInfoProvider, m_deviceInfo);
    // Pages that read the sign-in state must not reach the system keyring.
    m_container->overrideWithValue<SecureStorage>(secureStorageProvider, std::make_shared<InMemorySecureStorage>());
    wire(*m_container, {});
    installProfileRefresh(*m_container);
}

FrameFixture::FrameFixture(BackendTestContext& backend, const std::function<void(Container&)>& configure)
    : m_preferences(backend.preferences), m_deviceInfo(backend.deviceInfo), m_container(&backend.container)
{
    prepare();
    wire(*m_container, configure);
}

void FrameFixture::prepare()
{
    initAppResources();
    // Animations and the storage folder are static settings, made here because both constructors
    // call prepare() before wire() reads the router.
    AppRouter::setAnimationsEnabled(false);
    StorageManager::setTemporaryDirectory(m_temp.path());
    m_window = std::make_unique<QWidget>();
    m_window->resize(390, 760);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
}

void FrameFixture::wire(Container& container, const std::function<void(Container&)>& configure)
{
    container.overrideWithValue(appFrameHooksProvider, m_hooks);
    container.overrideWithValue<ToastService>(toastServiceProvider, std::make_shared<HostToastService>());
    // Runs after the hooks and the toast service are set, so it can override them again, and
    // before the router is read, so the router is read with the test's choices in place.
    if (configure)
        configure(container);
    m_router = container.read(routerProvider).get();
    container.overrideWith(globalNavigatorProvider, [](Container& c) {
        return std::make_shared<RouterGlobalNavigator>(*c.read(routerProvider));
    });
    // The handler holds the shared count and not the frame: a backend's container outlives the
    // frame, and an exit request arriving then still has a number to raise.
    auto counter = m_exitRequests;
    m_router->setExitHandler([counter] { ++*counter; });
}

FrameFixture::~FrameFixture()
{
    // Does nothing for a backend's container, which the frame only points to. The window goes
    // next, while the toast list its connection appends to still exists.
    m_ownContainer.reset();
    m_window.reset();
}

void FrameFixture::attach()
{
    // An existing view means the window is already filled, so start() after attach() adds no
    // second view or toast host.
    if (!m_router->view()) {
        m_window->layout()->addWidget(m_router->createView(m_window.get()));
        auto* host = new ToastHost(m_window.get());
        QObject::connect(host, &ToastHost::toastShown, m_window.get(),
                         [this](const QString& message) { m_toasts.append(message); });
        m_window->show();
    }
}

void FrameFixture::start()
{
    attach();
    m_router->start();
}

} // namespace vemora::test
