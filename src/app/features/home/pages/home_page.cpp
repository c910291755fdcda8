#include "features/home/pages/home_page.h"

#include "features/home/providers/home_provider.h"
#include "features/home/widgets/category_grid_widget.h"
#include "features/home/widgets/featured_list_widget.h"
#include "features/home/widgets/home_banner_widget.h"
#include "features/home/widgets/search_bar_widget.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/page_guard.h"
#include "shared/features/share/dialogs/share_dialog.h"
#include "shared/providers/app_setting_provider.h"
#include "shared/services/toast_service.h"
#include "shared/theme/app_theme.h"
#include "shared/widgets/paginator.h"
#include "shared/widgets/paint_cache.h"
#include "shared/widgets/svg_icon.h"

#include <QAbstractButton>
#include <QHashFunctions>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStackedLayout>
#include <QStaticText>
#include <QVBoxLayout>

#include <cmath>

namespace vemora {

namespace {

constexpr int kHeaderHeight = 100;
constexpr int kGap = 10;

// A view that tells the page when its size changes.
class SizedFrame : public QWidget {
public:
    explicit SizedFrame(std::function<void()> onResize) : m_onResize(std::move(onResize)) {}

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        m_onResize();
    }

private:
    std::function<void()> m_onResize;
};

// The strip behind the search bar: the primary colour at the page's opacity.
class HeaderStrip : public QWidget {
public:
    explicit HeaderStrip(const HomePage* page, QWidget* parent) : QWidget(parent), m_page(page)
    {
        setObjectName(QStringLiteral("homeHeaderStrip"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QColor c = AppTheme::current().colors.primary;
        c.setAlphaF(qBound(0.0, m_page->headerOpacity(), 1.0));
        QPainter(this).fillRect(rect(), c);
    }

private:
    const HomePage* m_page;
};

// The narrow customer-service tab at the right edge.
class CustomerServiceButton : public QAbstractButton {
public:
    explicit CustomerServiceButton(QWidget* parent = nullptr) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("customerServiceButton"));
        setText(QStringLiteral("客\n服"));
        setAccessibleName(QStringLiteral("客服"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // As narrow as the panels' margins at the right edge (10 px outside,
        // 10 px inside), so it never covers the grid's last column.
        setFixedSize(20, 74);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ColorScheme& colors = AppTheme::current().colors;
        const QColor fill = isDown() ? colors.primary.darker(115) : colors.primary;
        const QColor content = colors.onPrimary;
        QPainter painter(this);
        // Kept as a picture: the tab floats over the page and repaints at every scroll step.
        const size_t key = qHashMulti(0, fill.rgba(), content.rgba(), text(), font().key());
        m_cache.paint(*this, painter, key, [&](QPainter& p) {
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath tab;
            tab.addRoundedRect(QRectF(0, 0, width() + 12, height()), 12, 12);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawPath(tab);
            const QRect icon((width() - 16) / 2, 8, 16, 16);
            p.drawPixmap(icon, renderSvgIcon(QStringLiteral(":/assets/svgs/ic_customer_service.svg"), icon.size(),
                                             content, devicePixelRatioF()));
            QFont f = font();
            f.setPixelSize(12);
            p.setPen(content);
            p.setFont(f);
            // The characters stacked.
            double y = icon.bottom() + 4;
            for (const QString& line : text().split(QLatin1Char('\n'))) {
                QStaticText t(line);
                t.setTextFormat(Qt::PlainText);
                t.prepare(QTransform(), f);
                p.drawStaticText(QPointF((width() - t.size().width()) / 2.0, y), t);
                y += t.size().height();
            }
        });
    }

private:
    PaintCache m_cache;
};

} // namespace

double HomePage::carouselHeight(double width) { return std::min(std::max(width * 9.0 / 16.0, 0.0), 280.0); }

double HomePage::sectionHeight(double width) { return carouselHeight(width) - 30.0; }

double HomePage::headerOpacityAt(double position) { return std::clamp((position - 150.0) / 100.0, 0.0, 1.0); }

HomePage::HomePage(AppRouter& router, QWidget* parent)
    : QWidget(parent), m_router(&router), m_container(router.container())
{
    setObjectName(QStringLiteral("HomePage"));
    setAutoFillBackground(true);
    m_banners = m_container.read(homeBannersProvider);
    m_categories = m_container.read(homeCategoriesProvider);
    m_featured = m_container.read(homeFeaturedProvider);

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(new QWidget); // the error view, built when shown
    PageGuard self(this, m_router);
    m_main = new SizedFrame([self] {
        if (self)
            self->layoutOverlays();
    });
    m_stack->addWidget(m_main);

    // The scrolled column: the carousel's section, the grid and the featured list.
    m_content = new SizedFrame([self] {
        if (self)
            self->layoutContent();
    });
    m_content->setObjectName(QStringLiteral("homeContent"));
    // Opaque (the theme's list background through the palette): a scroll then
    // moves what is drawn and paints only the rows that come into view.
    m_content->setAutoFillBackground(true);
    m_content->setBackgroundRole(QPalette::AlternateBase);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, kGap);
    column->setSpacing(kGap);
    m_section = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addSpacerItem(m_section);
    m_grid = new CategoryGridWidget(router);
    column->addWidget(m_grid);
    m_featuredList = new FeaturedListWidget(router);
    column->addWidget(m_featuredList);
    column->addStretch(1);
    // The carousel lies under the grid's panel, which overlaps its lowest 30 px.
    m_banner = new HomeBannerWidget(router, kDotsBottomOffset, m_content);
    m_banner->lower();

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("homeScroll"));
    m_scroll->setAccessibleName(QStringLiteral("首页"));
    m_scroll->setFocusPolicy(Qt::NoFocus); // its entries take the keyboard; it follows them
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(m_content);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &HomePage::onScroll);
    m_paginator = new Paginator(m_scroll, m_main);
    m_paginator->setLoadMoreThreshold(100);
    m_paginator->setRefreshEdgeOffset(80);
    m_paginator->setOnRefresh([self]() -> QCoro::Task<> {
        if (self)
            co_await self->onRefresh();
    });
    m_paginator->setOnLoadMore(listAction(this, &HomePage::m_featured, &HomeFeatured::loadMore));

    // Over the scrolled column: the strip, the search bar and the service tab.
    // They are children of the column kept in place as it scrolls, so that
    // nothing lies over the scroll area itself and its scrolling stays a move
    // of what was drawn.
    m_header = new HeaderStrip(this, m_content);
    m_header->hide();
    m_search = new HomeSearchBar(router, m_content);
    m_customerService = new CustomerServiceButton(m_content);
    connect(m_customerService, &QAbstractButton::clicked, this, [this] { openCustomerService(); });
    m_header->raise();
    m_search->raise();
    m_customerService->raise();
    layoutOverlays();

    connect(m_categories.get(), &Notifier::stateChanged, this, &HomePage::render);
    render();
}

bool HomePage::showsError() const { return m_stack->currentIndex() == 0; }

void HomePage::render()
{
    if (const auto* error = std::get_if<HomeCategoryError>(&m_categories->state())) {
        PageGuard self(this, m_router);
        auto* view = new DefaultErrorIndicator(error->message, [self] {
            if (self) {
                detach(self->onRefresh());
            }
        });
        QWidget* old = m_stack->widget(0);
        m_stack->insertWidget(0, view);
        m_stack->removeWidget(old);
        old->deleteLater();
        m_stack->setCurrentIndex(0);
        return;
    }
    m_stack->setCurrentIndex(1);
}

QCoro::Task<> HomePage::onRefresh()
{
    auto banners = m_banners;
    auto categories = m_categories;
    auto featured = m_featured;
    // All three at once; done when all are.
    auto a = banners->refresh();
    auto b = categories->refresh();
    auto c = featured->refresh();
    co_await std::move(a);
    co_await std::move(b);
    co_await std::move(c);
}

void HomePage::onScroll(int position)
{
    layoutOverlays();
    const double opacity = headerOpacityAt(position);
    // Only a visible change repaints the strip; nothing else is rebuilt.
    if (std::abs(opacity - m_headerOpacity) <= 0.01)
        return;
    m_headerOpacity = opacity;
    ++m_headerRepaints;
    m_header->setAttribute(Qt::WA_OpaquePaintEvent, m_headerOpacity >= 1.0);
    m_header->setVisible(m_headerOpacity > 0);
    m_header->update();
}

void HomePage::layoutContent()
{
    layoutOverlays();
    const int w = m_content->width();
    const int carousel = static_cast<int>(std::lround(carouselHeight(w)));
    const int section = static_cast<int>(std::lround(sectionHeight(w)));
    if (m_section->sizeHint().height() != section) {
        m_section->changeSize(0, section, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_content->layout()->invalidate();
    }
    m_banner->setGeometry(0, 0, w, carousel);
    m_banner->lower();
}

void HomePage::layoutOverlays()
{
    if (!m_customerService)
        return; // still being built
    const int w = m_main->width();
    const int h = m_main->height();
    if (m_paginator->geometry() != QRect(0, 0, w, h))
        m_paginator->setGeometry(0, 0, w, h);
    // In the column's coordinates, at the top of what shows.
    const int top = m_scroll->verticalScrollBar()->value();
    const int cw = m_content->width();
    m_header->setGeometry(0, top, cw, kHeaderHeight);
    m_search->setGeometry(16, top + 14, qMax(0, cw - 32), 36);
    // The service tab's top at 60 % of the height, at the right edge.
    m_customerService->move(cw - m_customerService->width(), top + static_cast<int>(h * 0.6));
}

void HomePage::openCustomerService()
{
    // The settings as they are now; the chat opens outside the application.
    const QString link = m_container.read(appSettingProvider)->state().wechatCustomerServiceLink;
    detach(ShareDialog::openCustomerServiceChatOrTell(m_container, link));
}

} // namespace vemora
