#pragma once

#include "shared/models/popup_info.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace vemora {

class Container;

// The pages a popup's action may open. The popup view serves them through the router.
class PopupActionPages {
public:
    virtual ~PopupActionPages() = default;
    // The in-app web view on `address`; completes when it closes.
    virtual QCoro::Task<> openWebPage(QString address) = 0;
    // Whether outside content may open the page at `location`.
    virtual bool mayOpen(const QString& location) const = 0;
    // The page at `location`; completes when it closes.
    virtual QCoro::Task<> openLocation(QString location) = 0;
};

// Runs the action of `info`: "jump_url@<address>", "jump_page@<location>",
// "jump_online_customer_service", "jump_store_to_rate_app",
// "jump_to_wechat_miniprogram" or "share_miniprogram_to_wechat". An empty
// action does nothing; an unknown one is logged.
QCoro::Task<> runPopupAction(Container& container, PopupActionPages& pages, PopupInfo info);

// Whether `action` hands over to another program (the customer-service chat,
// the store page, both opened by the system's opener): its popup closes as
// it starts instead of waiting for the opener's answer.
bool popupActionLeavesApp(const QString& action);

} // namespace vemora
