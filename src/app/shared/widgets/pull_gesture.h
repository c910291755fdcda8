#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

class QAbstractScrollArea;
class QWidget;

namespace vemora {

// Follows a pull past the top of a list, and past its end: a drag with the
// mouse, a finger or a pen (through the list's kinetic scroller when it moves
// the list, else on the view itself, as for a list too short to scroll) and
// wheel or touchpad scrolling. It tells how
// far the list is pulled while the pull lasts, and when it is let go. It only
// watches; the events go on to the list as before.
class PullGesture : public QObject {
    Q_OBJECT
public:
    // Pixels pulled past the top that make letting go count.
    static constexpr int kArmDistance = 60;

    explicit PullGesture(QObject* parent = nullptr);

    // Follows the viewport of `area`: at its top while its bar is at the
    // minimum, at its end while it is at the maximum.
    void follow(QAbstractScrollArea* area);
    // Follows a view that does not scroll (an empty or error view): it is
    // always at its top and its end.
    void followStill(QWidget* view);

    // How far the list is pulled past its top now (0 when it is not).
    int pulled() const { return m_pulled; }

signals:
    // The pull past the top changed; 0 when it ended or turned back.
    void pulling(int distance);
    // Let go after a pull of `distance` pixels past the top.
    void released(int distance);
    // Pulled or scrolled past the end of `area` (none for a still view).
    void pulledPastEnd(QAbstractScrollArea* area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether drags on `view` move its list through a kinetic scroller.
    bool scrollerDrags(QObject* view) const;
    bool atTop(QObject* view) const;
    bool atEnd(QObject* view) const;
    void setPulled(int distance);
    void release();
    void watchScroller(QWidget* viewport);

    QHash<QObject*, QPointer<QAbstractScrollArea>> m_areas; // viewport -> its area; still views map to none
    int m_pulled = 0;
    std::optional<qreal> m_pressY; // a drag on a view without a scroller started here (global)
    QPointer<QObject> m_pressedOn;
    bool m_scrollerDragging = false;
    QTimer m_wheelRelease; // a mouse wheel has no release: a pause is one
};

} // namespace vemora
