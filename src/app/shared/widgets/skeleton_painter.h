#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace vemora {

// The skeleton look of a list that is still loading: grey shapes in place of
// texts, pictures and buttons. A view marks its parts with a shape; the
// overlay (or a view's own paintEvent) draws the shapes in the theme in force.
class SkeletonPainter {
public:
    enum class Shape { none, circle, text, block };

    // Marks `widget` (a dynamic property read at paint time). A circle may
    // name its diameter in the property "skeletonDiameter" (default: the
    // widget's smaller side).
    static void mark(QWidget* widget, Shape shape);
    static Shape shapeOf(const QWidget* widget);

    // The grey of the shapes and the panel behind them, from the current theme.
    static QColor shapeColor();
    static QColor panelColor();

    static void paintCircle(QPainter& painter, const QRectF& rect);
    static void paintBlock(QPainter& painter, const QRectF& rect, qreal radius = 4);
    // Bars of `lineHeight` spacing filling `rect`; the last one shorter.
    static void paintTextLines(QPainter& painter, const QRectF& rect, qreal lineHeight);
    // Every visible marked descendant of `root`, in root's coordinates.
    static void paintMarked(QPainter& painter, QWidget* root);
};

// Covers its parent and draws the parent's marked parts as skeleton shapes
// over a plain panel. Lets no input through to the parent's controls.
class SkeletonOverlay : public QWidget {
    Q_OBJECT
public:
    explicit SkeletonOverlay(QWidget* parent, qreal radius = 8);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};

} // namespace vemora
