#pragma once

#include "features/template/models/template_models.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;

namespace vemora {

class AppRouter;
class CoverImage;
class HomeCategories;
class HomePanel;

class SlidingPages;

// One tile of the grid: the category's picture (or a placeholder tile with a
// category icon) over its name on one line.
class CategoryItem : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 78;
    explicit CategoryItem(const TemplateCategory& category, QWidget* parent = nullptr);
    const TemplateCategory& category() const { return m_category; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TemplateCategory m_category;
    QWidget* m_picture = nullptr;
    QLabel* m_name = nullptr;
};

// The panel "行业模板": the template categories in pages of `columns` x 3
// tiles that swipe sideways, with one dot per page when there are several.
// A tile opens the template library on its category and the editor with a
// template handed back.
class CategoryGridWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRows = 3;

    explicit CategoryGridWidget(AppRouter& router, QWidget* parent = nullptr);

    // floor(innerWidth / 80) within 4..8.
    static int columnsFor(double innerWidth);
    static int pageCountFor(int categories, int columns);

    int columns() const { return m_columns; }
    int pageCount() const { return m_pageCount; }
    int currentPageIndex() const { return m_currentPageIndex; }
    void setCurrentPageIndex(int index);
    bool dotsShown() const;
    QList<CategoryItem*> tiles() const;
    // What shows: "loading", "none" or "grid".
    QString showing() const { return m_showing; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void render();
    void buildPages(const QList<TemplateCategory>& categories, bool skeleton);
    void handleTap(const TemplateCategory& category);

    QPointer<AppRouter> m_router;
    std::shared_ptr<HomeCategories> m_categories;
    HomePanel* m_panel = nullptr;
    QPointer<QWidget> m_skeleton;
    SlidingPages* m_pages = nullptr;
    QWidget* m_dots = nullptr;
    QList<TemplateCategory> m_built;
    bool m_builtSkeleton = false;
    int m_columns = 4;
    int m_pageCount = 0;
    int m_currentPageIndex = 0;
    QString m_showing;
    // Dragging the pages sideways.
    bool m_pressed = false;
    bool m_dragging = false;
    double m_pressX = 0;
};

} // namespace vemora
