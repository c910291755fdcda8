#pragma once

#include "shared/core/router/app_router.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QScrollArea;
class QSpacerItem;
class QStackedLayout;

namespace vemora {

class CategoryGridWidget;
class FeaturedListWidget;
class HomeBannerWidget;
class HomeBanners;
class HomeCategories;
class HomeFeatured;
class HomeSearchBar;
class Paginator;

// The home tab: the banner carousel under a floating search bar, the grid of
// template categories and the featured templates, paged as the user scrolls,
// with the customer-service tab at the right edge. Kept alive by the shell
// across tab switches.
class HomePage : public QWidget {
    Q_OBJECT
public:
    static constexpr double kDotsBottomOffset = 36;

    explicit HomePage(AppRouter& router, QWidget* parent = nullptr);

    // min(max(w x 9 / 16, 0), 280) for a width w.
    static double carouselHeight(double width);
    // What the carousel's section reserves: 30 px less (the panel below overlaps it).
    static double sectionHeight(double width);
    // The opacity of the strip behind the search bar at scroll position p.
    static double headerOpacityAt(double position);

    double headerOpacity() const { return m_headerOpacity; }
    int headerRepaints() const { return m_headerRepaints; }
    QScrollArea* scrollArea() const { return m_scroll; }
    Paginator* paginator() const { return m_paginator; }
    HomeBannerWidget* bannerWidget() const { return m_banner; }
    CategoryGridWidget* categoryGrid() const { return m_grid; }
    FeaturedListWidget* featuredList() const { return m_featuredList; }
    QWidget* headerStrip() const { return m_header; }
    HomeSearchBar* searchBar() const { return m_search; }
    QAbstractButton* customerServiceButton() const { return m_customerService; }
    // Whether only the error view shows (the categories failed).
    bool showsError() const;

    QCoro::Task<> onRefresh();

private:
    void render();
    void onScroll(int position);
    void layoutOverlays();
    void layoutContent();
    void openCustomerService();

    QPointer<AppRouter> m_router;
    Container& m_container;
    std::shared_ptr<HomeBanners> m_banners;
    std::shared_ptr<HomeCategories> m_categories;
    std::shared_ptr<HomeFeatured> m_featured;

    QStackedLayout* m_stack = nullptr;
    QWidget* m_main = nullptr;
    QWidget* m_content = nullptr;
    QSpacerItem* m_section = nullptr;
    QScrollArea* m_scroll = nullptr;
    Paginator* m_paginator = nullptr;
    HomeBannerWidget* m_banner = nullptr;
    CategoryGridWidget* m_grid = nullptr;
    FeaturedListWidget* m_featuredList = nullptr;
    QWidget* m_header = nullptr;
    HomeSearchBar* m_search = nullptr;
    QAbstractButton* m_customerService = nullptr;
    double m_headerOpacity = 0.0;
    int m_headerRepaints = 0;
};

} // namespace vemora
