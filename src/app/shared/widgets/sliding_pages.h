#pragma once

#include <QList>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace vemora {

// Pages side by side, one view wide, moved by a position (0 = the first page).
// A horizontal wheel or swipe moves to the neighbouring page.
class SlidingPages : public QWidget {
    Q_OBJECT
public:
    explicit SlidingPages(QWidget* parent = nullptr);
    void addPage(QWidget* page);
    void clearPages();
    int count() const { return static_cast<int>(m_pages.size()); }
    QWidget* page(int index) const { return m_pages.value(index); }
    double position() const { return m_position; }
    void jumpTo(double position);
    // Slides to `index` over 300 ms (at once without animations); `done` runs at the end.
    void animateTo(int index, std::function<void()> done = {});

signals:
    void positionChanged(double position);
    // The user swiped to `index` (not sent for animateTo/jumpTo).
    void swiped(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void layoutPages();
    QList<QPointer<QWidget>> m_pages;
    double m_position = 0.0;
    QVariantAnimation m_animation;
    int m_wheel = 0;
};

} // namespace vemora
