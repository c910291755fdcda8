/*
 * Clicking the pill starts pushForTemplate for the "templateSearch" route and hands the task to
 * detach, so the slot itself waits for nothing and keeps no result.
 */
#include "features/home/widgets/search_bar_widget.h"

#include "features/home/widgets/home_panel.h"
#include "shared/core/detached_task.h"

namespace vemora {

HomeSearchBar::HomeSearchBar(AppRouter& router, QWidget* parent) : SearchPill(true, parent), m_router(&router)
{
    setObjectName(QStringLiteral("HomeSearchBar"));
    connect(this, &QAbstractButton::clicked, this, &HomeSearchBar::navigateToSearch);
}

void HomeSearchBar::navigateToSearch()
{
    detach(pushForTemplate(m_router, this, QStringLiteral("templateSearch")));
}

} // namespace vemora
