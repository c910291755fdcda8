/*
 * Shows the template categories as pages of tiles that follow a sideways drag. The shared category
 * state drives it: each change runs render(), which picks skeleton, grid or nothing and calls
 * buildPages() when the tiles must change. A resize that alters the column count rebuilds from the
 * list kept in m_built. Tiles send their mouse events through eventFilter(), which separates a
 * drag from a tap; a tap goes on to handleTap(). The page index and page count are shared by the
 * drag code, the rebuild and the dots, so whatever changes them must also repaint the dots.
 */
#include "features/home/widgets/category_grid_widget.h"
#include "shared/core/detached_task.h"
#include "shared/widgets/accessible_button.h"

#include "features/home/providers/home_provider.h"
#include "features/home/widgets/home_panel.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/cover_image.h"
#include "shared/widgets/skeleton_painter.h"
#include "shared/widgets/sliding_pages.h"
#include "shared/widgets/svg_icon.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace vemora {

namespace {

constexpr int kPicture = 46;
// Sideways travel in pixels at which a press stops being a tap and starts to move the pages.
constexpr int kDragThreshold = 8;

// The placeholder tile of a category without a picture.
class CategoryIconTile : public QWidget {
public:
    explicit CategoryIconTile(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(kPicture, kPicture); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        QColor back = colors.primary;
        back.setAlphaF(0.1);
        p.setBrush(back);
        p.drawRoundedRect(QRectF(rect()), 12, 12);
        // Centres the 24 px icon: (46 - 24) / 2 leaves 11 px on each side.
        const QRect icon((width() - 24) / 2, (height() - 24) / 2, 24, 24);
        p.drawPixmap(icon, renderSvgIcon(QStringLiteral(":/assets/svgs/ic_category.svg"), icon.size(), colors.primary,
                                         devicePixelRatioF()));
    }
};

// One dot per page, the current one in the primary colour.
class PageDots : public QWidget {
public:
    // The dots keep no copy of the page state; they read the grid while painting. The grid
    // therefore has to call update() on them after changing its page or page count.
    explicit PageDots(const CategoryGridWidget* grid, QWidget* parent = nullptr) : QWidget(parent), m_grid(grid)
    {
        setObjectName(QStringLiteral("categoryPageDots"));
        setFixedHeight(14);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors;
        const int n = m_grid->pageCount();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const int dot = 6, gap = 6, current = 14;
        // The current page's mark is wider than the others. Three pages take 2 * (6 + 6) + 14 = 38
        // px, and the row starts at half of the remaining width.
        int total = (n - 1) * (dot + gap) + current;
        double x = (width() - total) / 2.0;
        for (int i = 0; i < n; ++i) {
            const bool on = i == m_grid->currentPageIndex();
            QColor c = on ? colors.primary : colors.onSurfaceVariant;
            if (!on)
                c.setAlphaF(0.25);
            p.setBrush(c);
            const int w = on ? current : dot;
            p.drawRoundedRect(QRectF(x, (height() - dot) / 2.0, w, dot), dot / 2.0, dot / 2.0);
            x += w + gap;
        }
    }

private:
    const CategoryGridWidget* m_grid;
};

} // namespace

// --- CategoryItem ------------------------------------------------------------------

CategoryItem::CategoryItem(const TemplateCategory& category, QWidget* parent)
    : QAbstractButton(parent), m_category(category)
{
    AccessibleButton::readAsOne(this);
    setObjectName(QStringLiteral("categoryItem"));
    setText(category.name);
    setAccessibleName(category.name);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 6, 2, 4);
    layout->setSpacing(4);
    if (category.imageUrl && !category.imageUrl->isEmpty()) {
        auto* picture = new CoverImage(*category.imageUrl);
        picture->setFixedSize(kPicture, kPicture);
        picture->setCornerRadius(12);
        m_picture = picture;
    } else {
        m_picture = new CategoryIconTile;
    }
    // Lets the press reach the button itself, where the grid's event filter is installed; a child
    // that took the mouse would hide both taps and drags from it.
    m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    SkeletonPainter::mark(m_picture, SkeletonPainter::Shape::block);
    layout->addWidget(m_picture, 0, Qt::AlignHCenter);
    m_name = new QLabel;
    m_name->setObjectName(QStringLiteral("categoryName"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont f = m_name->font();
    f.setPixelSize(12);
    m_name->setFont(f);
    // With the ignored width policy below, a long name cannot widen its column. The label takes
    // the width the tile gives it and the text is cut to fit.
    m_name->setMinimumWidth(1);
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    SkeletonPainter::mark(m_name, SkeletonPainter::Shape::text);
    layout->addWidget(m_name);
    layout->addStretch(1);
}

// The child widgets paint themselves, so nothing is drawn here. The name is fitted at this point
// because the label's width is known by then and may have changed since the last paint.
void CategoryItem::paintEvent(QPaintEvent*)
{
    // The name on one line, cut with an ellipsis.
    const QString elided = m_name->fontMetrics().elidedText(m_category.name, Qt::ElideRight, qMax(1, m_name->width()));
    // Setting the text schedules another paint, so it is set only when it differs; otherwise
    // painting would keep triggering itself. The cut starts from the full name in m_category, so a
    // wider tile gets its letters back.
    if (m_name->text() != elided)
        m_name->setText(elided);
}

// --- CategoryGridWidget ---------------------------------------------------------------

CategoryGridWidget::CategoryGridWidget(AppRouter& router, QWidget* parent)
    : QWidget(parent), m_router(&router), m_categories(router.container().read(homeCategoriesProvider))
{
    setObjectName(QStringLiteral("CategoryGridWidget"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 0, 10, 0);
    m_panel = new HomePanel;
    auto* layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(10, 10, 10, 8);
    layout->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("行业模板"));
    title->setObjectName(QStringLiteral("categoryGridTitle"));
    QFont tf = title->font();
    tf.setPixelSize(16);
    tf.setBold(true);
    title->setFont(tf);
    SkeletonPainter::mark(title, SkeletonPainter::Shape::text);
    layout->addWidget(title);
    m_pages = new SlidingPages;
    m_pages->setObjectName(QStringLiteral("categoryPages"));
    m_pages->setFixedHeight(kRows * CategoryItem::kHeight);
    connect(m_pages, &SlidingPages::swiped, this, &CategoryGridWidget::setCurrentPageIndex);
    layout->addWidget(m_pages);
    m_dots = new PageDots(this);
    layout->addWidget(m_dots);
    outer->addWidget(m_panel);
    // The signal reports later changes; the direct call to render() shows the state the provider
    // already holds.
    connect(m_categories.get(), &Notifier::stateChanged, this, &CategoryGridWidget::render);
    render();
}

int CategoryGridWidget::columnsFor(double innerWidth)
{
    // An inner width of 500 gives floor(6.25) = 6 columns; 300 would give 3 and is raised to 4,
    // while 700 would give 8 and stays there.
    return qBound(4, static_cast<int>(std::floor(innerWidth / 80.0)), 8);
}

int CategoryGridWidget::pageCountFor(int categories, int columns)
{
    const int perPage = columns * kRows;
    // Division rounded up: 13 categories in 4 columns have 12 per page, and (13 + 11) / 12 = 2
    // pages. No categories give 0 pages.
    return perPage > 0 ? (categories + perPage - 1) / perPage : 0;
}

// Asks for visibility relative to this widget, so the answer does not depend on whether the grid's
// own window is on screen.
bool CategoryGridWidget::dotsShown() const { return m_dots->isVisibleTo(this); }

QList<CategoryItem*> CategoryGridWidget::tiles() const
{
    QList<CategoryItem*> out;
    for (int i = 0; i < m_pages->count(); ++i)
        if (QWidget* page = m_pages->page(i))
            out += page->findChildren<CategoryItem*>();
    return out;
}

void CategoryGridWidget::render()
{
    const HomeCategoryState& state = m_categories->state();
    if (std::holds_alternative<HomeCategoryLoading>(state)) {
        m_showing = QStringLiteral("loading");
        QList<TemplateCategory> placeholders;
        for (int i = 0; i < 12; ++i)
            placeholders.append(TemplateCategory{QStringLiteral("placeholder"), QStringLiteral("分类名称"), std::nullopt});
        // A repeated loading state keeps the skeleton that is already there. After a real grid the
        // flag is false, so the placeholders are built again.
        if (!m_builtSkeleton)
            buildPages(placeholders, true);
        m_panel->setVisible(true);
        return;
    }
    const auto* loaded = std::get_if<HomeCategoryLoaded>(&state);
    if (!loaded || loaded->categories.isEmpty()) {
        // The tiles and m_built stay as they are while the panel is hidden, so if the same list
        // comes back the grid reappears without a rebuild.
        m_showing = QStringLiteral("none");
        m_panel->setVisible(false); // the widget keeps no height
        return;
    }
    m_showing = QStringLiteral("grid");
    // A skeleton must be replaced whatever the list holds. For a real grid an equal list keeps its
    // tiles, and with them the page position.
    if (m_builtSkeleton || loaded->categories != m_built)
        buildPages(loaded->categories, false);
    m_panel->setVisible(true);
}

void CategoryGridWidget::buildPages(const QList<TemplateCategory>& categories, bool skeleton)
{
    // resizeEvent() passes m_built itself, which makes this a self-assignment; QList allows that,
    // and the parameter stays valid.
    m_built = categories;
    m_builtSkeleton = skeleton;
    m_pages->clearPages();
    m_pageCount = pageCountFor(static_cast<int>(categories.size()), m_columns);
    // A shrunk list pulls the page shown back into range.
    if (m_currentPageIndex >= m_pageCount)
        m_currentPageIndex = qMax(0, m_pageCount - 1);
    const int perPage = m_columns * kRows;
    for (int page = 0; page < m_pageCount; ++page) {
        auto* grid = new QWidget;
        auto* gl = new QGridLayout(grid);
        gl->setContentsMargins(0, 0, 0, 0);
        gl->setSpacing(0);
        gl->setAlignment(Qt::AlignTop);
        // Equal stretch on all columns, including empty ones, keeps the tiles of a short last page
        // as wide as those of a full page.
        for (int c = 0; c < m_columns; ++c)
            gl->setColumnStretch(c, 1);
        for (int i = 0; i < perPage && page * perPage + i < categories.size(); ++i) {
            const TemplateCategory& category = categories.at(page * perPage + i);
            auto* tile = new CategoryItem(category);
            // Placeholder tiles stay out of the Tab order, and the click handler below ignores
            // them as well.
            if (skeleton)
                tile->setFocusPolicy(Qt::NoFocus);
            tile->installEventFilter(this);
            // The category is captured by copy, since the list it comes from can be replaced while
            // the tile still exists.
            connect(tile, &QAbstractButton::clicked, this, [this, category, skeleton] {
                if (!skeleton)
                    handleTap(category);
            });
            // Fills row by row: with 4 columns, index 5 lands in row 1, column 1.
            gl->addWidget(tile, i / m_columns, i % m_columns);
        }
        m_pages->addPage(grid);
    }
    // One page only: as high as the rows it fills, with no empty row below
    // them (several pages keep the full height, so a swipe never resizes the panel).
    const int rows = m_pageCount == 1 ? qBound(1, int((categories.size() + m_columns - 1) / m_columns), kRows) : kRows;
    // Five categories in 4 columns fill (5 + 3) / 4 = 2 rows, so a single page is 2 * 78 = 156 px
    // high.
    m_pages->setFixedHeight(rows * CategoryItem::kHeight);
    m_pages->jumpTo(m_currentPageIndex);
    m_dots->setVisible(m_pageCount > 1);
    m_dots->update();
    // The overlay belongs to one build. On the first build the pointer is null and the delete does
    // nothing; after a real grid is built no overlay remains.
    delete m_skeleton;
    if (skeleton) {
        m_skeleton = new SkeletonOverlay(m_panel, 12);
        m_skeleton->show();
    }
}

// An index out of range is ignored rather than clamped, and the page shown stays.
void CategoryGridWidget::setCurrentPageIndex(int index)
{
    if (index < 0 || index >= m_pageCount)
        return;
    m_currentPageIndex = index;
    m_pages->animateTo(index);
    m_dots->update();
}

void CategoryGridWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The panel sits 10 px in from each edge with a 10 px inner margin.
    const int columns = columnsFor(width() - 40);
    // A width of 500 leaves 460 inside, which makes 5 columns. Widths with the same count keep
    // their tiles. A rebuild keeps the page number as far as it still exists, not the category
    // that stood first on the page.
    if (columns != m_columns) {
        m_columns = columns;
        if (!m_built.isEmpty())
            buildPages(m_built, m_builtSkeleton);
    }
}

void CategoryGridWidget::handleTap(const TemplateCategory& category)
{
    RouteArgs args;
    args.extra = category.id;
    detach(pushForTemplate(m_router, this, QStringLiteral("templates"), std::move(args)));
}

bool CategoryGridWidget::eventFilter(QObject* watched, QEvent* event)
{
    // A sideways drag over the tiles turns the page; a short press stays a tap.
    auto* tile = qobject_cast<QAbstractButton*>(watched);
    // With fewer than two pages there is nothing to turn, so the tile handles its mouse events
    // undisturbed.
    if (!tile || m_pageCount < 2)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_pressed = true;
            m_dragging = false;
            m_pressX = static_cast<QMouseEvent*>(event)->globalPosition().x();
        }
        // The press is passed on so that the button goes down and can still become a click.
        return false;
    case QEvent::MouseMove: {
        if (!m_pressed || m_pages->width() <= 0)
            return false;
        const double dx = static_cast<QMouseEvent*>(event)->globalPosition().x() - m_pressX;
        // Raising the button makes its later release produce no click. From here on the moves are
        // swallowed, because the button would otherwise press itself down again while the pointer
        // is over it.
        if (!m_dragging && std::abs(dx) >= kDragThreshold) {
            m_dragging = true;
            tile->setDown(false);
        }
        // The pages follow the pointer in fractions of a page: from page 0, a drag 100 px to the
        // left across 400 px shows position 0.25. The bounds stop the drag at the first and last
        // page.
        if (m_dragging)
            m_pages->jumpTo(qBound(0.0, m_currentPageIndex - dx / m_pages->width(), double(m_pageCount - 1)));
        return m_dragging;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_pressed)
            return false;
        m_pressed = false;
        if (!m_dragging)
            return false;
        m_dragging = false;
        // More than 0.15 of a page turns it, which is 60 px at a width of 400. However long the
        // drag, the index moves by one page at most.
        const double moved = m_pages->position() - m_currentPageIndex;
        int target = m_currentPageIndex;
        if (moved > 0.15)
            target = m_currentPageIndex + 1;
        else if (moved < -0.15)
            target = m_currentPageIndex - 1;
        m_currentPageIndex = qBound(0, target, m_pageCount - 1);
        // Runs for an unchanged index too, so that a drag that was too short slides back into
        // place.
        m_pages->animateTo(m_currentPageIndex);
        m_dots->update();
        // The button still gets its release and ends its own press; a dragged tile is no longer
        // down, so it sends no click.
        return false;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace vemora
