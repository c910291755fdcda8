#pragma once

#include <QAbstractButton>
#include <QEasingCurve>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

namespace vemora {

// A carousel of pages that turns to the next page every 3000 ms with a 300 ms
// slide, loops endlessly both ways, follows a horizontal drag (its timer
// paused while dragged) and draws one dot per page near its bottom edge. Each
// page is a button: a tap (or Space) on it emits pageTapped.
class BannerCarousel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 3000;
    static constexpr int kSlideMs = 300;

    explicit BannerCarousel(QWidget* parent = nullptr);

    // Takes ownership of the pages; `names` name each page for assistive technology.
    void setPages(const QList<QWidget*>& pages, const QStringList& names = {});
    int count() const { return static_cast<int>(m_pages.size()); }
    // The page in view (at rest) or the one most in view (while sliding).
    int currentIndex() const;
    // Position in pages, growing without bound across loops; fractional while sliding.
    double position() const { return m_position; }
    QAbstractButton* pageButton(int index) const;
    void setDotsBottomOffset(double offset);
    double dotsBottomOffset() const { return m_dotsOffset; }
    bool isAutoPlaying() const { return m_timer.isActive(); }

    // Slides to the next / previous page (what the timer does).
    void next();
    void previous();

signals:
    void pageTapped(int index);
    void currentIndexChanged(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void slideTo(double target);
    void setPosition(double position);
    void layoutPages();
    void restartTimer();

    QList<QAbstractButton*> m_pages;
    QWidget* m_dots = nullptr;
    double m_position = 0;
    double m_dotsOffset = 36;
    QTimer m_timer;
    QVariantAnimation m_slide;
    // Dragging.
    bool m_pressed = false;
    bool m_dragging = false;
    double m_pressX = 0;
    double m_pressPosition = 0;
    int m_lastIndex = -1;
};

} // namespace vemora
