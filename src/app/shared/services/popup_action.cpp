/*
 * Runs the one action a popup names in its action text. Two prefixed forms are tried first and
 * carry their target after the "@"; the rest are compared as whole names. Each branch ends in
 * co_return, so at most one runs and only an unmatched name reaches the log at the end. Pages open
 * through PopupActionPages, while the chat, the store and WeChat are reached through services read
 * from the container.
 */
#include "shared/services/popup_action.h"

#include "shared/core/detached_task.h"
#include "shared/features/share/services/audio_download_service.h"
#include "shared/features/share/services/social_share_service.h"
#include "shared/providers/app_setting_provider.h"
#include "shared/services/store_launcher.h"
#include "shared/services/toast_service.h"
#include "shared/services/wechat_bridge.h"
#include "utils/logger.h"

namespace vemora {

// `info` is taken by value, so the coroutine keeps its own copy while suspended. `container` and
// `pages` are references: the caller must keep them alive until the task is done with them.
QCoro::Task<> runPopupAction(Container& container, PopupActionPages& pages, PopupInfo info)
{
    const QString action = info.action;
    if (action.isEmpty())
        co_return;

    static const QString jumpUrl = QStringLiteral("jump_url@");
    static const QString jumpPage = QStringLiteral("jump_page@");
    if (action.startsWith(jumpUrl)) {
        const QString address = action.mid(jumpUrl.size());
        if (address.isEmpty())
            co_return;
        co_await pages.openWebPage(address);
        co_return;
    }
    if (action.startsWith(jumpPage)) {
        // "jump_page@/help" has a prefix of 10 characters, so mid(10) leaves "/help". A bare
        // prefix leaves nothing and ends quietly.
        const QString location = action.mid(jumpPage.size());
        if (location.isEmpty())
            co_return;
        // The location comes from the popup's data, so the gate must be asked before openLocation;
        // a refusal is only logged.
        if (!pages.mayOpen(location)) {
            log.w(QStringLiteral("[Popup] a page that outside content may not open: ") + location);
            co_return;
        }
        co_await pages.openLocation(location);
        co_return;
    }
    if (action == QLatin1String("jump_online_customer_service")) {
        const QString link = container.read(appSettingProvider)->state().wechatCustomerServiceLink;
        // Read before the wait, so the container is not needed again once the chat link has been
        // tried.
        std::shared_ptr<ToastService> toasts = container.read(toastServiceProvider);
        QCoro::Task<bool> opening = openCustomerServiceChatLink(container, link);
        if (!co_await std::move(opening))
            toasts->show(QStringLiteral("联系微信客服失败，请确保您已经安装微信"));
        co_return;
    }
    if (action == QLatin1String("jump_store_to_rate_app")) {
        std::shared_ptr<StoreLauncher> store = container.read(storeLauncherProvider);
        // The answer is dropped: a store page that does not open brings no toast here.
        co_await store->launchStore();
        co_return;
    }
    if (action == QLatin1String("jump_to_wechat_miniprogram")) {
        std::shared_ptr<WechatBridge> wechat = container.read(wechatBridgeProvider);
        const WechatMiniProgramType type = container.read(socialShareServiceProvider)->resolveMiniProgramType();
        // Not awaited, so the action ends without the bridge's answer. A missing user name or path
        // goes out as an empty text.
        detach(wechat->openMiniProgram(info.miniprogramUserName.value_or(QString()),
                                       info.miniprogramPath.value_or(QString()), type));
        co_return;
    }
    if (action == QLatin1String("share_miniprogram_to_wechat")) {
        std::shared_ptr<SocialShareService> share = container.read(socialShareServiceProvider);
        std::shared_ptr<WechatBridge> wechat = container.read(wechatBridgeProvider);
        SocialShareService::CardOptions options;
        options.userName = info.miniprogramUserName.value_or(QString());
        options.webPageUrl = info.miniprogramWebPageUrl.value_or(QString());
        const QString path = info.miniprogramPath.value_or(QString());
        // Only an absent title falls back to the name; one that is present but empty stays empty.
        const QString title = info.miniprogramTitle.value_or(QStringLiteral("Vemora"));
        // Called apart from the awaits: the records are passed by value.
        QCoro::Task<WechatMiniProgramShareModel> building = share->buildMiniProgramShareModel(path, title, options);
        const WechatMiniProgramShareModel card = co_await std::move(building);
        QCoro::Task<bool> sharing = wechat->shareMiniProgram(card);
        co_await std::move(sharing);
        co_return;
    }
    log.w(QStringLiteral("未知 popup action: ") + action);
}

// Repeats two names spelled out in runPopupAction, so a change to either must be made in both
// places. Prefixed, mini-program and unknown actions answer false.
bool popupActionLeavesApp(const QString& action)
{
    return action == QLatin1String("jump_online_customer_service") || action == QLatin1String("jump_store_to_rate_app");
}

} // namespace vemora
