#include "shared/services/store_launcher.h"

#include "build_settings.h"
#include "utils/logger.h"

#include <QDesktopServices>

#include <optional>
#include <stdexcept>

namespace vemora {

namespace {
std::optional<QString>& urlOverride()
{
    static std::optional<QString> url;
    return url;
}

StoreLauncher::Opener& opener()
{
    static StoreLauncher::Opener open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return open;
}
} // namespace

QString StoreLauncher::storePageUrl()
{
    return urlOverride().value_or(QStringLiteral(VEMORA_STORE_PAGE_URL));
}

void StoreLauncher::setStorePageUrl(const QString& url) { urlOverride() = url; }

void StoreLauncher::setOpener(Opener open)
{
    opener() = open ? std::move(open) : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

bool StoreLauncher::launchAppStore()
{
    try {
        const QUrl url(storePageUrl(), QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty())
            throw std::invalid_argument("no valid store page address: \"" + storePageUrl().toStdString() + "\"");
        return opener()(url);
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
