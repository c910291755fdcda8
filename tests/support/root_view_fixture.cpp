/*
 * Static settings, preferences and overrides are all in place before the root view is built over
 * the container and shown, so nothing it reads at construction is still a default.
 */
#include "root_view_fixture.h"

#include "shared/core/app_frame_hooks.h"
#include "shared/core/storage_manager.h"
#include "shared/models/device_info.h"
#include "shared/providers/global_providers.h"

namespace vemora::test {

RootViewFixture::RootViewFixture(const QString& themeMode, bool termsAgreed,
                                 const std::function<void(Container&)>& setUp)
{
    AppRouter::setAnimationsEnabled(false);
    StorageManager::setTemporaryDirectory(temp.path());
    prefs->setString(QStringLiteral("theme_mode"), themeMode);
    // When the terms are not agreed the key is left absent, not stored as false.
    if (termsAgreed)
        prefs->setBool(QStringLiteral("USER_TERM_AGREED"), true);
    container.overrideWithValue<SharedPreferences>(sharedPreferencesProvider, prefs);
    container.overrideWithValue(deviceInfoProvider, std::make_shared<DeviceInfo>());
    container.overrideWithValue(appFrameHooksProvider, std::make_shared<AppFrameHooks>(AppFrameHooks::inert()));
    // Comes after the fixture's own overrides, so a test can replace one of them.
    if (setUp)
        setUp(container);
    root = std::make_unique<Vemora>(container);
    root->resize(390, 760);
    root->show();
}

// The view goes while the container it was built over is still whole.
RootViewFixture::~RootViewFixture() { root.reset(); }

} // namespace vemora::test
