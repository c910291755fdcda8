/*
 * Checks the configured store address and hands it to the URL opener. launchStore wraps
 * launchAppStore, and either one answers false when the address or the opener is unusable.
 */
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

// The setting must expand to a string literal, since QStringLiteral accepts nothing else.
QString StoreLauncher::defaultStorePageUrl() { return QStringLiteral(VEMORA_STORE_PAGE_URL); }

QCoro::Task<bool> StoreLauncher::launchAppStore()
{
    QUrl url;
    // This copy keeps the opener alive while the coroutine waits.
    std::shared_ptr<UrlLauncher> launcher = m_launcher;
    try {
        url = QUrl(m_storePageUrl, QUrl::StrictMode);
        // A relative address such as "store/page" can parse as valid, so the scheme is checked
        // too. The throw shares the catch below with the missing opener.
        if (!url.isValid() || url.scheme().isEmpty())
            throw std::invalid_argument("no valid store page address: \"" + m_storePageUrl.toStdString() + "\"");
        if (!launcher)
            throw std::runtime_error("no URL opener");
    } catch (const std::exception& e) {
        log.e(QStringLiteral("Failed to launch App Store"), QString::fromUtf8(e.what()));
        co_return false;
    }
    QCoro::Task<bool> opening = launcher->openUrl(url);
    co_return co_await std::move(opening);
}

// Also catches what the opener itself throws, which launchAppStore does not handle.
QCoro::Task<bool> StoreLauncher::launchStore()
{
    try {
        QCoro::Task<bool> launching = launchAppStore();
        co_return co_await std::move(launching);
    } catch (const std::exception& e) {
        log.e(QStringLiteral("Failed to launch store"), QString::fromUtf8(e.what()));
        co_return false;
    }
}

} // namespace vemora
