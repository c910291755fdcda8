#include "features/home/widgets/search_bar_widget.h"

#include "features/home/widgets/home_panel.h"

namespace vemora {

HomeSearchBar::HomeSearchBar(AppRouter& router, QWidget* parent) : SearchPill(true, parent), m_router(&router)
{
    setObjectName(QStringLiteral("HomeSearchBar"));
    connect(this, &QAbstractButton::clicked, this, &HomeSearchBar::navigateToSearch);
}

void HomeSearchBar::navigateToSearch()
{
    auto task = pushForTemplate(m_router, this, QStringLiteral("templateSearch"));
    Q_UNUSED(task);
}

} // namespace vemora
