#pragma once

#include "platform/shared_preferences.h"
#include "shared/core/router/app_router.h"
#include "shared/providers/container.h"
#include "shared/widgets/vemora_root_view.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace vemora::test {

// The running application's root view, shown at 390 x 760, over a container
// of fakes: in-memory preferences holding `themeMode` (and the terms agreed
// when `termsAgreed`), an empty DeviceInfo, inert frame hooks, the download
// cache in a temporary folder, and no animations. `setUp` runs on the
// container before the root view is built.
struct RootViewFixture {
    explicit RootViewFixture(const QString& themeMode, bool termsAgreed,
                             const std::function<void(Container&)>& setUp = {});
    ~RootViewFixture();

    AppRouter& router() { return *container.read(routerProvider); }

    QTemporaryDir temp;
    std::shared_ptr<InMemoryPreferences> prefs = std::make_shared<InMemoryPreferences>();
    Container container;
    std::unique_ptr<Vemora> root;
};

} // namespace vemora::test
