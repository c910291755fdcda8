#include "shared/services/store_launcher.h"

#include "build_settings.h"
#include "shared/services/platform_services.h"
#include "utils/logger.h"

#include <stdexcept>

namespace vemora {

const Provider<StoreLauncher> storeLauncherProvider{"storeLauncherProvider", [](Container& c) {
    return std::make_shared<StoreLauncher>(c.read(urlLauncherProvider));
}};

StoreLauncher::StoreLauncher(std::shared_ptr<UrlLauncher> launcher, QString storePageUrl)
    : m_launcher(std::move(launcher)), m_storePageUrl(std::move(storePageUrl))
{
}

QString StoreLauncher::defaultStorePageUrl() { return QStringLiteral(VEMORA_STORE_PAGE_URL); }

bool StoreLauncher::launchAppStore()
{
    try {
        const QUrl url(m_storePageUrl, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            throw std::invalid_argument("no valid store page address: \"" + m_storePageUrl.toStdString() + "\"");
        if (!m_launcher)
            throw std::runtime_error("no URL opener");
        return m_launcher->openUrl(url);
    } catch (const std::exception& e) {
        log.e(QStringLiteral("Failed to launch App Store"), QString::fromUtf8(e.what()));
        return false;
    }
}

QCoro::Task<bool> StoreLauncher::launchStore()
{
    try {
        co_return launchAppStore();
    } catch (const std::exception& e) {
        log.e(QStringLiteral("Failed to launch store"), QString::fromUtf8(e.what()));
        co_return false;
    }
}

} // namespace vemora
