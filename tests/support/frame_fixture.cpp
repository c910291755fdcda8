#include "frame_fixture.h"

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
    initAppResources();
    AppRouter::setAnimationsEnabled(false);
    StorageManager::setTemporaryDirectory(m_temp.path());
    m_window = std::make_unique<QWidget>();
    m_window->resize(390, 760);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    m_container = std::make_unique<Container>();
    m_container->overrideWithValue<SharedPreferences>(sharedPreferencesProvider, m_preferences);
    m_container->overrideWithValue(deviceInfoProvider, m_deviceInfo);
    m_container->overrideWithValue(appFrameHooksProvider, m_hooks);
    // Pages that read the sign-in state must not reach the system keyring.
    m_container->overrideWithValue<SecureStorage>(secureStorageProvider, std::make_shared<InMemorySecureStorage>());
    m_container->overrideWithValue<ToastService>(toastServiceProvider, std::make_shared<HostToastService>());
    m_router = m_container->read(routerProvider).get();
    m_container->overrideWith(globalNavigatorProvider, [](Container& c) {
        return std::make_shared<RouterGlobalNavigator>(*c.read(routerProvider));
    });
    installProfileRefresh(*m_container);
    auto counter = m_exitRequests;
    m_router->setExitHandler([counter] { ++*counter; });
}

FrameFixture::~FrameFixture()
{
    m_container.reset();
    m_window.reset();
}

void FrameFixture::attach()
{
    if (!m_router->view()) {
        m_window->layout()->addWidget(m_router->createView(m_window.get()));
        new ToastHost(m_window.get());
        m_window->show();
    }
}

void FrameFixture::start()
{
    attach();
    m_router->start();
}

} // namespace vemora::test
