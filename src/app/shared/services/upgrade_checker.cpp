/*
 * Decides whether an upgrade offer is shown and where it leads. checkAndShowIfNeeded fetches the
 * offer, drops it if the view is gone, softens a forced one without a target, and holds plain ones
 * to the stored UTC day.
 */
#include "shared/services/upgrade_checker.h"

#include "shared/services/app_preferences.h"
#include "shared/services/upgrade_api_service.h"
#include "utils/logger.h"
#include "utils/web_url.h"

#include <QDateTime>

namespace vemora {

std::optional<QUrl> upgradeTarget(const UpgradeInfo& info, const QString& storePageUrl)
{
    if (!storePageUrl.isEmpty()) {
        // A store address that is malformed or lacks a scheme is passed over, and the download
        // address gets its turn.
        const QUrl store(storePageUrl, QUrl::StrictMode);
        if (store.isValid() && !store.scheme().isEmpty())
            return store;
    }
    if (isValidWebUrl(info.downloadUrl))
        return QUrl(info.downloadUrl, QUrl::StrictMode);
    return std::nullopt;
}

UpgradeInfo followableOffer(UpgradeInfo info, const QString& storePageUrl)
{
    if (info.forceUpdate && !upgradeTarget(info, storePageUrl)) {
        log.w(QStringLiteral("[Upgrade] forced offer without a store page or download address; offered as a plain one"));
        info.forceUpdate = false;
    }
    return info;
}

qint64 utcDayNumber(qint64 msSinceEpoch)
{
    // Rounded down, also before the epoch.
    constexpr qint64 msPerDay = 86'400'000;
    // 86,399,999 gives day 0 and 86,400,000 day 1. For -1 the result is -1, where plain division
    // would give 0.
    return msSinceEpoch >= 0 ? msSinceEpoch / msPerDay : -((-msSinceEpoch + msPerDay - 1) / msPerDay);
}

UpgradeChecker::UpgradeChecker(std::shared_ptr<UpgradeApiService> api, std::shared_ptr<AppPreferences> preferences,
                               QString storePageUrl, Clock clock)
    : m_api(std::move(api)), m_preferences(std::move(preferences)), m_storePageUrl(std::move(storePageUrl)),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); }))
{
}

QCoro::Task<ApiResult<UpgradeInfo>> UpgradeChecker::checkForUpdate() { return m_api->getUpgradeInfo(); }

QCoro::Task<bool> UpgradeChecker::checkAndShowIfNeeded(std::function<bool()> mounted, Present present)
{
    const ApiResult<UpgradeInfo> result = co_await checkForUpdate();
    if (result.isErr())
        co_return false;
    // Asked after the wait, as the view may have closed meanwhile; an empty `mounted` counts as
    // still shown.
    if (!result.value().hasUpdate || (mounted && !mounted()))
        co_return false;
    // Must come before the test below, so that a softened offer also obeys the daily limit.
    const UpgradeInfo info = followableOffer(result.value(), m_storePageUrl);
    if (!info.forceUpdate) {
        const qint64 today = utcDayNumber(m_clock());
        // The preference holds a day number, not milliseconds. With ">=", a clock set back from
        // day 20001 to 20000 does not bring the offer up again.
        if (m_preferences->lastUpdateShowTime() >= today)
            co_return false;
        m_preferences->setLastUpdateShowTime(today);
    }
    if (present)
        present(info);
    co_return true;
}

} // namespace vemora
