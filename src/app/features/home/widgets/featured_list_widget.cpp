/*
 * Shows the featured templates as a column of cards, with a skeleton, an empty notice or no panel
 * at all in their place. The shared featured state drives it: each change runs render(), which
 * picks a view of one stacked layout and fills the cards. The skeleton column is built at the
 * first loading state and then kept. A new list also starts a request for its speakers, which runs
 * detached while the cards are already shown.
 */
#include "features/home/widgets/featured_list_widget.h"

#include "features/home/providers/home_provider.h"
#include "features/home/widgets/home_panel.h"
#include "features/template/services/template_speaker_lookup.h"
#include "features/template/widgets/template_card_list.h"
#include "features/template/widgets/template_list_item.h"
#include "shared/core/detached_task.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/skeleton_painter.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace vemora {

namespace {
// These values are indices into the stacked layout, so the constructor must add its three widgets
// in this same order.
enum View { skeletonView, emptyView, listView };
}

FeaturedListWidget::FeaturedListWidget(AppRouter& router, QWidget* parent)
    : QWidget(parent), m_router(&router), m_featured(router.container().read(homeFeaturedProvider))
{
    setObjectName(QStringLiteral("FeaturedListWidget"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 0, 10, 0);
    m_panel = new HomePanel;
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(10, 10, 10, 4);
    layout->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("精品试听"));
    title->setObjectName(QStringLiteral("featuredTitle"));
    QFont tf = title->font();
    tf.setPixelSize(16);
    tf.setBold(true);
    title->setFont(tf);
    layout->addWidget(title);
    auto* stackHolder = new QWidget;
    auto* stack = new QStackedLayout(stackHolder);
    stack->setContentsMargins(0, 0, 0, 0);
    // The placeholder list is built when first needed.
    stack->addWidget(new QWidget);
    auto* empty = new QLabel(QStringLiteral("暂无精品试听"));
    empty->setObjectName(QStringLiteral("featuredEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setProperty("textRole", QStringLiteral("subdued"));
    empty->setMinimumHeight(120);
    stack->addWidget(empty);
    // The card callback checks both this widget and the router through guarded pointers, so a call
    // after either is gone does nothing.
    QPointer<FeaturedListWidget> self(this);
    m_column = new TemplateCardColumn(router.container(), [self](const Template& t) {
        if (!self || !self->m_router)
            return;
        RouteArgs args;
        args.extra = t;
        detach(self->m_router->push(QStringLiteral("dubbing"), std::move(args)));
    });
    stack->addWidget(m_column);
    layout->addWidget(stackHolder);
    m_stack = stack;
    outer->addWidget(m_panel);
    connect(m_featured.get(), &Notifier::stateChanged, this, &FeaturedListWidget::render);
    render();
}

void FeaturedListWidget::buildSkeleton()
{
    if (m_skeleton)
        return;
    QStackedLayout* stack = m_stack;
    // The placeholder column gets no handler, so its cards have no way to open the editor.
    auto* column = new TemplateCardColumn(m_router->container(), {});
    QList<Template> placeholders;
    for (int i = 0; i < kPlaceholders; ++i)
        placeholders.append(Template::placeholder());
    column->setTemplates(placeholders);
    column->setFooterState(false, false);
    for (TemplateListItem* card : column->cards())
        card->setSkeleton(true);
    // Inserting the column first moves the old widget to index 1, and removing that one brings the
    // empty and list views back to 1 and 2. Removal from the layout does not delete the widget,
    // hence the deleteLater().
    QWidget* old = stack->widget(skeletonView);
    stack->insertWidget(skeletonView, column);
    stack->removeWidget(old);
    old->deleteLater();
    m_skeleton = column;
}

void FeaturedListWidget::render()
{
    QStackedLayout* stack = m_stack;
    const HomeFeaturedState& state = m_featured->state();
    if (std::holds_alternative<HomeFeaturedLoading>(state)) {
        m_showing = QStringLiteral("loading");
        buildSkeleton();
        stack->setCurrentIndex(skeletonView);
        m_panel->setVisible(true);
        return;
    }
    const auto* loaded = std::get_if<HomeFeaturedLoaded>(&state);
    if (!loaded) {
        m_showing = QStringLiteral("none");
        m_panel->setVisible(false);
        return;
    }
    if (loaded->templates.isEmpty()) {
        m_showing = QStringLiteral("empty");
        stack->setCurrentIndex(emptyView);
        m_panel->setVisible(true);
        return;
    }
    m_showing = QStringLiteral("list");
    // The cards find their speakers in one request, asked once per new list.
    if (!m_preloadedOnce || loaded->templates != m_preloaded) {
        m_preloadedOnce = true;
        // A list that has grown by another page also counts as new, so the ids of the whole list
        // are passed again, not just the added ones.
        m_preloaded = loaded->templates;
        QList<qint64> ids;
        for (const Template& t : loaded->templates)
            if (t.param && t.param->speakerId)
                ids.append(*t.param->speakerId);
        detach(m_router->container().read(templateSpeakerLookupProvider)->preload(ids));
    }
    // Runs on each notification that finds a filled list, even if just the footer's loading flag
    // has changed.
    m_column->setTemplates(loaded->templates);
    m_column->setFooterState(loaded->isLoadingMore, loaded->hasMore);
    stack->setCurrentIndex(listView);
    m_panel->setVisible(true);
}

} // namespace vemora
