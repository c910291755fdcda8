#pragma once

#include <QHash>
#include <QEvent>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>

#include <optional>

class QAbstractScrollArea;
class QMouseEvent;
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
    // Whether the list moves with the pull by itself (its kinetic scroller
    // overshoots); otherwise whoever shows the pull moves the view.
    bool listFollows() const { return m_scrollerDragging; }

signals:
    // The pull past the top changed; 0 when it ended or turned back.
    void pulling(int distance);
    // Let go after a pull of `distance` pixels past the top.
    void released(int distance);
    // Pulled or scrolled past the end of `area` (none for a still view),
    // once per drag or touchpad gesture and once per wheel step.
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
    void reachEnd(QAbstractScrollArea* area);
    void watchScroller(QWidget* viewport);
    // The followed view that holds `target` (or is it), or null.
    QObject* followedViewOf(QObject* target) const;
    // Follows a drag that starts on a followed view or anything inside it.
    void followMouse(QObject* watched, QMouseEvent* mouse);
    class MouseWatch;

    struct MouseSeen {
        QEvent::Type type;
        quint64 timestamp;
        QPointF global;
        bool operator==(const MouseSeen&) const = default;
    };

    QHash<QObject*, QPointer<QAbstractScrollArea>> m_areas; // viewport -> its area; still views map to none
    int m_pulled = 0;
    std::optional<QPointF> m_pressAt; // a drag on a view without a scroller started here (global)
    QPointer<QObject> m_pressedOn;    // on this followed view
    bool m_dragging = false;          // that press has moved far enough to be a drag
    std::optional<MouseSeen> m_lastMouse;
    bool m_endReported = false; // this gesture has reached past the end
    bool m_scrollerDragging = false;
    QTimer m_wheelRelease; // a mouse wheel has no release: a pause is one
};

} // namespace vemora
