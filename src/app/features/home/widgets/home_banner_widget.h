#pragma once

#include "features/home/models/banner_models.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace vemora {

class AppRouter;
class BannerCarousel;
class HomeBanners;

// The banner carousel of the home tab: a skeleton block while loading,
// nothing on an error or without banners, the carousel otherwise. A tap on a
// banner runs its action.
class HomeBannerWidget : public QWidget {
    Q_OBJECT
public:
    HomeBannerWidget(AppRouter& router, double dotsBottomOffset, QWidget* parent = nullptr);

    // What shows: "loading", "none" or "carousel".
    QString showing() const { return m_showing; }
    BannerCarousel* carousel() const { return m_carousel; }

    // Opens what a banner names: a page of the route table that outside
    // content may open (others show the error page), or an http(s) address in
    // the web page. An empty target does nothing.
    static void handleBannerTap(AppRouter& router, const HomeBanner& banner);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void render();

    QPointer<AppRouter> m_router;
    std::shared_ptr<HomeBanners> m_banners;
    double m_dotsOffset;
    QWidget* m_skeleton = nullptr;
    BannerCarousel* m_carousel = nullptr;
    QList<HomeBanner> m_shown;
    QString m_showing;
};

} // namespace vemora
