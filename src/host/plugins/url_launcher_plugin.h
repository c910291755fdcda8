#pragma once

#include "platform/url_launcher.h"

namespace vemora::host {

// Opens addresses with the desktop's default handler for their scheme.
class UrlLauncherPlugin : public UrlLauncher {
    Q_OBJECT
public:
    using UrlLauncher::UrlLauncher;
    bool openUrl(const QUrl& url) override;
};

} // namespace vemora::host
