/*
 * Sets up the home page's panel and opens a route whose result may lead on to the editor.
 */
#include "features/home/widgets/home_panel.h"

#include "features/template/models/template_models.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"

namespace vemora {

HomePanel::HomePanel(QWidget* parent) : SurfaceCard(parent, &ColorScheme::surfaceContainerLowest)
{
    setObjectName(QStringLiteral("HomePanel"));
}

// Parameters are taken by value because the coroutine outlives the call.
QCoro::Task<> pushForTemplate(QPointer<AppRouter> router, QPointer<QWidget> from, QString name, RouteArgs args)
{
    if (!router)
        co_return;
    const std::any result = co_await router->push(name, std::move(args));
    if (!pageShown(from, router))
        co_return;
    // The pointer form of any_cast gives null for an empty or different result, so nothing opens
    // then.
    if (const auto* chosen = std::any_cast<Template>(&result)) {
        RouteArgs editor;
        editor.extra = *chosen;
        detach(router->push(QStringLiteral("dubbing"), std::move(editor)));
    }
}

} // namespace vemora
