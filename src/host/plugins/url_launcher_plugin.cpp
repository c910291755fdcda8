#include "plugins/url_launcher_plugin.h"

#include <QDesktopServices>

namespace vemora::host {

bool UrlLauncherPlugin::openUrl(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace vemora::host
