#pragma once

#include "platform/url_launcher.h"
#include "platform/web_view.h"
#include "shared/providers/container.h"

namespace vemora {

// The host's URL opener; without one, an opener that opens nothing (logged).
extern const Provider<UrlLauncher> urlLauncherProvider;
// The host's web views; without them, a factory that makes none (logged).
extern const Provider<WebViewFactory> webViewFactoryProvider;

} // namespace vemora
