#pragma once

#include "features/template/widgets/search_pill.h"

#include <QPointer>

namespace vemora {

class AppRouter;

// The search pill floating over the carousel: opens the template search and
// the editor with a template it hands back.
class HomeSearchBar : public SearchPill {
    Q_OBJECT
public:
    explicit HomeSearchBar(AppRouter& router, QWidget* parent = nullptr);

private:
    void navigateToSearch();
    QPointer<AppRouter> m_router;
};

} // namespace vemora
