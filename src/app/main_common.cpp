/*
 * Starts the application inside a window the caller supplies. mainCommon picks a preferences
 * store, puts it with the device info, toast service and registry into a new container, then
 * builds the root view on that container. The container belongs to a child object of the window,
 * while g_container is a plain pointer to it that appContainer hands out.
 */
#include "main_common.h"

#include "shared/models/device_info.h"
#include "shared/providers/container.h"
#include "shared/providers/global_providers.h"
#include "shared/widgets/host_toast_service.h"
#include "shared/widgets/vemora_root_view.h"
#include "utils/logger.h"
#include "utils/qt_translations.h"

#include <QApplication>
#include <QLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

namespace vemora {

namespace {

// Holds the container for as long as the window lives, so every notifier and
// service is gone before the application object.
class ContainerHolder : public QObject {
public:
    explicit ContainerHolder(QObject* parent) : QObject(parent), container(std::make_unique<Container>()) {}
    ~ContainerHolder() override;
    std::unique_ptr<Container> container;
};

Container* g_container = nullptr;

ContainerHolder::~ContainerHolder()
{
    // The body runs before the container member is destroyed, so appContainer() already answers
    // null during that teardown. The comparison leaves the pointer alone when a later start has
    // put another container there.
    if (g_container == container.get())
        g_container = nullptr;
}

std::shared_ptr<SharedPreferences> obtainPreferences(PluginRegistry* registry)
{
    if (registry) {
        // A plugin of another type under this key also gives null here and falls through to the
        // in-memory store.
        if (auto* prefs = registry->get<SharedPreferences>(plugin_keys::sharedPreferences)) {
            // The registry owns the plugin; the container only borrows it.
            return std::shared_ptr<SharedPreferences>(prefs, [](SharedPreferences*) {});
        }
    }
    log.w(QStringLiteral("[Main] no preferences store in the host, keeping preferences in memory"));
    return std::make_shared<InMemoryPreferences>();
}

} // namespace

Container* appContainer() { return g_container; }

QCoro::Task<> mainCommon(PluginRegistry* registry, QWidget* window)
{
    installQtTranslations();
    QPointer<QWidget> guard(window);
    auto preferences = obtainPreferences(registry);
    auto deviceInfo = std::make_shared<DeviceInfo>();

    // Ends the start for a null window too, before anything is built or g_container changes.
    if (!guard)
        co_return;
    auto* holder = new ContainerHolder(window);
    Container& container = *holder->container;
    container.overrideWithValue(sharedPreferencesProvider, preferences);
    container.overrideWithValue(deviceInfoProvider, deviceInfo);
    container.overrideWithValue<ToastService>(toastServiceProvider, std::make_shared<HostToastService>());
    if (registry) {
        container.overrideWithValue(pluginRegistryProvider,
                                    std::shared_ptr<PluginRegistry>(registry, [](PluginRegistry*) {}));
    }
    // Set after the overrides and before the root view is constructed, so code that runs in its
    // constructor can already use appContainer().
    g_container = &container;

    auto* root = new Vemora(container, window);
    if (!window->layout()) {
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    window->layout()->addWidget(root);
    window->setWindowTitle(QStringLiteral("Vemora"));
    root->show();
    co_return;
}

} // namespace vemora
