#pragma once

#include "shared/widgets/skeleton.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;
class QPainterPath;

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
    // The lighter band that sweeps across the shapes.
    static QColor bandColor();

    // Every visible marked descendant of `root` as one outline in root's
    // coordinates (a text as bars of its line spacing, the last one shorter):
    // the bones the shimmer is drawn into.
    static QPainterPath markedBones(QWidget* root);
};

// Covers its parent and draws the parent's marked parts as skeleton shapes
// over a plain panel, with the shimmer of the skeleton views sweeping across
// them while shown. Lets no input through to the parent's controls.
class SkeletonOverlay : public SkeletonView {
    Q_OBJECT
public:
    explicit SkeletonOverlay(QWidget* parent, qreal radius = 8);

protected:
    // The parent's marked parts.
    QPainterPath bones() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};

} // namespace vemora
