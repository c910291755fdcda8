#pragma once

#include "features/template/models/template_models.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QStackedLayout;

namespace vemora {

class AppRouter;
class HomeFeatured;
class HomePanel;
class TemplateCardColumn;

// The panel "精品试听": the featured templates as cards in the page's column
// (placeholders under a skeleton while loading, "暂无精品试听" when empty,
// nothing on an error), ending with the paged list's footer. "去制作" opens
// the editor with that template.
class FeaturedListWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPlaceholders = 8;
    explicit FeaturedListWidget(AppRouter& router, QWidget* parent = nullptr);

    // What shows: "loading", "none", "empty" or "list".
    QString showing() const { return m_showing; }
    TemplateCardColumn* column() const { return m_column; }

private:
    void render();
    void buildSkeleton();

    QPointer<AppRouter> m_router;
    std::shared_ptr<HomeFeatured> m_featured;
    HomePanel* m_panel = nullptr;
    QStackedLayout* m_stack = nullptr;
    TemplateCardColumn* m_column = nullptr;
    QWidget* m_skeleton = nullptr;
    QList<Template> m_preloaded;
    bool m_preloadedOnce = false;
    QString m_showing;
};

} // namespace vemora
