/*
 * Shows the home banners in a carousel and runs the action of a tapped one. The shared banner
 * state drives render(), which records what shows in m_showing and derives the visibility of
 * skeleton and carousel from it. m_shown holds the banners behind the current pages, so a tapped
 * page index is looked up there. Without a layout, both children get their geometry by hand.
 */
#include "features/home/widgets/home_banner_widget.h"

#include "features/home/providers/home_provider.h"
#include "shared/core/detached_task.h"
#include "shared/core/router/app_routes.h"
#include "shared/widgets/banner_carousel.h"
#include "shared/widgets/cover_image.h"
#include "shared/widgets/skeleton.h"
#include "utils/logger.h"
#include "utils/web_url.h"

#include <QPainter>
#include <QUrl>

namespace vemora {

namespace {
// The carousel's place while the banners load: one block under the shimmer.
class BannerSkeleton : public SkeletonView {
public:
    using SkeletonView::SkeletonView;

protected:
    QPainterPath bones() const override
    {
        QPainterPath path;
        path.addRect(QRectF(rect()));
        return path;
    }
};
} // namespace

HomeBannerWidget::HomeBannerWidget(AppRouter& router, double dotsBottomOffset, QWidget* parent)
    : QWidget(parent), m_router(&router), m_banners(router.container().read(homeBannersProvider)),
      m_dotsOffset(dotsBottomOffset)
{
    setObjectName(QStringLiteral("HomeBannerWidget"));
    // Has to exist before render() runs, which sets its visibility without a null check.
    m_skeleton = new BannerSkeleton(this);
    connect(m_banners.get(), &Notifier::stateChanged, this, &HomeBannerWidget::render);
    render();
}

void HomeBannerWidget::render()
{
    const HomeBannerState& state = m_banners->state();
    if (std::holds_alternative<HomeBannerLoading>(state)) {
        m_showing = QStringLiteral("loading");
    } else if (const auto* loaded = std::get_if<HomeBannerLoaded>(&state); loaded && !loaded->banners.isEmpty()) {
        m_showing = QStringLiteral("carousel");
        // Built with the first banners and then reused. It takes its size here because the
        // widget's last resize may already have passed.
        if (!m_carousel) {
            m_carousel = new BannerCarousel(this);
            m_carousel->setDotsBottomOffset(m_dotsOffset);
            m_carousel->setGeometry(rect());
            connect(m_carousel, &BannerCarousel::pageTapped, this, [this](int index) {
                // The index is checked against the list, and the router may be gone by the time of
                // the tap.
                if (m_router && index >= 0 && index < m_shown.size())
                    handleBannerTap(*m_router, m_shown.at(index));
            });
        }
        // An equal list keeps its pages, so a repeated state does not recreate the pictures.
        // m_shown changes together with the pages to keep index and banner matched.
        if (loaded->banners != m_shown) {
            m_shown = loaded->banners;
            QList<QWidget*> pages;
            QStringList names;
            for (int i = 0; i < m_shown.size(); ++i) {
                pages.append(new CoverImage(m_shown.at(i).imageUrl));
                names.append(QStringLiteral("横幅%1").arg(i + 1));
            }
            m_carousel->setPages(pages, names);
        }
        m_carousel->show();
    } else {
        m_showing = QStringLiteral("none");
    }
    if (m_carousel)
        m_carousel->setVisible(m_showing == QLatin1String("carousel"));
    m_skeleton->setVisible(m_showing == QLatin1String("loading"));
}

void HomeBannerWidget::resizeEvent(QResizeEvent*)
{
    m_skeleton->setGeometry(rect());
    if (m_carousel)
        m_carousel->setGeometry(rect());
}

void HomeBannerWidget::handleBannerTap(AppRouter& router, const HomeBanner& banner)
{
    const std::optional<QString> target = banner.actionTarget();
    if (!target || target->isEmpty())
        return;
    switch (banner.actionType()) {
    case BannerActionType::jumpPage:
        // The target comes from the banner data, so it must pass this check before it is used as a
        // location; a refused one is logged and leads to the error page.
        if (isJumpableLocation(router, *target)) {
            detach(router.pushLocation(*target));
        } else {
            log.w(QStringLiteral("[Home] a banner names a page that may not be opened from outside: ") + *target);
            detach(router.pushErrorPage(*target));
        }
        break;
    case BannerActionType::jumpUrl: {
        // Unlike a refused page, a refused address opens nothing and its text is left out of the
        // log.
        if (!isValidWebUrl(*target)) {
            log.w(QStringLiteral("[Home] a banner names an address that is not a web address; not opened"));
            break;
        }
        RouteArgs args;
        args.extra = *target;
        detach(router.push(QStringLiteral("webView"), std::move(args)));
        break;
    }
    case BannerActionType::none:
        break;
    }
}

} // namespace vemora
