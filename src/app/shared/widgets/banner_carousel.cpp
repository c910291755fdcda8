/*
 * Moves a row of pages by a single number, the position counted in pages. The timer and the next
 * and previous calls animate it through slideTo(), a drag sets it directly, and both end in
 * setPosition(), which places the pages and announces a new index. The position is never wrapped;
 * only the index and the page offsets are reduced to the page count. Mouse events are watched by a
 * filter on the pages, because these cover the carousel.
 */
#include "shared/widgets/banner_carousel.h"

#include "shared/core/router/app_router.h"
#include "shared/theme/app_theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace vemora {

namespace {

constexpr int kDot = 6;
constexpr int kDotGap = 6;
// Horizontal pixels from which a press becomes a drag; a shift of 7 still ends as a tap.
constexpr int kDragThreshold = 8;

// The "ease" curve of the slide.
QEasingCurve easeCurve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// One page: its content fills it; a tap is handled by the carousel.
class CarouselPage : public QAbstractButton {
public:
    explicit CarouselPage(QWidget* content, QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("carouselPage"));
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        // Lets presses fall through the content to the page, which otherwise would not see them as
        // a button.
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    // The base class leaves painting abstract; the content draws everything, so nothing is added
    // here.
    void paintEvent(QPaintEvent*) override {}
};

// The dots, drawn over the pages.
class CarouselDots : public QWidget {
public:
    explicit CarouselDots(BannerCarousel* carousel) : QWidget(carousel), m_carousel(carousel)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const int n = m_carousel->count();
        if (n <= 0)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Three dots take 3 * 6 + 2 * 6 = 30 px; in a width of 300 they start at 135, 147 and 159.
        const int total = n * kDot + (n - 1) * kDotGap;
        const double left = (width() - total) / 2.0;
        const int current = m_carousel->currentIndex();
        for (int i = 0; i < n; ++i) {
            QColor c(Qt::white);
            c.setAlphaF(i == current ? 0.24 : 0.54);
            p.setBrush(c);
            p.drawEllipse(QRectF(left + i * (kDot + kDotGap), (height() - kDot) / 2.0, kDot, kDot));
        }
    }

private:
    BannerCarousel* m_carousel;
};

} // namespace

BannerCarousel::BannerCarousel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("BannerCarousel"));
    m_dots = new CarouselDots(this);
    m_timer.setInterval(kIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &BannerCarousel::next);
    m_slide.setDuration(kSlideMs);
    m_slide.setEasingCurve(easeCurve());
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { setPosition(v.toDouble()); });
}

void BannerCarousel::setPages(const QList<QWidget*>& pages, const QStringList& names)
{
    // Stopped first, so that no animation step runs against the old position; deleting a page also
    // deletes the content laid out in it.
    m_slide.stop();
    qDeleteAll(m_pages);
    m_pages.clear();
    for (int i = 0; i < pages.size(); ++i) {
        auto* page = new CarouselPage(pages.at(i), this);
        page->setAccessibleName(names.value(i, QStringLiteral("第%1张").arg(i + 1)));
        page->installEventFilter(this);
        connect(page, &QAbstractButton::clicked, this, [this, i] { emit pageTapped(i); });
        m_pages.append(page);
        page->show();
    }
    m_position = 0;
    // No index is -1 while there are pages, so the next setPosition() announces its index even
    // when that is 0.
    m_lastIndex = -1;
    layoutPages();
    // The new pages were created after the dots and would cover them.
    m_dots->raise();
    restartTimer();
}

int BannerCarousel::currentIndex() const
{
    const int n = count();
    if (n == 0)
        return -1;
    const int rounded = static_cast<int>(std::lround(m_position));
    // The remainder of a negative number is negative in C++, hence the added n: with 3 pages,
    // position -1 gives (-1 + 3) % 3 = 2, and position 4 gives 1.
    return ((rounded % n) + n) % n;
}

QAbstractButton* BannerCarousel::pageButton(int index) const { return m_pages.value(index); }

void BannerCarousel::setDotsBottomOffset(double offset)
{
    m_dotsOffset = offset;
    layoutPages();
}

void BannerCarousel::next()
{
    // Rounding first makes a call in mid-slide aim at a whole page: from 1.4 to 2, from 1.6 to 3.
    if (count() > 1 && !m_pressed)
        slideTo(std::round(m_position) + 1);
}

void BannerCarousel::previous()
{
    if (count() > 1 && !m_pressed)
        slideTo(std::round(m_position) - 1);
}

void BannerCarousel::slideTo(double target)
{
    m_slide.stop();
    if (!AppRouter::animationsEnabled()) {
        setPosition(target);
        return;
    }
    // The target may lie past the last page: with 3 pages, going from 2 to 3 slides forward into
    // page 0 instead of back across the row.
    m_slide.setStartValue(m_position);
    m_slide.setEndValue(target);
    m_slide.start();
}

void BannerCarousel::setPosition(double position)
{
    m_position = position;
    layoutPages();
    const int index = currentIndex();
    if (index != m_lastIndex) {
        m_lastIndex = index;
        m_dots->update();
        emit currentIndexChanged(index);
    }
}

void BannerCarousel::layoutPages()
{
    const int n = count();
    const int w = width();
    for (int i = 0; i < n; ++i) {
        // The page's offset from the view in pages, wrapped around the loop.
        double offset = std::fmod(i - m_position, double(n));
        // fmod leaves a value between -n and n, so one correction is enough. With 3 pages at
        // position 2.5, page 0 has -2.5 and becomes 0.5, entering from the right, while page 2
        // leaves at -0.5.
        if (offset < -n / 2.0)
            offset += n;
        if (offset >= n / 2.0)
            offset -= n;
        const bool inView = std::abs(offset) < 1.0;
        m_pages[i]->setVisible(inView);
        if (inView)
            m_pages[i]->setGeometry(static_cast<int>(std::lround(offset * w)), 0, w, height());
    }
    const int dotsHeight = kDot + 4;
    // Centres the strip on the offset: with height 200 and offset 36 its top is 200 - 36 - 5 = 159
    // and its middle 164.
    m_dots->setGeometry(0, height() - static_cast<int>(std::lround(m_dotsOffset)) - dotsHeight / 2, w, dotsHeight);
    m_dots->setVisible(n > 0);
}

void BannerCarousel::restartTimer()
{
    // Stopping first grants the page in view a full interval. A hidden carousel does not start;
    // showEvent() calls this again.
    m_timer.stop();
    if (count() > 1 && isVisible())
        m_timer.start();
}

void BannerCarousel::resizeEvent(QResizeEvent*) { layoutPages(); }

void BannerCarousel::showEvent(QShowEvent*) { restartTimer(); }

void BannerCarousel::hideEvent(QHideEvent*) { m_timer.stop(); }

bool BannerCarousel::eventFilter(QObject* watched, QEvent* event)
{
    auto* page = qobject_cast<QAbstractButton*>(watched);
    if (!page || !m_pages.contains(page))
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() != Qt::LeftButton)
            return false;
        m_pressed = true;
        m_dragging = false;
        // Global coordinates, because the page itself moves with the drag and its local ones would
        // move along.
        m_pressX = e->globalPosition().x();
        m_slide.stop();
        m_pressPosition = m_position;
        m_timer.stop(); // no turn while the finger is down
        return false;   // the page shows itself pressed
    }
    case QEvent::MouseMove: {
        if (!m_pressed || width() <= 0)
            return false;
        auto* e = static_cast<QMouseEvent*>(event);
        const double dx = e->globalPosition().x() - m_pressX;
        if (!m_dragging && std::abs(dx) >= kDragThreshold) {
            m_dragging = true;
            // A button that is not down emits no click on release. Later moves are swallowed
            // below, since the button would otherwise press itself again under the pointer.
            page->setDown(false);
        }
        if (m_dragging && count() > 1)
            setPosition(m_pressPosition - dx / width());
        return m_dragging;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_pressed)
            return false;
        m_pressed = false;
        if (!m_dragging) {
            restartTimer();
            return false; // a tap: the page emits clicked
        }
        m_dragging = false;
        // Settle on the page the drag went towards.
        const double moved = m_position - m_pressPosition;
        // Moves at most one page from where the press began: pressed at 1, release at 1.25 settles
        // on 2, at 1.1 back on 1. Floor and ceil matter when the press caught a slide: from 1.4,
        // forward leads to 2 and back to 1.
        double target = std::round(m_pressPosition);
        if (moved > 0.15)
            target = std::floor(m_pressPosition) + 1;
        else if (moved < -0.15)
            target = std::ceil(m_pressPosition) - 1;
        slideTo(target);
        restartTimer();
        return false; // the page is no longer down: the release is no tap
    }
    default:
        return false;
    }
}

} // namespace vemora
