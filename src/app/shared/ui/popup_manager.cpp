#include "shared/ui/popup_manager.h"

#include "shared/core/router/app_router.h"
#include "shared/services/app_preferences.h"
#include "shared/services/popup_api_service.h"
#include "shared/widgets/popup_dialog.h"
#include "utils/logger.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDateTime>

namespace vemora {

namespace {

struct ManagerState {
    std::shared_ptr<PopupApiService> api;
    std::shared_ptr<AppPreferences> preferences;
    PopupManager::Clock clock;
    PopupManager::Delay delay;
    PopupManager::Present present;
};

ManagerState& state()
{
    static ManagerState s;
    return s;
}

qint64 now()
{
    return state().clock ? state().clock() : QDateTime::currentMSecsSinceEpoch();
}

QCoro::Task<> waitSeconds(int seconds)
{
    if (state().delay) {
        PopupManager::Delay delay = state().delay;
        co_await delay(seconds);
        co_return;
    }
    co_await QCoro::sleepFor(std::chrono::seconds(seconds));
}

QCoro::Task<> present(QWidget* anchor, Container& container, PopupInfo info)
{
    if (state().present) {
        PopupManager::Present custom = state().present;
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
    state().api = std::make_shared<PopupApiService>(std::move(apiClient));
    state().preferences = std::move(preferences);
    // Let go of the client and the store while the application object still exists.
    static bool releaseHooked = false;
    if (!releaseHooked && QCoreApplication::instance()) {
        releaseHooked = true;
        qAddPostRoutine([] {
            state().api.reset();
            state().preferences.reset();
        });
    }
}

bool PopupManager::isInitialized() { return state().api && state().preferences; }

qint64 PopupManager::stampAt(qint64 msSinceEpoch)
{
    constexpr qint64 msPerDay = 86'400'000;
    // Rounded down, also before the epoch.
    qint64 day = msSinceEpoch / msPerDay;
    if (msSinceEpoch % msPerDay < 0)
        --day;
    return day * 24;
}

void PopupManager::setClock(Clock clock) { state().clock = std::move(clock); }
void PopupManager::setDelay(Delay delay) { state().delay = std::move(delay); }
void PopupManager::setPresent(Present present) { state().present = std::move(present); }

void PopupManager::reset() { state() = ManagerState{}; }

QCoro::Task<> PopupManager::check(QPointer<QWidget> context, Container& container, QString page, QString event)
{
    if (!context)
        co_return;
    if (!isInitialized()) {
        log.w(QStringLiteral("PopupManager 未初始化，跳过弹窗检查"));
        co_return;
    }
    // Held for this check, whatever a later init does.
    std::shared_ptr<PopupApiService> api = state().api;
    std::shared_ptr<AppPreferences> preferences = state().preferences;
    Container* c = &container;
    try {
        const auto result = co_await api->getPopups(page, event);
        if (result.isErr() || result.value().isEmpty())
            co_return;
        const QList<PopupInfo> popups = result.value();
        const qint64 stamp = stampAt(now());
        for (const PopupInfo& popup : popups) {
            if (!context)
                co_return;
            SharedPreferences& store = preferences->store();
            const QString key = stampKey(popup.name);
            const qint64 stored = store.getInt(key).value_or(0);
            if (stamp - stored < popup.popupIntervalHours && !popup.force)
                continue;
            store.setInt(key, stamp);
            if (popup.showDelaySeconds > 0)
                co_await waitSeconds(popup.showDelaySeconds);
            if (!context)
                co_return;
            // Over whatever page is on top by now (an "exit" shows over the page below).
            QWidget* top = c->read(routerProvider)->topPage();
            QWidget* anchor = top ? top : context.data();
            // Called apart from the await: the record is passed by value.
            QCoro::Task<> shown = present(anchor, *c, popup);
            co_await std::move(shown);
        }
    } catch (const std::exception& e) {
        log.e(QStringLiteral("PopupManager.check 失败: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace vemora
