#pragma once

#include "shared/core/api_result.h"
#include "shared/models/upgrade_info.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace vemora {

class AppPreferences;
class UpgradeApiService;

// Where "立即更新" sends the user: the store page when the build names one,
// else the offer's download address when it is a web address, else nowhere.
std::optional<QUrl> upgradeTarget(const UpgradeInfo& info, const QString& storePageUrl);

// A forced offer that cannot be followed (no target) would lock the
// application behind its dialog: it is offered as a plain one (logged).
UpgradeInfo followableOffer(UpgradeInfo info, const QString& storePageUrl);

// Whole days since the epoch, UTC.
qint64 utcDayNumber(qint64 msSinceEpoch);

// The upgrade check of the main shell and the about page.
class UpgradeChecker {
public:
    using Clock = std::function<qint64()>;                    // milliseconds since the epoch
    using Present = std::function<void(const UpgradeInfo&)>;  // opens the dialog, not awaited

    UpgradeChecker(std::shared_ptr<UpgradeApiService> api, std::shared_ptr<AppPreferences> preferences,
                   QString storePageUrl, Clock clock = {});

    QCoro::Task<ApiResult<UpgradeInfo>> checkForUpdate();

    // Asks the backend and presents an offer when it is due: a plain one at
    // most once per UTC day (the day is stored), a forced one at every check.
    // `mounted` tells whether the asking view is still shown after the answer.
    // True when the dialog was opened.
    QCoro::Task<bool> checkAndShowIfNeeded(std::function<bool()> mounted, Present present);

private:
    std::shared_ptr<UpgradeApiService> m_api;
    std::shared_ptr<AppPreferences> m_preferences;
    QString m_storePageUrl;
    Clock m_clock;
};

} // namespace vemora
