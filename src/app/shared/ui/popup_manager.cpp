/*
 * Fetches the popups for a page and event and shows them one after another, skipping those whose
 * interval has not passed unless they are forced. The last showing is kept in the preferences
 * under a key made from the popup's name. init() has to come before check(), which otherwise only
 * logs. A running check works on its own copies, so a later init() or reset() does not change its
 * services.
 */
#include "shared/ui/popup_manager.h"

#include "shared/core/router/app_router.h"
#include "shared/services/app_preferences.h"
#include "shared/services/popup_api_service.h"
#include "shared/widgets/popup_dialog.h"
#include "utils/logger.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>

namespace vemora {

namespace {

QCoro::Task<> waitSeconds(PopupManager::Delay delay, int seconds)
{
    if (delay) {
        co_await delay(seconds);
        co_return;
    }
    co_await QCoro::sleepFor(std::chrono::seconds(seconds));
}

QCoro::Task<> present(PopupManager::Present custom, QWidget* anchor, Container& container, PopupInfo info)
{
    if (custom) {
        QCoro::Task<> shown = custom(anchor, container, info);
        co_await std::move(shown);
        co_return;
    }
    QCoro::Task<> shown = PopupDialog::showPopup(anchor, container, info);
    co_await std::move(shown);
}

} // namespace

void PopupManager::init(std::shared_ptr<ApiClient> apiClient, std::shared_ptr<AppPreferences> preferences)
{
    m_api = std::make_shared<PopupApiService>(std::move(apiClient));
    m_preferences = std::move(preferences);
}

// Dropping the clock, delay and presenter too returns later checks to the system time, a real
// sleep and PopupDialog.
void PopupManager::reset()
{
    m_api.reset();
    m_preferences.reset();
    m_clock = {};
    m_delay = {};
    m_present = {};
}

// Gives the start of the UTC day in hours since the epoch: 90,000,000 ms is 25 hours, so day 1 and
// stamp 24.
qint64 PopupManager::stampAt(qint64 msSinceEpoch)
{
    constexpr qint64 msPerDay = 86'400'000;
    // Rounded down, also before the epoch.
    qint64 day = msSinceEpoch / msPerDay;
    // Division truncates towards zero: -1 ms gives day 0 with a negative remainder, corrected to
    // day -1 and stamp -24.
    if (msSinceEpoch % msPerDay < 0)
        --day;
    return day * 24;
}

QCoro::Task<> PopupManager::check(QPointer<QWidget> context, QString page, QString event)
{
    if (!context)
        co_return;
    if (!isInitialized()) {
        log.w(QStringLiteral("PopupManager 未初始化，跳过弹窗检查"));
        co_return;
    }
    // Held for this check, whatever a later init does; nothing of the manager
    // is touched after the first wait.
    std::shared_ptr<PopupApiService> api = m_api;
    std::shared_ptr<AppPreferences> preferences = m_preferences;
    const Clock clock = m_clock;
    const Delay delay = m_delay;
    const Present custom = m_present;
    Container* c = &m_container;
    try {
        const auto result = co_await api->getPopups(page, event);
        if (result.isErr() || result.value().isEmpty())
            co_return;
        const QList<PopupInfo> popups = result.value();
        // Taken once, so the delays between popups do not shift the stamp.
        const qint64 stamp = stampAt(clock ? clock() : QDateTime::currentMSecsSinceEpoch());
        for (const PopupInfo& popup : popups) {
            if (!context)
                co_return;
            SharedPreferences& store = preferences->store();
            const QString key = stampKey(popup.name);
            const qint64 stored = store.getInt(key).value_or(0);
            // Stamps move in steps of 24, so an interval of 1 to 24 lets the popup return on the
            // next UTC day, and 25 on the day after that. An interval of 0 never holds it back.
            if (stamp - stored < popup.popupIntervalHours && !popup.force)
                continue;
            // Stored before the delay and the dialog, so an overlapping check finds the stamp
            // already set.
            store.setInt(key, stamp);
            if (popup.showDelaySeconds > 0)
                co_await waitSeconds(delay, popup.showDelaySeconds);
            // The widget may have been destroyed during the delay, so the pointer is tested again.
            if (!context)
                co_return;
            // Over whatever page is on top by now (an "exit" shows over the page below).
            QWidget* top = c->read(routerProvider)->topPage();
            QWidget* anchor = top ? top : context.data();
            // Called apart from the await: the record is passed by value.
            QCoro::Task<> shown = present(custom, anchor, *c, popup);
            // The next popup is not considered until this task has finished.
            co_await std::move(shown);
        }
    } catch (const std::exception& e) {
        // An exception ends the whole check, including the popups still to come.
        log.e(QStringLiteral("PopupManager.check 失败: ") + QString::fromUtf8(e.what()));
    }
}

const Provider<PopupManager> popupManagerProvider{
    "popupManagerProvider", [](Container& c) { return std::make_shared<PopupManager>(c); }};

} // namespace vemora
